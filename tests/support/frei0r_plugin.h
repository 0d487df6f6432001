// A frei0r plug-in loaded by file name, as FFmpeg, MLT and GStreamer load one, and its instances.
#ifndef ORMELT_TESTS_FREI0R_PLUGIN_H
#define ORMELT_TESTS_FREI0R_PLUGIN_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "interface/filter.h"

// One pixel in frei0r's RGBA8888 byte order.
struct Rgba {
    // Four bytes in r, g, b, a order, so a vector of them is read as frei0r's 32-bit pixels
    // through update()'s casts.
    unsigned char r, g, b, a;
};
inline bool operator==(const Rgba &p, const Rgba &q) {
    return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a;
}
inline std::ostream &operator<<(std::ostream &os, const Rgba &p) {
    return os << "rgba(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a)
              << ")";
}
// Copies the colours in order and sets every alpha to 255.
inline std::vector<Rgba> opaque(const std::vector<PIXEL> &pixels) {
    std::vector<Rgba> frame;
    for (const PIXEL &p : pixels)
        frame.push_back(Rgba{p.r, p.g, p.b, 255});
    return frame;
}
// Drops alpha; for the colour channels this is the reverse of opaque.
inline std::vector<PIXEL> colours(const std::vector<Rgba> &frame) {
    std::vector<PIXEL> pixels;
    for (const Rgba &p : frame) {
        PIXEL q;
        q.r = p.r;
        q.g = p.g;
        q.b = p.b;
        pixels.push_back(q);
    }
    return pixels;
}

// The public function pointers stay null until the constructor resolves them, so when error() is
// not empty some may still be null and must not be called.
class Frei0rPlugin {
  public:
    // Loads the plug-in and calls f0r_init; error() tells what failed.
    explicit Frei0rPlugin(const std::string &path);
    ~Frei0rPlugin(); // f0r_deinit, then unloads
    Frei0rPlugin(const Frei0rPlugin &) = delete;
    Frei0rPlugin &operator=(const Frei0rPlugin &) = delete;
    const std::string &error() const {
        return error_;
    }

    decltype(&f0r_get_plugin_info) get_plugin_info = nullptr;
    decltype(&f0r_get_param_info) get_param_info = nullptr;
    decltype(&f0r_construct) construct = nullptr;
    decltype(&f0r_destruct) destruct = nullptr;
    decltype(&f0r_set_param_value) set_param_value = nullptr;
    decltype(&f0r_get_param_value) get_param_value = nullptr;
    decltype(&f0r_update) update = nullptr;

  private:
    // Null when dlopen failed; the destructor closes the library only when it is set.
    void *handle_ = nullptr;
    decltype(&f0r_deinit) deinit_ = nullptr;
    std::string error_;
};

// One instance for frames of w x h.
class Frei0rInstance {
  public:
    // construct is called in the initialiser, so the plug-in must have loaded without error; a
    // null instance is kept, reported by valid(), and no destruct follows for it.
    Frei0rInstance(const Frei0rPlugin &plugin, int w, int h)
        : plugin_(plugin), instance_(plugin.construct(unsigned(w), unsigned(h))), w_(w), h_(h) {}
    ~Frei0rInstance() {
        if (instance_ != nullptr) plugin_.destruct(instance_);
    }
    Frei0rInstance(const Frei0rInstance &) = delete;
    Frei0rInstance &operator=(const Frei0rInstance &) = delete;
    bool valid() const {
        return instance_ != nullptr;
    }

    // Each set passes the address of its argument, as frei0r takes a pointer to a value of the
    // parameter's type; the const char * overload therefore passes a pointer to the pointer.
    void set(int index, double value) {
        plugin_.set_param_value(instance_, &value, index);
    }
    void set(int index, f0r_param_color_t value) {
        plugin_.set_param_value(instance_, &value, index);
    }
    void set(int index, const char *value) {
        plugin_.set_param_value(instance_, &value, index);
    }
    // The -1 comes back when the plug-in writes nothing into the value.
    double get_double(int index) const {
        double value = -1;
        plugin_.get_param_value(instance_, &value, index);
        return value;
    }
    f0r_param_color_t get_colour(int index) const {
        f0r_param_color_t value{-1, -1, -1};
        plugin_.get_param_value(instance_, &value, index);
        return value;
    }
    // Returns "(null)" when the plug-in leaves the pointer null.
    std::string get_string(int index) const {
        const char *value = nullptr;
        plugin_.get_param_value(instance_, &value, index);
        return value == nullptr ? "(null)" : value;
    }

    std::vector<Rgba> update(const std::vector<Rgba> &in, double time = 0) {
        // The output is prefilled with rgba(1,2,3,4), so pixels the plug-in leaves unwritten show
        // as that value.
        std::vector<Rgba> out(in.size(), Rgba{1, 2, 3, 4});
        plugin_.update(instance_, time, reinterpret_cast<const uint32_t *>(in.data()),
                       reinterpret_cast<uint32_t *>(out.data()));
        return out;
    }
    // Into a buffer the caller keeps, so that timing covers the filter alone.
    void update_into(const std::vector<Rgba> &in, std::vector<Rgba> &out, double time = 0) {
        // Resizing to the same size again keeps the vector's storage, so no allocation falls
        // within a timed call.
        out.resize(in.size());
        plugin_.update(instance_, time, reinterpret_cast<const uint32_t *>(in.data()),
                       reinterpret_cast<uint32_t *>(out.data()));
    }
    // The host hands the same buffer in and out.
    std::vector<Rgba> update_in_place(std::vector<Rgba> frame) {
        // `frame` is taken by value, so the caller's vector is unchanged while the same buffer
        // goes in as both input and output.
        plugin_.update(instance_, 0, reinterpret_cast<const uint32_t *>(frame.data()),
                       reinterpret_cast<uint32_t *>(frame.data()));
        return frame;
    }
    int w() const {
        return w_;
    }
    int h() const {
        return h_;
    }

  private:
    // A reference: the plug-in must outlive the instance, whose destructor calls its destruct.
    const Frei0rPlugin &plugin_;
    f0r_instance_t instance_;
    int w_, h_;
};

#endif
