// The frei0r entry points: the keyer as a filter for FFmpeg, MLT and GStreamer.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

// Debian's header declares the entry points without C linkage of their own.
extern "C" {
#include <frei0r.h>
}

#include "frei0r/frei0r_parameters.h"
#include "rgba_keying/rgba_keyer.h"

#define ORMELT_F0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// frei0r lets hosts run different instances on different threads at once: an instance holds its
// own keyer, sized when the host creates it, and shares nothing with another.
struct Instance {
    KeySettings settings;
    RGBA_KEYER keyer;

    ~Instance() {
        release_keyer(&keyer);
    }
};

} // namespace

ORMELT_F0R_EXPORT int f0r_init(void) {
    return 1;
}

ORMELT_F0R_EXPORT void f0r_deinit(void) {}

// Null pointers from the host, for an instance, a value or a frame, change nothing and write
// nothing.
ORMELT_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    if (info == nullptr) return;
    info->name = "ormelt";
    info->author = "The Ormelt developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = ORMELT_VERSION_MAJOR;
    info->minor_version = ORMELT_VERSION_MINOR;
    info->num_params = kParameterCount;
    info->explanation = "Keys out 4-connected regions of a background colour that hold at least a "
                        "minimum number of pixels";
}

ORMELT_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t *info, int param_index) {
    if (info == nullptr) return;
    parameter_info(info, param_index);
}

// Frames whose pixel count does not fit an int are more than the engine counts; the host gets no
// instance for them.
ORMELT_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    if (width > unsigned(INT_MAX) || height > unsigned(INT_MAX) ||
        (width != 0 && height > unsigned(INT_MAX) / width))
        return nullptr;
    Instance *instance = new (std::nothrow) Instance;
    if (instance == nullptr) return nullptr;
    instance->settings = default_settings();
    if (!take_keyer(&instance->keyer, int(width), int(height))) {
        delete instance;
        return nullptr;
    }
    return instance;
}

ORMELT_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
    delete static_cast<Instance *>(instance);
}

ORMELT_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                           int param_index) {
    if (instance == nullptr || param == nullptr) return;
    set_parameter(&static_cast<Instance *>(instance)->settings, param, param_index);
}

ORMELT_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                           int param_index) {
    if (instance == nullptr || param == nullptr) return;
    get_parameter(static_cast<Instance *>(instance)->settings, param, param_index);
}

// A frame the engine cannot take for want of memory passes through unchanged.
ORMELT_F0R_EXPORT void f0r_update(f0r_instance_t instance, double, const uint32_t *inframe,
                                  uint32_t *outframe) {
    if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
    Instance *k = static_cast<Instance *>(instance);
    key_rgba_frame(&k->keyer, k->settings, inframe, outframe);
}

ORMELT_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t *inframe1,
                                   const uint32_t *, const uint32_t *, uint32_t *outframe) {
    f0r_update(instance, time, inframe1, outframe);
}
