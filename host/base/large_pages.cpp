/*
 * Builds an environment that asks glibc for large pages and runs this program again with it.
 * with_large_pages copies every NAME=VALUE entry, adding the setting to GLIBC_TUNABLES or adding
 * that variable itself. restart_with_large_pages finds the file its own code was mapped from,
 * checks that it is still that file, and replaces the process through fexecve; it returns wherever
 * a step fails.
 */
#include "host/base/large_pages.h"

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
extern char **environ;
#endif
#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#endif

namespace {

constexpr const char *kTunables = "GLIBC_TUNABLES=";
constexpr const char *kSetting = "glibc.malloc.hugetlb=";
constexpr const char *kLargePages = "glibc.malloc.hugetlb=1";

} // namespace

std::vector<std::string> with_large_pages(const std::vector<std::string> &environment) {
    std::vector<std::string> entries;
    bool tunables = false;
    for (std::string text : environment) {
        if (text.rfind(kTunables, 0) == 0) {
            tunables = true;
            if (text.find(kSetting) == std::string::npos)
                text +=
                    (text.size() > std::strlen(kTunables) ? ":" : "") + std::string(kLargePages);
        }
        entries.push_back(std::move(text));
    }
    if (!tunables) entries.push_back(kTunables + std::string(kLargePages));
    return entries;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
#ifndef _WIN32
    for (char **entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
#endif
    return entries;
}

bool large_pages_setting_given() {
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    return tunables && std::strstr(tunables, kSetting);
}

void restart_with_large_pages(const std::vector<std::string> &args) {
#ifdef __linux__
    // The file this very code was loaded from. /proc/self/exe would name another program under a
    // tool that runs this one itself (valgrind) or when the dynamic loader was started by name.
    const auto here = reinterpret_cast<unsigned long long>(&restart_with_large_pages);
    std::ifstream maps("/proc/self/maps");
    std::string line, path;
    unsigned long long inode = 0;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        int at = 0;
        // Reads a mapping's start, end and inode, skipping permissions, offset and device; %n
        // records where the path begins, so a mapping without a file leaves the path empty and the
        // function returns below.
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %llu %n", &start, &end, &inode, &at) >=
                3 &&
            start <= here && here < end) {
            if (at > 0) path = line.substr(size_t(at));
            break;
        }
    }
    // An empty path or a bracketed name such as [heap] is not a file that can be opened and run.
    if (path.empty() || path[0] != '/') return;
    const int program = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (program < 0) return;
    struct stat file {};
    // The matching inode shows that the path still names the file the code was loaded from, and
    // not one put there since.
    if (fstat(program, &file) == 0 && file.st_ino == inode) {
        std::vector<std::string> environment = with_large_pages(current_environment());
        std::vector<char *> envp;
        for (std::string &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // argv[0] is a fixed name; what runs comes from the descriptor, not from argv.
        std::string name = "ormelt-host";
        std::vector<char *> argv{name.data()};
        std::vector<std::string> copies = args;
        for (std::string &arg : copies)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // fexecve returns only on failure; the descriptor is then closed and the process carries
        // on unchanged.
        fexecve(program, argv.data(), envp.data());
    }
    close(program);
#else
    (void)args;
#endif
}
