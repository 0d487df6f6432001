// A frei0r filter plug-in, loaded by file name as FFmpeg, MLT and GStreamer load one, and driven
// from the description it gives of itself (f0r_get_plugin_info, f0r_get_param_info): nothing here
// knows any plug-in's parameters. Values are kept as text in the forms FFmpeg's frei0r filter takes
// (numbers, #rrggbb or r/g/b colours, x/y positions, y/n switches, plain text), checked when set,
// and handed to an instance made for each frame size. An instance works on one thread at a time;
// the plug-in's own threads, if it has any, are its own.
#ifndef ORMELT_HOST_EDITOR_FREI0R_HOST_H
#define ORMELT_HOST_EDITOR_FREI0R_HOST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/base/rgb_frame.h"
#include "host/editor/aligned_storage.h"
#include "host/editor/module_loader.h"

enum class Frei0rType { boolean, number, colour, position, text };

// One word for the type, as `info` and the preview show it.
const char *frei0r_type_name(Frei0rType type);

struct Frei0rParameter {
    std::string name; // as the plug-in gives it
    Frei0rType type;
    std::string explanation;   // as the plug-in gives it
    std::string default_value; // in the forms set() takes, as a fresh instance reports it
};

struct Frei0rCalls; // the plug-in's entry points

class Frei0rPlugin {
  public:
    // Loads the plug-in, checks its entry points and that it is a filter taking RGBA, and reads
    // its description. Throws HostError.
    explicit Frei0rPlugin(const std::string &path);
    ~Frei0rPlugin(); // f0r_deinit
    Frei0rPlugin(const Frei0rPlugin &) = delete;
    Frei0rPlugin &operator=(const Frei0rPlugin &) = delete;

    const std::string &path() const {
        return module_.path();
    }
    const std::string &name() const {
        return name_;
    }
    const std::string &explanation() const {
        return explanation_;
    }
    const std::vector<Frei0rParameter> &parameters() const {
        return parameters_;
    }
    // The parameter that `key` names: its index, or its name in any case with '-' or '_' for a
    // space ("minimum-island" is "Minimum island"). Throws a usage error that lists the names.
    int parameter_index(const std::string &key) const;

    const Frei0rCalls &calls() const {
        return *calls_;
    }

  private:
    LoadedModule module_;
    std::unique_ptr<Frei0rCalls> calls_;
    std::string name_;
    std::string explanation_;
    std::vector<Frei0rParameter> parameters_;
};

// The frei0r plug-in the build makes, beside this program: frei0r/ormelt.so.
std::string frei0r_plugin_path_or_default(const std::string &path);

// One copy of the filter: its parameter values, and an instance for the frame size in hand.
class Frei0rFilter {
  public:
    explicit Frei0rFilter(const Frei0rPlugin &plugin);
    ~Frei0rFilter();
    Frei0rFilter(const Frei0rFilter &) = delete;
    Frei0rFilter &operator=(const Frei0rFilter &) = delete;

    const Frei0rPlugin &plugin() const {
        return plugin_;
    }
    // Sets parameter `key` (see parameter_index) from `value`. Numbers are from 0 to 1 and may be
    // written as a fraction ("20/10240"); colours #rrggbb or r/g/b with each from 0 to 1;
    // positions x/y; switches on/off, y/n, 1/0; text only where the plug-in keeps it as given, so
    // that a choice it does not know is refused rather than ignored. Throws a usage error that
    // quotes the plug-in's explanation, changing nothing.
    void set(const std::string &key, const std::string &value);
    // Every parameter's value, in the forms set() takes, in the plug-in's order.
    const std::vector<std::string> &values() const {
        return values_;
    }
    // Whether parameter `index` differs from its default.
    bool changed(int index) const;

    // Keys `in` into `out` (whose storage is reused) at `time` seconds. `out` gets alpha when
    // `with_alpha`; otherwise the frame's colours only. Throws HostError when the plug-in gives no
    // instance for the frame's size.
    void update(const RgbFrame &in, RgbFrame &out, bool with_alpha, double time);

  private:
    void make_instance(int w, int h);

    const Frei0rPlugin &plugin_;
    std::vector<std::string> values_;
    void *instance_ = nullptr;
    int w_ = 0;
    int h_ = 0;
    // RGBA8888 rows of w_ pixels, aligned beyond the 16 bytes frei0r asks for.
    std::vector<uint32_t, CacheLineAllocator<uint32_t>> in_, out_;
};

#endif
