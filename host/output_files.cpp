/*
 * Gives each target a temporary name beside it, renames the temporaries in order on commit, and
 * removes them when not committed.
 */
#include "host/output_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/host_error.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

OutputFiles::~OutputFiles() {
    if (!committed_) discard();
}

std::string OutputFiles::temporary_for(const std::string &target) {
    const fs::path path(target);
    // The process id in the name keeps two runs writing the same target apart: frame.png becomes
    // .frame.png.part followed by the id.
    const std::string name = "." + path.filename().string() + ".part" + std::to_string(getpid());
    const std::string temporary = (path.parent_path() / name).string();
    files_.emplace_back(temporary, target);
    return temporary;
}

void OutputFiles::commit() {
    for (const auto &file : files_) {
        std::error_code error;
        // The first failed rename throws. The files before it are already in place, and committed_
        // stays false, so the destructor removes the temporaries that are left.
        fs::rename(file.first, file.second, error);
        if (error) throw HostError("cannot write '" + file.second + "': " + error.message());
    }
    committed_ = true;
}

void OutputFiles::discard() {
    for (const auto &file : files_) {
        std::error_code ignored;
        fs::remove(file.first, ignored);
    }
    files_.clear();
}

bool same_file(const std::string &a, const std::string &b) {
    std::error_code error;
    // fs::exists with an error code gives false on error, so any failure falls through to the name
    // comparison.
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    // Patterns and files not yet written: compare folder and name.
    const fs::path pa(a), pb(b);
    const fs::path da = pa.parent_path().empty() ? fs::path(".") : pa.parent_path();
    const fs::path db = pb.parent_path().empty() ? fs::path(".") : pb.parent_path();
    return pa.filename() == pb.filename() && fs::exists(da, error) && fs::exists(db, error) &&
           fs::equivalent(da, db, error);
}
