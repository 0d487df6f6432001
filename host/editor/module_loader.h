// Loads a filter module through the platform's loader and finds its exports by name. The only file
// that knows the platform's loader: dlopen/dlsym on POSIX, LoadLibrary/GetProcAddress on Windows.
#ifndef ORMELT_HOST_EDITOR_MODULE_LOADER_H
#define ORMELT_HOST_EDITOR_MODULE_LOADER_H

#include <string>

class LoadedModule {
  public:
    // Throws HostError when the file is missing or is not a loadable module.
    explicit LoadedModule(const std::string &path);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    // The export's address, or nullptr when the module has no export of that name.
    void *symbol(const char *name) const;
    const std::string &path() const {
        return path_;
    }

  private:
    std::string path_;
    void *handle_ = nullptr;
};

// The folder that holds the running program, so that the default module is found beside it.
std::string executable_directory();
// This program's own file, to start copies of it. Throws HostError.
std::string executable_path();
// The module named on the command line, or ormelt.auf beside the program.
std::string module_path_or_default(const std::string &path);

#endif
