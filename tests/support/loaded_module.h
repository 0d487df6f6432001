// A filter module loaded by file name through the platform's loader, as the editor loads it.
#ifndef ORMELT_TESTS_LOADED_MODULE_H
#define ORMELT_TESTS_LOADED_MODULE_H

#include <string>

#include <dlfcn.h>

#include "interface/filter.h"

// After a failed load, table() and get_table() stay null and error() holds the reason.
class LoadedModule {
  public:
    // RTLD_NOW resolves every symbol at load, so a module with an unresolved import fails here
    // with dlerror's text rather than at its first call; RTLD_LOCAL keeps its symbols out of later
    // lookups.
    explicit LoadedModule(const std::string &path)
        : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            error_ = dlerror();
            return;
        }
        auto get_table =
            reinterpret_cast<GET_FILTER_TABLE_FUNC>(dlsym(handle_, FILTER_TABLE_EXPORT_NAME));
        if (get_table == nullptr) {
            error_ = "no export " FILTER_TABLE_EXPORT_NAME;
            return;
        }
        table_ = get_table();
        get_table_ = get_table;
    }
    // What table() and get_table() return comes from the loaded library and must not be used once
    // this unloads it.
    ~LoadedModule() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // Copying is deleted so that one handle is never closed twice.
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    const FILTER_DLL *table() const {
        return table_;
    }
    GET_FILTER_TABLE_FUNC get_table() const {
        return get_table_;
    }
    const std::string &error() const {
        return error_;
    }

  private:
    void *handle_;
    const FILTER_DLL *table_ = nullptr;
    GET_FILTER_TABLE_FUNC get_table_ = nullptr;
    std::string error_;
};

#endif
