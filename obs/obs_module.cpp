// The OBS Studio module: ormelt-obs.so and its data/ folder (the locale files).
#include <obs-module.h>

#include "obs/region_key_filter.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("ormelt-obs", "en-US")

MODULE_EXPORT const char *obs_module_name(void) {
    return "Ormelt";
}

MODULE_EXPORT const char *obs_module_description(void) {
    return obs_module_text("Description");
}

bool obs_module_load(void) {
    register_region_key_filter();
    return true;
}

void obs_module_unload(void) {
    free_retired_frames();
}
