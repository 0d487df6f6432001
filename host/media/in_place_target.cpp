#include "host/media/in_place_target.h"

#include <filesystem>

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

bool under_proc(const fs::path &real) {
    auto step = real.begin();
    return step != real.end() && *step == "/" && ++step != real.end() && *step == "proc";
}

// Whether `path`, or a link on the way from it to what it leads to, lies in /proc. The folders
// are resolved at each step, since /dev/fd is itself a link there.
bool leads_through_proc(fs::path path) {
    for (int links = 0; links < 40; ++links) {
        std::error_code error;
        const fs::path folder =
            fs::weakly_canonical(path.has_parent_path() ? path.parent_path() : ".", error);
        if (error) return false;
        const fs::path here = folder / path.filename();
        if (under_proc(here)) return true;
        if (!fs::is_symlink(fs::symlink_status(here, error))) return false;
        const fs::path target = fs::read_symlink(here, error);
        if (error) return false;
        path = target.is_absolute() ? target : folder / target;
    }
    return false;
}

} // namespace
#endif

bool written_in_place(const std::string &path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status))
        return true;
    return leads_through_proc(path);
#endif
}
