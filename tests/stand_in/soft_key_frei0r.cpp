// A frei0r filter with the names of Ormelt's plug-in's first seven parameters and of those an
// area pick sets, so that the host's pick on the plug-in path is seen to work apart from the
// keyer: it passes every frame through and writes into its top left pixel what it was set to,
// red the inner limit, green the outer limit (each in 255ths), blue 255 for the chroma distance,
// so that a test reads off each frame which settings keyed it.
extern "C" {
#include <frei0r.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Parameter {
    const char *name;
    int type;
};
const Parameter parameters[] = {
    {"Key colour", F0R_PARAM_COLOR},
    {"Red tolerance", F0R_PARAM_DOUBLE},
    {"Green tolerance", F0R_PARAM_DOUBLE},
    {"Blue tolerance", F0R_PARAM_DOUBLE},
    {"Replacement colour", F0R_PARAM_COLOR},
    {"Minimum region", F0R_PARAM_DOUBLE},
    {"Output", F0R_PARAM_STRING},
    {"Distance", F0R_PARAM_STRING},
    {"Inner limit", F0R_PARAM_DOUBLE},
    {"Outer limit", F0R_PARAM_DOUBLE},
    {"Shadow", F0R_PARAM_DOUBLE},
    {"Spill removal", F0R_PARAM_DOUBLE},
    {"Matrix", F0R_PARAM_STRING},
};
constexpr int kCount = int(sizeof parameters / sizeof parameters[0]);
constexpr int kDistance = 7, kInner = 8, kOuter = 9;

struct Instance {
    unsigned w = 0, h = 0;
    double numbers[kCount] = {};
    f0r_param_color_t colours[kCount] = {};
    std::string texts[kCount];
};

} // namespace

int f0r_init() {
    return 1;
}
void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    info->name = "soft key stand-in";
    info->author = "Ormelt's tests";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 0;
    info->num_params = kCount;
    info->explanation = "Passes frames through, its settings in the top left pixel";
}

void f0r_get_param_info(f0r_param_info_t *info, int index) {
    info->name = parameters[index].name;
    info->type = parameters[index].type;
    info->explanation = "a setting the top left pixel shows";
}

f0r_instance_t f0r_construct(unsigned int w, unsigned int h) {
    Instance *instance = new Instance;
    instance->w = w;
    instance->h = h;
    instance->texts[6] = "paint";
    instance->texts[kDistance] = "box";
    instance->texts[12] = "bt709";
    return instance;
}

void f0r_destruct(f0r_instance_t instance) {
    delete static_cast<Instance *>(instance);
}

void f0r_set_param_value(f0r_instance_t handle, f0r_param_t value, int index) {
    Instance *instance = static_cast<Instance *>(handle);
    switch (parameters[index].type) {
    case F0R_PARAM_DOUBLE:
        instance->numbers[index] = *static_cast<double *>(value);
        break;
    case F0R_PARAM_COLOR:
        instance->colours[index] = *static_cast<f0r_param_color_t *>(value);
        break;
    default:
        instance->texts[index] = *static_cast<char **>(value);
    }
}

void f0r_get_param_value(f0r_instance_t handle, f0r_param_t value, int index) {
    Instance *instance = static_cast<Instance *>(handle);
    switch (parameters[index].type) {
    case F0R_PARAM_DOUBLE:
        *static_cast<double *>(value) = instance->numbers[index];
        break;
    case F0R_PARAM_COLOR:
        *static_cast<f0r_param_color_t *>(value) = instance->colours[index];
        break;
    default:
        *static_cast<const char **>(value) = instance->texts[index].c_str();
    }
}

void f0r_update(f0r_instance_t handle, double, const uint32_t *in, uint32_t *out) {
    const Instance *instance = static_cast<const Instance *>(handle);
    std::memcpy(out, in, size_t(instance->w) * instance->h * 4);
    unsigned char *first = reinterpret_cast<unsigned char *>(out);
    first[0] = static_cast<unsigned char>(std::lround(instance->numbers[kInner] * 255));
    first[1] = static_cast<unsigned char>(std::lround(instance->numbers[kOuter] * 255));
    first[2] = instance->texts[kDistance] == "chroma" ? 255 : 0;
    first[3] = 255;
}
