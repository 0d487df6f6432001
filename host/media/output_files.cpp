#include "host/media/output_files.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/base/host_error.h"

#ifdef _WIN32
#include <random>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio> // renameat2
#endif

namespace fs = std::filesystem;

namespace {

// The run's own folders, for remove_unfinished_output(). A signal handler walks this list while
// the program may be adding to it, so entries are only ever added at the head, are never changed
// after that but for `live`, and are never freed.
struct StagingEntry {
    std::string path;
    std::atomic<bool> live{true};
    StagingEntry *next = nullptr;
};
std::atomic<StagingEntry *> staging_entries{nullptr};

StagingEntry *register_staging(const std::string &path) {
    auto *entry = new StagingEntry;
    entry->path = path;
    entry->next = staging_entries.load();
    while (!staging_entries.compare_exchange_weak(entry->next, entry)) {
    }
    return entry;
}

StagingEntry *find_staging(const std::string &path) {
    for (StagingEntry *entry = staging_entries.load(); entry; entry = entry->next)
        if (entry->live && entry->path == path) return entry;
    return nullptr;
}

// Leaves the folder to the program: a signal no longer removes it.
void retire_staging(const std::string &path) {
    if (StagingEntry *entry = find_staging(path)) entry->live = false;
}

#ifndef _WIN32
// Empties and removes one folder with system calls alone. Another thread may still be writing
// into it: emptying goes on until the folder itself is gone, after which nothing can be added.
void remove_folder_now(const char *path) {
    struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[4096];
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) return;
        long n;
        while ((n = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < n;) {
                const Entry *entry = reinterpret_cast<const Entry *>(buffer + at);
                const char *name = entry->name;
                const bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && !name[2]));
                if (!dots) unlinkat(folder, name, 0);
                at += entry->length;
            }
        }
        close(folder);
        if (rmdir(path) == 0) return;
    }
}
#endif

// The target's name, cut so that the folder's name stays within the limit of one name.
std::string short_name(const std::string &name) {
    size_t end = std::min<size_t>(name.size(), 100);
    while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
        --end; // not inside a UTF-8 character
    return name.substr(0, end);
}

std::string make_private_folder(const fs::path &parent, const std::string &target_name) {
    const std::string stem = (parent / ("." + short_name(target_name) + ".part-")).string();
#ifdef _WIN32
    std::random_device random;
    const char *const letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = stem;
        for (int i = 0; i < 12; ++i)
            path += letters[random() % 36];
        std::error_code error;
        if (fs::create_directory(path, error)) return path;
        if (error) break;
    }
    return std::string();
#else
    std::string path = stem + "XXXXXX";
    return mkdtemp(&path[0]) ? path : std::string();
#endif
}

// Moves `from` to `to` unless there is an entry at `to`, in one step where the system has one,
// so that nothing that appears there meanwhile is replaced.
void move_without_replacing(const std::string &from, const std::string &to,
                            std::error_code &error) {
#ifdef _WIN32
    if (!MoveFileExW(fs::path(from).c_str(), fs::path(to).c_str(), MOVEFILE_WRITE_THROUGH))
        error = std::error_code(int(GetLastError()), std::system_category());
#else
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = std::error_code(errno, std::generic_category());
        return;
    }
    // A file system without that flag: a second link fails where an entry is there.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EXDEV) {
        error = std::error_code(errno, std::generic_category());
        return;
    }
    // Nor links: a look just before the move is all there is.
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(to, ignored))) {
        error = std::make_error_code(std::errc::file_exists);
        return;
    }
    fs::rename(from, to, error);
#endif
}

void remove_quietly(const std::string &path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

OutputFiles::~OutputFiles() {
    if (!committed_) discard();
}

std::string OutputFiles::staging_folder_for(const std::string &target) {
    const fs::path parent = fs::path(target).parent_path();
    const std::string key = parent.empty() ? "." : parent.string();
    const auto found = staging_.find(key);
    if (found != staging_.end()) return found->second;
    const std::string folder = make_private_folder(key, fs::path(target).filename().string());
    if (folder.empty())
        throw HostError("cannot write '" + target + "': cannot create a file in '" + key + "'");
    register_staging(folder);
    staging_.emplace(key, folder);
    return folder;
}

std::string OutputFiles::temporary_for(const std::string &target) {
    const std::string temporary =
        (fs::path(staging_folder_for(target)) / std::to_string(files_.size())).string();
    files_.emplace_back(temporary, target);
    return temporary;
}

void OutputFiles::commit() {
    // From here on the folders hold the earlier files while they are being replaced: nothing
    // may remove them behind the program's back.
    for (const auto &folder : staging_)
        retire_staging(folder.second);
    struct Placed {
        std::string target;
        std::string backup; // the earlier file, empty when there was none
    };
    std::vector<Placed> placed;
    auto put_back = [&placed] {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            std::error_code ignored;
            if (it->backup.empty())
                fs::remove(it->target, ignored);
            else
                fs::rename(it->backup, it->target, ignored);
        }
    };
    for (size_t i = 0; i < files_.size(); ++i) {
        const auto &[temporary, target] = files_[i];
        Placed now{target, std::string()};
        bool moved_away = false;
        std::error_code error;
        // A single file replaces its target in one step. One of several keeps the earlier file,
        // as a second link where the file system has them, until all are in place. Where nothing
        // may be replaced, there is no earlier file to keep.
        if (!replace_) {
            move_without_replacing(temporary, target, error);
            if (error == std::errc::file_exists) {
                const std::string message =
                    "'" + target + "' appeared while the run went on and is left as it is" +
                    (files_.size() > 1 ? ", and no file of this run was put in place" : "") +
                    "; -y replaces it";
                put_back();
                discard();
                throw HostError(message);
            }
        } else if (files_.size() > 1) {
            const fs::file_status status = fs::symlink_status(target, error);
            error.clear(); // a target not there yet is not an error
            if (fs::is_directory(status)) {
                error = std::make_error_code(std::errc::is_a_directory);
            } else if (fs::exists(status)) {
                now.backup =
                    (fs::path(staging_folder_for(target)) / ("was-" + std::to_string(i))).string();
                fs::create_hard_link(target, now.backup, error);
                if (error) {
                    error.clear();
                    fs::rename(target, now.backup, error);
                    moved_away = !error;
                }
            }
        }
        if (!error && replace_) fs::rename(temporary, target, error);
        if (error) {
            std::error_code ignored;
            if (moved_away) fs::rename(now.backup, target, ignored);
            const std::string message =
                "cannot write '" + target + "': " + error.message() +
                (files_.size() > 1 ? " (no file of this run was put in place)" : "");
            put_back();
            discard();
            throw HostError(message);
        }
        placed.push_back(now);
    }
    committed_ = true;
    for (const auto &folder : staging_) {
        std::error_code ignored;
        fs::remove_all(folder.second, ignored);
    }
    staging_.clear();
    files_.clear();
}

void OutputFiles::discard() {
    for (const auto &file : files_)
        remove_quietly(file.first);
    files_.clear();
    for (const auto &folder : staging_) {
        retire_staging(folder.second);
        std::error_code ignored;
        fs::remove_all(folder.second, ignored);
    }
    staging_.clear();
}

void remove_unfinished_output() {
#ifndef _WIN32
    for (StagingEntry *entry = staging_entries.load(); entry; entry = entry->next)
        if (entry->live.exchange(false)) remove_folder_now(entry->path.c_str());
#endif
}

std::vector<std::string> existing_entries(const std::vector<std::string> &paths) {
    std::vector<std::string> found;
    for (const std::string &path : paths) {
        std::error_code error;
        // A name the system cannot look at (too long, in a folder that is not there) holds
        // nothing: writing it fails on its own, with its own message.
        if (fs::exists(fs::symlink_status(path, error)) && !error) found.push_back(path);
    }
    return found;
}

bool same_file(const std::string &a, const std::string &b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    // Patterns and files not yet written: compare folder and name.
    const fs::path pa(a), pb(b);
    const fs::path da = pa.parent_path().empty() ? fs::path(".") : pa.parent_path();
    const fs::path db = pb.parent_path().empty() ? fs::path(".") : pb.parent_path();
    return pa.filename() == pb.filename() && fs::exists(da, error) && fs::exists(db, error) &&
           fs::equivalent(da, db, error);
}
