// The frei0r entry points: the keyer as a filter for FFmpeg, MLT and GStreamer.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

// Debian's header declares the entry points without C linkage of their own.
extern "C" {
#include <frei0r.h>
}

#include "frei0r/accepted_regions.h"
#include "frei0r/key_settings.h"
#include "frei0r/output_composition.h"
#include "keying/engine_state.h"
#include "keying/matte.h"
#include "keying/pixel_classify.h"
#include "keying/region_runs.h"
#include "keying/vector_clones.h"
#include "keying/working_storage.h"

#define ORMELT_F0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Everything a frame needs, sized when the host creates the instance (the engine's storage on the
// first frame), so that frames allocate nothing of their own. frei0r lets hosts run different
// instances on different threads at once: an instance holds all it works on, the engine's state
// included, and shares nothing with another.
struct Instance {
    int w = 0;
    int h = 0;
    KeySettings settings;
    uint64_t *bits = nullptr;      // match bits, rows match_words(w) apart
    signed char *labels = nullptr; // w x h
    ENGINE_STATE engine;
    // The matte's, taken on the first frame that has its steps on.
    unsigned char *amount = nullptr;   // w x h
    unsigned char *absorbed = nullptr; // w x h
    MATTE_STORAGE matte{};

    ~Instance() {
        delete[] bits;
        delete[] labels;
        delete[] amount;
        delete[] absorbed;
        free_matte_storage(&matte);
        release_working_storage(&engine);
    }
};

// Pixels in any box that is on are key-coloured: the first box's labels, with each further box's
// added.
void classify(Instance *instance, const uint32_t *in) {
    const KeySettings &s = instance->settings;
    COLOUR_BOX boxes[kKeyBoxes];
    int count = 0;
    boxes[count++] = colour_box(s.bg[0], s.bg[1], s.bg[2], s.diff[0], s.diff[1], s.diff[2]);
    for (const KeyBox &box : s.more_boxes)
        if (box.on)
            boxes[count++] =
                colour_box(box.bg[0], box.bg[1], box.bg[2], box.diff[0], box.diff[1], box.diff[2]);
    const int w = instance->w;
    const size_t words = match_words(w);
    const unsigned char *row = reinterpret_cast<const unsigned char *>(in);
    for (int y = 0; y < instance->h; ++y, row += size_t(w) * 4) {
        signed char *labels = instance->labels + ptrdiff_t(y) * w;
        classify_rgba_row_any(row, labels, w, boxes, count);
        pack_match_bits(labels, w, instance->bits + size_t(y) * words);
    }
}

ORMELT_VECTOR_CLONES
void amounts_from_labels(const signed char *labels, unsigned char *amount, size_t count) {
    for (size_t i = 0; i < count; ++i)
        amount[i] = labels[i] == LABEL_KEYED ? 255 : 0;
}

// The matte's storage for the instance's frames; false when it cannot be had.
bool take_matte(Instance *k) {
    if (k->amount != nullptr) return true;
    const size_t pixels = size_t(k->w) * size_t(k->h);
    k->amount = new (std::nothrow) unsigned char[pixels];
    k->absorbed = new (std::nothrow) unsigned char[pixels];
    if (k->amount && k->absorbed && take_matte_storage(&k->matte, k->w, k->h)) return true;
    delete[] k->amount;
    delete[] k->absorbed;
    k->amount = k->absorbed = nullptr;
    return false;
}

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
    instance->w = int(width);
    instance->h = int(height);
    instance->settings = default_settings();
    const size_t pixels = size_t(width) * height;
    instance->bits = new (std::nothrow) uint64_t[match_words(int(width)) * height + 1];
    instance->labels = new (std::nothrow) signed char[pixels + 1];
    if (instance->bits == nullptr || instance->labels == nullptr) {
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
    const size_t pixels = size_t(k->w) * size_t(k->h);
    if (pixels == 0) return;
    classify(k, inframe);
    if (!mark_accepted_regions(&k->engine, k->w, k->h, k->settings.range_threshold, k->bits,
                               k->labels)) {
        if (outframe != inframe) std::memcpy(outframe, inframe, pixels * sizeof(uint32_t));
        return;
    }
    if (!matte_steps_on(&k->settings.matte)) {
        compose_output(k->settings, inframe, k->labels, outframe, pixels);
        return;
    }
    if (!take_matte(k)) {
        if (outframe != inframe) std::memcpy(outframe, inframe, pixels * sizeof(uint32_t));
        return;
    }
    amounts_from_labels(k->labels, k->amount, pixels);
    // Only the regions view shows which pixels joined as islands.
    unsigned char *absorbed = k->settings.output == OUTPUT_REGIONS ? k->absorbed : nullptr;
    refine_matte(&k->settings.matte, k->w, k->h, k->amount, absorbed, &k->matte);
    compose_output_amounts(k->settings, inframe, k->labels, k->amount, absorbed, outframe, pixels);
}

ORMELT_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t *inframe1,
                                   const uint32_t *, const uint32_t *, uint32_t *outframe) {
    f0r_update(instance, time, inframe1, outframe);
}
