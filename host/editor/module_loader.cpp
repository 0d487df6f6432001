/*
 * Opens a module file with the platform's loader and closes it when the LoadedModule is destroyed,
 * and looks up its exports by name. It also finds the running program's own file and folder, so
 * that a default module path can be built beside it. The constructor checks the file before any
 * loader call, and throws HostError when it is missing or when the loader refuses it, with the
 * loader's reason where one is given.
 */
#include "host/editor/module_loader.h"

#include <sys/stat.h>

#include "host/base/host_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// True only when stat succeeds and the path is a plain file, so a directory or a dangling link is
// reported as not found rather than handed to the loader.
bool is_regular_file(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

} // namespace

LoadedModule::LoadedModule(const std::string &path) : path_(path) {
    if (!is_regular_file(path)) throw HostError("module '" + path + "' not found");
#ifdef _WIN32
    handle_ = reinterpret_cast<void *>(LoadLibraryA(path.c_str()));
    if (!handle_)
        throw HostError("'" + path + "' is not a loadable module (error " +
                        std::to_string(GetLastError()) + ")");
#else
    // A bare file name would send dlopen searching the library path; the user means this file.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every reference at load, so a module with unresolved symbols fails here
    // rather than at a later call; RTLD_LOCAL keeps its symbols out of lookups made for other
    // modules.
    handle_ = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *reason = dlerror();
        throw HostError("'" + path + "' is not a loadable module" +
                        (reason ? std::string(" (") + reason + ")" : std::string()));
    }
#endif
}

LoadedModule::~LoadedModule() {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

void *LoadedModule::symbol(const char *name) const {
#ifdef _WIN32
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

std::string executable_path() {
    std::string path;
#ifdef _WIN32
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    path.assign(buffer, n);
#else
    char buffer[PATH_MAX];
    // /proc/self/exe is the Linux link to the running program; readlink adds no terminator, so
    // only the n bytes it reports are taken.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0) path.assign(buffer, size_t(n));
#endif
    if (path.empty()) throw HostError("cannot find this program's own file");
    return path;
}

std::string executable_directory() {
    const std::string path = executable_path();
#ifdef _WIN32
    const size_t slash = path.find_last_of("\\/");
#else
    const size_t slash = path.find_last_of('/');
#endif
    // A path with no separator, such as "prog", gives "." so that the default is looked for in the
    // current folder.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string module_path_or_default(const std::string &path) {
    // An empty path means no module was named: with the program at /a/b/prog this gives
    // /a/b/ormelt.auf.
    return path.empty() ? executable_directory() + "/ormelt.auf" : path;
}
