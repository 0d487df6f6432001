/*
 * Opens a frei0r shared library with dlopen, resolves each entry point by name into the plug-in's
 * function pointers, and calls f0r_init. The first failure leaves its message in error_ and ends
 * construction there. The destructor calls f0r_deinit only when it was resolved and closes the
 * library only when it was opened.
 */
#include "tests/support/frei0r_plugin.h"

#include <dlfcn.h>

namespace {

// Stores the symbol even when it is null and reports whether it was found.
template <typename Function> bool find(void *handle, const char *name, Function *function) {
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    return *function != nullptr;
}

} // namespace

Frei0rPlugin::Frei0rPlugin(const std::string &path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        error_ = dlerror();
        return;
    }
    decltype(&f0r_init) init = nullptr;
    if (!find(handle_, "f0r_init", &init) || !find(handle_, "f0r_deinit", &deinit_) ||
        !find(handle_, "f0r_get_plugin_info", &get_plugin_info) ||
        !find(handle_, "f0r_get_param_info", &get_param_info) ||
        !find(handle_, "f0r_construct", &construct) || !find(handle_, "f0r_destruct", &destruct) ||
        !find(handle_, "f0r_set_param_value", &set_param_value) ||
        !find(handle_, "f0r_get_param_value", &get_param_value) ||
        !find(handle_, "f0r_update", &update)) {
        error_ = "an f0r_ function is missing";
        return;
    }
    if (init() != 1) error_ = "f0r_init failed";
}

Frei0rPlugin::~Frei0rPlugin() {
    if (deinit_ != nullptr) deinit_();
    if (handle_ != nullptr) dlclose(handle_);
}
