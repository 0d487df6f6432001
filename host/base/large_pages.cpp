#include "host/base/large_pages.h"

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
extern char **environ;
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
#ifndef _WIN32
    std::vector<std::string> environment = with_large_pages(current_environment());
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string name = "ormelt-host";
    std::vector<char *> argv{name.data()};
    std::vector<std::string> copies = args;
    for (std::string &arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The very file this process runs, even if its name now names another.
    execve("/proc/self/exe", argv.data(), envp.data());
#else
    (void)args;
#endif
}
