/*
 * Loads a frei0r filter plug-in, resolves its nine entry points and describes its parameters.
 * Frei0rFilter then keeps one value per parameter as normal text and drives an instance sized to
 * the current frame. parse_value checks text in set()'s forms and fills a Value that the plug-in
 * reads through value_pointer. read_value does the reverse, so defaults, stored values and checks
 * all compare in one text form. A short-lived Probe instance yields the defaults at load and tests
 * text values before they are kept. Around each update, frames are converted from 3-byte RGB or
 * BGR to the plug-in's 4-byte order and back.
 */
#include "host/editor/frei0r_host.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

extern "C" {
#include <frei0r.h>
}

#include "host/base/host_error.h"

// Filled once by Frei0rPlugin's constructor and reached by probes and filters through calls().
struct Frei0rCalls {
    decltype(&f0r_init) init;
    decltype(&f0r_deinit) deinit;
    decltype(&f0r_get_plugin_info) get_plugin_info;
    decltype(&f0r_get_param_info) get_param_info;
    decltype(&f0r_construct) construct;
    decltype(&f0r_destruct) destruct;
    decltype(&f0r_set_param_value) set_param_value;
    decltype(&f0r_get_param_value) get_param_value;
    decltype(&f0r_update) update;
    bool bgra = false; // the plug-in's bytes are blue, green, red, alpha
};

namespace {

// Any parameter count past this is a damaged description, not a filter.
constexpr int kMostParameters = 1024;
// The size of the instance that reports defaults and checks values: any plug-in takes it.
constexpr int kProbeSide = 16;

// A null text from the plug-in reads as empty.
std::string text_or_empty(const char *text) {
    return text ? text : "";
}

// Folds case and turns '-' and '_' into spaces, so "Key colour", "key-colour" and "KEY_COLOUR" all
// give "key colour".
std::string lowered_name(const std::string &text) {
    std::string name;
    for (char c : text)
        name += c == '-' || c == '_' ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// The shortest text that reads back as `value`.
std::string number_text(double value) {
    // to_chars without a precision writes the shortest text that round-trips, e.g. 0.1 as "0.1".
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

bool parse_double(const std::string &text, double &value) {
    // The empty check guards front(); a leading '+' is refused here.
    if (text.empty() || text.front() == '+') return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be read, so "0.5x" fails, and "inf" or "nan" are refused as not finite.
    return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
           std::isfinite(value);
}

// A number, or a fraction of two ("20/10240").
bool parse_number(const std::string &text, double &value) {
    // Only the first slash splits, so "1/2/3" leaves "2/3" as the divisor, which parse_double
    // refuses.
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return parse_double(text, value);
    double over = 0, under = 0;
    if (!parse_double(text.substr(0, slash), over) ||
        !parse_double(text.substr(slash + 1), under) || under == 0)
        return false;
    value = over / under;
    // The quotient can still overflow, e.g. 1e300/1e-300, hence the second check.
    return std::isfinite(value);
}

// Parts of `text` between slashes.
std::vector<std::string> slash_parts(const std::string &text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        // With no slash left, the length npos - start takes the rest; "" gives one empty part and
        // "a//b" gives three.
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

bool parse_colour(const std::string &text, f0r_param_color_t &colour) {
    // Each hex pair is scaled to 0..1, e.g. "#ff8000" gives 1, 128/255 and 0.
    if (text.size() == 7 && text[0] == '#') {
        float channels[3];
        for (int i = 0; i < 3; ++i) {
            unsigned level = 0;
            const char *from = text.data() + 1 + 2 * i;
            const auto result = std::from_chars(from, from + 2, level, 16);
            // Both digits must be read and base 16 takes no prefix, so "#f 0000" fails.
            if (result.ec != std::errc() || result.ptr != from + 2) return false;
            channels[i] = float(level) / 255.0f;
        }
        colour = {channels[0], channels[1], channels[2]};
        return true;
    }
    // Otherwise three slash-separated channels, each a plain number from 0 to 1.
    const std::vector<std::string> parts = slash_parts(text);
    double channels[3];
    if (parts.size() != 3) return false;
    for (int i = 0; i < 3; ++i)
        if (!parse_double(parts[size_t(i)], channels[i]) || channels[i] < 0 || channels[i] > 1)
            return false;
    colour = {float(channels[0]), float(channels[1]), float(channels[2])};
    return true;
}

std::string colour_text(const f0r_param_color_t &colour) {
    const float channels[3] = {colour.r, colour.g, colour.b};
    bool levels = true;
    char hex[8] = "#";
    for (int i = 0; i < 3; ++i) {
        // Hex is used only when every channel is exactly some level / 255, so a colour read from
        // "#rrggbb" prints back the same. e.g. 0.5 rounds to level 128, and 128 / 255 is not 0.5,
        // so the whole colour takes the r/g/b form.
        const float level = std::round(channels[i] * 255.0f);
        levels = levels && level >= 0 && level <= 255 && float(level) / 255.0f == channels[i];
        // A size of 3 writes two digits and a terminator, which the next channel overwrites.
        if (levels) std::snprintf(hex + 1 + 2 * i, 3, "%02x", unsigned(level));
    }
    if (levels) return hex;
    return number_text(channels[0]) + "/" + number_text(channels[1]) + "/" +
           number_text(channels[2]);
}

bool parse_switch_text(const std::string &given, bool &on) {
    std::string text;
    for (char c : given)
        text += char(std::tolower(static_cast<unsigned char>(c)));
    // Case is folded first, so "ON", "Yes" and "TRUE" are taken too.
    if (text == "on" || text == "y" || text == "yes" || text == "1" || text == "true")
        on = true;
    else if (text == "off" || text == "n" || text == "no" || text == "0" || text == "false")
        on = false;
    else
        return false;
    return true;
}

// A value in the form the plug-in takes, from text already in set()'s forms.
struct Value {
    double number = 0;
    f0r_param_color_t colour{};
    f0r_param_position_t position{};
    std::string text;
    // For text parameters the plug-in gets the address of this pointer into `text`, so the Value
    // must outlive the call that hands it over.
    const char *text_pointer = nullptr;
};

// Reads `text` as a value of `type` into `value`; the normal form of the text into `normal`.
// False for text that is not such a value.
bool parse_value(Frei0rType type, const std::string &text, Value &value, std::string &normal) {
    switch (type) {
    case Frei0rType::boolean: {
        bool on = false;
        if (!parse_switch_text(text, on)) return false;
        // Switches travel as the doubles 1 and 0 and are kept as "y" or "n".
        value.number = on ? 1.0 : 0.0;
        normal = on ? "y" : "n";
        return true;
    }
    case Frei0rType::number:
        // The range applies after a fraction is divided, so "20/10240" passes and "3/2" does not.
        if (!parse_number(text, value.number) || value.number < 0 || value.number > 1) return false;
        normal = number_text(value.number);
        return true;
    case Frei0rType::colour:
        if (!parse_colour(text, value.colour)) return false;
        normal = colour_text(value.colour);
        return true;
    case Frei0rType::position: {
        const std::vector<std::string> parts = slash_parts(text);
        if (parts.size() != 2 || !parse_double(parts[0], value.position.x) ||
            !parse_double(parts[1], value.position.y))
            return false;
        // Positions take any finite x and y; no 0..1 range applies.
        normal = number_text(value.position.x) + "/" + number_text(value.position.y);
        return true;
    }
    case Frei0rType::text:
        // Control bytes below 0x20 and DEL are refused; all other bytes, non-ASCII ones included,
        // pass as they are.
        for (char c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
        value.text = text;
        normal = text;
        return true;
    }
    return false;
}

// For text, text_pointer is set to text's buffer here, so this must come after value.text is
// final.
void *value_pointer(Frei0rType type, Value &value) {
    switch (type) {
    case Frei0rType::boolean:
    case Frei0rType::number:
        return &value.number;
    case Frei0rType::colour:
        return &value.colour;
    case Frei0rType::position:
        return &value.position;
    case Frei0rType::text:
        value.text_pointer = value.text.c_str();
        return &value.text_pointer;
    }
    return nullptr;
}

// What `instance` holds for parameter `index`, as text in set()'s forms.
std::string read_value(const Frei0rCalls &calls, void *instance, int index, Frei0rType type) {
    Value value;
    switch (type) {
    case Frei0rType::boolean:
        // Switches come back as doubles; 0.5 or more reads as on.
        calls.get_param_value(instance, &value.number, index);
        return value.number >= 0.5 ? "y" : "n";
    case Frei0rType::number:
        calls.get_param_value(instance, &value.number, index);
        return number_text(value.number);
    case Frei0rType::colour:
        calls.get_param_value(instance, &value.colour, index);
        return colour_text(value.colour);
    case Frei0rType::position:
        calls.get_param_value(instance, &value.position, index);
        return number_text(value.position.x) + "/" + number_text(value.position.y);
    case Frei0rType::text:
        // The plug-in hands back a pointer to its own string, which is copied at once.
        calls.get_param_value(instance, &value.text_pointer, index);
        return text_or_empty(value.text_pointer);
    }
    return "";
}

Frei0rType type_of(int frei0r_type) {
    switch (frei0r_type) {
    case F0R_PARAM_BOOL:
        return Frei0rType::boolean;
    case F0R_PARAM_DOUBLE:
        return Frei0rType::number;
    case F0R_PARAM_COLOR:
        return Frei0rType::colour;
    case F0R_PARAM_POSITION:
        return Frei0rType::position;
    case F0R_PARAM_STRING:
        return Frei0rType::text;
    default:
        // Thrown inside the constructor's try block, so f0r_deinit still runs before the error
        // leaves.
        throw HostError("the plug-in describes a parameter of an unknown type (" +
                        std::to_string(frei0r_type) + ")");
    }
}

// The wording of each form, for set()'s refusals.
const char *form_of(Frei0rType type) {
    switch (type) {
    case Frei0rType::boolean:
        return "on or off";
    case Frei0rType::number:
        return "a number from 0 to 1, or a fraction such as 20/10240";
    case Frei0rType::colour:
        return "a colour, #rrggbb or r/g/b each from 0 to 1";
    case Frei0rType::position:
        return "a position x/y";
    case Frei0rType::text:
        return "text the plug-in takes";
    }
    return "";
}

// An instance for probing, destroyed with the object.
class Probe {
  public:
    // Throws for a null instance, so the destructor runs only for a real one; `calls` must outlive
    // the probe.
    explicit Probe(const Frei0rCalls &calls)
        : calls_(calls), instance_(calls.construct(kProbeSide, kProbeSide)) {
        if (!instance_) throw HostError("the frei0r plug-in gives no instance");
    }
    ~Probe() {
        calls_.destruct(instance_);
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;
    void *get() const {
        return instance_;
    }

  private:
    const Frei0rCalls &calls_;
    void *instance_;
};

// A missing entry point means the file is not a frei0r plug-in at all.
template <typename Function> Function entry(const LoadedModule &module, const char *name) {
    void *address = module.symbol(name);
    if (!address)
        throw HostError("'" + module.path() + "' is not a frei0r plug-in: it has no " + name);
    return reinterpret_cast<Function>(address);
}

} // namespace

// The name users see for each type.
const char *frei0r_type_name(Frei0rType type) {
    switch (type) {
    case Frei0rType::boolean:
        return "switch";
    case Frei0rType::number:
        return "number";
    case Frei0rType::colour:
        return "colour";
    case Frei0rType::position:
        return "position";
    case Frei0rType::text:
        return "text";
    }
    return "";
}

Frei0rPlugin::Frei0rPlugin(const std::string &path)
    : module_(path), calls_(std::make_unique<Frei0rCalls>()) {
    Frei0rCalls &calls = *calls_;
    calls.init = entry<decltype(calls.init)>(module_, "f0r_init");
    calls.deinit = entry<decltype(calls.deinit)>(module_, "f0r_deinit");
    calls.get_plugin_info = entry<decltype(calls.get_plugin_info)>(module_, "f0r_get_plugin_info");
    calls.get_param_info = entry<decltype(calls.get_param_info)>(module_, "f0r_get_param_info");
    calls.construct = entry<decltype(calls.construct)>(module_, "f0r_construct");
    calls.destruct = entry<decltype(calls.destruct)>(module_, "f0r_destruct");
    calls.set_param_value = entry<decltype(calls.set_param_value)>(module_, "f0r_set_param_value");
    calls.get_param_value = entry<decltype(calls.get_param_value)>(module_, "f0r_get_param_value");
    calls.update = entry<decltype(calls.update)>(module_, "f0r_update");
    // f0r_init runs only once all nine entry points are found, so a file that lacks one is never
    // started.
    if (!calls.init()) throw HostError("the frei0r plug-in '" + path + "' refused to start");

    f0r_plugin_info_t info{};
    calls.get_plugin_info(&info);
    // From here on f0r_deinit is owed: the destructor does not run for a throwing constructor.
    try {
        if (info.plugin_type != F0R_PLUGIN_TYPE_FILTER)
            throw HostError("'" + path + "' is a frei0r plug-in but not a filter");
        // The bgra flag decides update()'s swapping; RGBA and packed 32-bit are both taken as red
        // first.
        if (info.color_model == F0R_COLOR_MODEL_BGRA8888)
            calls.bgra = true;
        else if (info.color_model != F0R_COLOR_MODEL_RGBA8888 &&
                 info.color_model != F0R_COLOR_MODEL_PACKED32)
            throw HostError("'" + path + "' works in a colour model this host does not know");
        // Bounded before the loop, so a negative or huge count never drives get_param_info.
        if (info.num_params < 0 || info.num_params > kMostParameters)
            throw HostError("'" + path + "' says it has " + std::to_string(info.num_params) +
                            " parameters");
        name_ = text_or_empty(info.name);
        explanation_ = text_or_empty(info.explanation);
        // Defaults are read back from a live instance in read_value's text form, which set() also
        // produces. The probe lives in the try block, so unwinding destroys it before the catch
        // calls f0r_deinit.
        const Probe probe(calls);
        for (int i = 0; i < info.num_params; ++i) {
            f0r_param_info_t parameter{};
            calls.get_param_info(&parameter, i);
            const Frei0rType type = type_of(parameter.type);
            parameters_.push_back(Frei0rParameter{text_or_empty(parameter.name), type,
                                                  text_or_empty(parameter.explanation),
                                                  read_value(calls, probe.get(), i, type)});
        }
    } catch (...) {
        calls.deinit();
        throw;
    }
}

Frei0rPlugin::~Frei0rPlugin() {
    // Pairs with the successful f0r_init in the constructor.
    calls_->deinit();
}

int Frei0rPlugin::parameter_index(const std::string &key) const {
    // Names are tried first, so a parameter whose name is all digits wins over the index of that
    // number.
    const std::string wanted = lowered_name(key);
    for (size_t i = 0; i < parameters_.size(); ++i)
        if (lowered_name(parameters_[i].name) == wanted) return int(i);
    // Only all-digit keys are read as indices, so "-1" never is; a number too large for int fails
    // from_chars.
    if (!key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        })) {
        int index = -1;
        const auto result = std::from_chars(key.data(), key.data() + key.size(), index);
        if (result.ec == std::errc() && index < int(parameters_.size())) return index;
    }
    std::string names;
    for (const Frei0rParameter &parameter : parameters_)
        names += (names.empty() ? "" : ", ") + parameter.name;
    throw usage_error("the frei0r plug-in " + name_ + " has no parameter '" + key +
                      "' (it has: " + names + ")");
}

std::string frei0r_plugin_path_or_default(const std::string &path) {
    // An empty path falls back to frei0r/ormelt.so beside the running program.
    return path.empty() ? executable_directory() + "/frei0r/ormelt.so" : path;
}

Frei0rFilter::Frei0rFilter(const Frei0rPlugin &plugin) : plugin_(plugin) {
    // Values start as the probed defaults, the text changed() compares against.
    for (const Frei0rParameter &parameter : plugin.parameters())
        values_.push_back(parameter.default_value);
}

Frei0rFilter::~Frei0rFilter() {
    if (instance_) plugin_.calls().destruct(instance_);
}

void Frei0rFilter::set(const std::string &key, const std::string &text) {
    // An unknown key throws before the text is parsed.
    const int index = plugin_.parameter_index(key);
    const Frei0rParameter &parameter = plugin_.parameters()[size_t(index)];
    const auto refusal = [&](const std::string &why) {
        return usage_error("--param " + key + "=" + text + ": " + why + " (" + parameter.name +
                           ": " + parameter.explanation + ")");
    };
    Value value;
    std::string normal;
    if (!parse_value(parameter.type, text, value, normal))
        throw refusal(std::string("wants ") + form_of(parameter.type));
    if (parameter.type == Frei0rType::text) {
        // The plug-in's own list of choices is in its explanation only: what it keeps, it knows.
        const Probe probe(plugin_.calls());
        // The value is tried on a short-lived probe and read back: if the plug-in keeps anything
        // other than the normal text, the value is refused and nothing is stored.
        plugin_.calls().set_param_value(probe.get(), value_pointer(parameter.type, value), index);
        if (read_value(plugin_.calls(), probe.get(), index, parameter.type) != normal)
            throw refusal("the plug-in does not take '" + text + "'");
    }
    // Stored even without an instance; make_instance applies every stored value when one is built.
    values_[size_t(index)] = normal;
    if (instance_)
        plugin_.calls().set_param_value(instance_, value_pointer(parameter.type, value), index);
}

bool Frei0rFilter::changed(int index) const {
    // Both sides are normal text, so "#FF0000" and "1/0/0" both read as "#ff0000" and do not count
    // as a change from a pure red default.
    return values_[size_t(index)] != plugin_.parameters()[size_t(index)].default_value;
}

void Frei0rFilter::make_instance(int w, int h) {
    const Frei0rCalls &calls = plugin_.calls();
    // Instances are built for one frame size, so a new size replaces the old one.
    if (instance_) calls.destruct(instance_);
    instance_ = calls.construct(unsigned(w), unsigned(h));
    if (!instance_)
        throw HostError("the frei0r plug-in gives no instance for frames of " + std::to_string(w) +
                        "x" + std::to_string(h));
    w_ = w;
    h_ = h;
    for (size_t i = 0; i < values_.size(); ++i) {
        const Frei0rType type = plugin_.parameters()[i].type;
        Value value;
        std::string normal;
        // Each stored text parses again, as parse_value produced it.
        if (parse_value(type, values_[i], value, normal))
            calls.set_param_value(instance_, value_pointer(type, value), int(i));
    }
    const size_t pixels = size_t(w) * size_t(h);
    // One element per pixel in each buffer; update() reads and writes them as four bytes each.
    in_.assign(pixels, 0);
    out_.assign(pixels, 0);
}

void Frei0rFilter::update(const RgbFrame &in, RgbFrame &out, bool with_alpha, double time) {
    // A new instance is made on the first frame and on any size change, with stored values carried
    // over by make_instance.
    if (!instance_ || in.w != w_ || in.h != h_) make_instance(in.w, in.h);
    const size_t pixels = size_t(in.w) * size_t(in.h);
    // Bytes in memory: red, green, blue, alpha (or blue, green, red, alpha for BGRA plug-ins).
    const bool swap = in.bgr != plugin_.calls().bgra;
    const uint8_t *rgb = in.rgb.data();
    uint8_t *rgba = reinterpret_cast<uint8_t *>(in_.data());
    for (size_t i = 0; i < pixels; ++i, rgb += 3, rgba += 4) {
        rgba[0] = rgb[swap ? 2 : 0];
        rgba[1] = rgb[1];
        rgba[2] = rgb[swap ? 0 : 2];
        // Without an alpha plane, each pixel enters opaque.
        rgba[3] = in.alpha.empty() ? 255 : in.alpha[i];
    }
    plugin_.calls().update(instance_, time, in_.data(), out_.data());
    out.w = in.w;
    out.h = in.h;
    out.bgr = in.bgr;
    out.pts = in.pts;
    out.rgb.resize(pixels * 3);
    // Without with_alpha, out.alpha is emptied and the plug-in's alpha byte is dropped.
    out.alpha.resize(with_alpha ? pixels : 0);
    const uint8_t *keyed = reinterpret_cast<const uint8_t *>(out_.data());
    uint8_t *to = out.rgb.data();
    for (size_t i = 0; i < pixels; ++i, keyed += 4, to += 3) {
        // The same swap undoes the input's, so `out` keeps the byte order of `in`, as out.bgr
        // records.
        to[0] = keyed[swap ? 2 : 0];
        to[1] = keyed[1];
        to[2] = keyed[swap ? 0 : 2];
        if (with_alpha) out.alpha[i] = keyed[3];
    }
}
