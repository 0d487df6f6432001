/*
 * Registers an OBS filter for asynchronous video that keys each frame with the region keyer and
 * hands OBS a BGRA frame of its own. Settings come from OBS's data on the interface thread
 * (region_key_update through settings_from) and are swapped in under the filter's settings_lock.
 * The video thread copies them under that lock for each frame. Each frame then goes to RGBA,
 * through the keyer in place, and back out to BGRA. The pick button blocks the interface thread
 * until the video thread has measured one frame, signalled through a condition variable. Output
 * frames of destroyed filters go on a shared list and are freed on the next filter call or at
 * unload.
 */
#include "obs/region_key_filter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>

#include "obs/frame_formats.h"
#include "rgba_keying/rgba_keyer.h"
#include "rgba_keying/soft_key_pick.h"

namespace {

// OBS keeps a colour as 0xAABBGGRR.
long long obs_colour(const unsigned char rgb[3]) {
    // Alpha is always set to 0xff. For example, rgb {0x12, 0x34, 0x56} becomes 0xff563412. The
    // result is a long long because that is the type obs_data stores integers in.
    return 0xff000000LL | (long long)rgb[2] << 16 | (long long)rgb[1] << 8 | rgb[0];
}

// Reads only the three low bytes, so alpha is ignored. 0xff563412 gives back {0x12, 0x34, 0x56},
// which makes this the inverse of obs_colour for the colour bytes.
void from_obs_colour(long long colour, unsigned char rgb[3]) {
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<unsigned char>(colour >> (8 * c));
}

// `value` is what the setting stores. `text` is looked up through obs_module_text for display.
struct Choice {
    const char *text; // the locale file's key
    int value;
};

// The first entry is what chosen falls back to, so an unknown stored output becomes transparent.
const Choice output_choices[] = {
    {"Output.Transparent", OUTPUT_TRANSPARENT},
    {"Output.Paint", OUTPUT_PAINT},
    {"Output.Mask", OUTPUT_MASK},
    {"Output.InvertedMask", OUTPUT_INVERTED_MASK},
    {"Output.Regions", OUTPUT_REGIONS},
};
// The value is the neighbour count itself and goes straight into island_connectivity.
const Choice connectivity_choices[] = {{"Connectivity.Eight", 8}, {"Connectivity.Four", 4}};
const Choice metric_choices[] = {{"Metric.Chessboard", MATTE_CHESSBOARD},
                                 {"Metric.CityBlock", MATTE_CITY_BLOCK}};
const Choice distance_choices[] = {{"Distance.Box", DISTANCE_BOX},
                                   {"Distance.Chroma", DISTANCE_CHROMA}};
// Where the pick samples the frame: the middle of one cell of a 3 x 3 grid, top left first.
const Choice sample_choices[] = {
    {"Sample.TopLeft", 0},    {"Sample.Top", 1},    {"Sample.TopRight", 2},
    {"Sample.Left", 3},       {"Sample.Centre", 4}, {"Sample.Right", 5},
    {"Sample.BottomLeft", 6}, {"Sample.Bottom", 7}, {"Sample.BottomRight", 8},
};

// The whole numbers among the settings, as OBS shows them: slider ranges in the keyer's units.
struct NumberRow {
    const char *name;
    const char *text;
    int low, high;
    const char *suffix;
};
// Minimum region shares kMostIsland as its top.
const NumberRow minimum_region_row{"minimum_region", "MinimumRegion", 0, kMostIsland, " px"};
// The order matters: settings_from pairs these by index with minimum_island, edge_offset and
// feather, and region_key_properties adds them by index.
const NumberRow matte_rows[] = {
    {"minimum_island", "MinimumIsland", 0, kMostIsland, " px"},
    {"edge_offset", "EdgeOffset", -kMostEdgeOffset, kMostEdgeOffset, " px"},
    {"feather", "Feather", 0, kMostFeather, " px"},
};
const NumberRow softness_row{"softness", "Softness", 0, kMostSoftness, " levels"};
const NumberRow shadow_row{"shadow", "Shadow", 0, kMostPercent, " %"};
const NumberRow spill_row{"spill", "Spill", 0, kMostPercent, " %"};
// Both arrays are indexed by channel, 0 to 2 for red, green and blue, as the tolerance arrays are.
const char *const channel_names[3] = {"red", "green", "blue"};
const char *const channel_texts[3] = {"RedTolerance", "GreenTolerance", "BlueTolerance"};

// A key box's setting names: box 1 plain ("key_color", "red_tolerance"), further boxes with their
// number ("key_color_2", "red_tolerance_2"), and the switch of a further box ("key_box_2").
struct BoxNames {
    // Each name is built by snprintf, which truncates rather than overruns if a name ever outgrows
    // 24 bytes.
    char colour[24];
    char tolerance[3][24];
    char inner[24], outer[24]; // the chroma limits
    char box[24];
};

// `box` counts from 0, while the suffix counts from 2. For box 1 this gives "key_color_2",
// "red_tolerance_2", "inner_limit_2" and "key_box_2".
BoxNames box_names(int box) {
    BoxNames names;
    char suffix[8] = "";
    if (box > 0) snprintf(suffix, sizeof suffix, "_%d", box + 1);
    snprintf(names.colour, sizeof names.colour, "key_color%s", suffix);
    for (int c = 0; c < 3; ++c)
        snprintf(names.tolerance[c], sizeof names.tolerance[c], "%s_tolerance%s", channel_names[c],
                 suffix);
    snprintf(names.inner, sizeof names.inner, "inner_limit%s", suffix);
    snprintf(names.outer, sizeof names.outer, "outer_limit%s", suffix);
    snprintf(names.box, sizeof names.box, "key_box%s", suffix);
    return names;
}

// Sliders step by 1. The range shown here is the same one settings_from clamps to.
obs_property_t *add_number(obs_properties_t *props, const NumberRow &row) {
    obs_property_t *p = obs_properties_add_int_slider(props, row.name, obs_module_text(row.text),
                                                      row.low, row.high, 1);
    obs_property_int_set_suffix(p, row.suffix);
    return p;
}

obs_property_t *add_choices(obs_properties_t *props, const char *name, const char *text,
                            const Choice *choices, size_t count) {
    obs_property_t *p = obs_properties_add_list(props, name, obs_module_text(text),
                                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    for (size_t i = 0; i < count; ++i)
        obs_property_list_add_int(p, obs_module_text(choices[i].text), choices[i].value);
    return p;
}

// Tolerance sliders run 0 to 255, the range settings_from holds them to.
void add_box(obs_properties_t *props, int box) {
    const BoxNames names = box_names(box);
    obs_properties_add_color(props, names.colour, obs_module_text("KeyColor"));
    for (int c = 0; c < 3; ++c) {
        obs_property_t *p = obs_properties_add_int_slider(
            props, names.tolerance[c], obs_module_text(channel_texts[c]), 0, 255, 1);
        obs_property_set_long_description(p, obs_module_text("Tolerance.Description"));
    }
    const NumberRow inner{names.inner, "InnerLimit", 0, kMostChroma, " levels"};
    const NumberRow outer{names.outer, "OuterLimit", 0, kMostChroma, " levels"};
    obs_property_set_long_description(add_number(props, inner),
                                      obs_module_text("InnerLimit.Description"));
    obs_property_set_long_description(add_number(props, outer),
                                      obs_module_text("OuterLimit.Description"));
}

// Declared ahead because add_soft_key registers it as the pick button's callback.
bool pick_clicked(obs_properties_t *, obs_property_t *, void *data);

// The soft key's choices and the pick that sets them from the frame in one click.
void add_soft_key(obs_properties_t *props, void *filter) {
    // The soft key settings live in a properties set of their own, which becomes a plain group at
    // the end.
    obs_properties_t *soft = obs_properties_create();
    obs_property_set_long_description(
        add_choices(soft, "distance", "Distance", distance_choices, std::size(distance_choices)),
        obs_module_text("Distance.Description"));
    obs_property_set_long_description(add_number(soft, softness_row),
                                      obs_module_text("Softness.Description"));
    obs_property_set_long_description(add_number(soft, shadow_row),
                                      obs_module_text("Shadow.Description"));
    obs_property_set_long_description(add_number(soft, spill_row),
                                      obs_module_text("Spill.Description"));
    add_choices(soft, "pick_area", "PickArea", sample_choices, std::size(sample_choices));
    // Without a filter (OBS asking for the properties of the type alone) there is no frame.
    if (filter != nullptr)
        obs_property_set_long_description(
            obs_properties_add_button2(soft, "pick", obs_module_text("Pick"), pick_clicked, filter),
            obs_module_text("Pick.Description"));
    obs_properties_add_group(props, "soft_key", obs_module_text("SoftKey"), OBS_GROUP_NORMAL, soft);
}

// `data` is the filter, or null when OBS asks for the type's properties; it is passed on so that
// the pick button is only made for a real filter. Box 1 sits at the top level, while further boxes
// are checkable groups.
obs_properties_t *region_key_properties(void *data) {
    obs_properties_t *props = obs_properties_create();
    add_box(props, 0);
    obs_property_set_long_description(add_number(props, minimum_region_row),
                                      obs_module_text("MinimumRegion.Description"));
    add_choices(props, "output", "Output", output_choices, std::size(output_choices));
    obs_properties_add_color(props, "replacement_color", obs_module_text("ReplacementColor"));
    add_soft_key(props, data);
    for (int box = 1; box < kKeyBoxes; ++box) {
        obs_properties_t *group = obs_properties_create();
        add_box(group, box);
        char text[32];
        snprintf(text, sizeof text, "KeyBox%d", box + 1);
        // A checkable group's name is a boolean setting, so the group's tick box is the key_box_N
        // value that settings_from reads into `on`.
        obs_properties_add_group(props, box_names(box).box, obs_module_text(text),
                                 OBS_GROUP_CHECKABLE, group);
    }
    obs_properties_t *matte = obs_properties_create();
    obs_property_set_long_description(add_number(matte, matte_rows[0]),
                                      obs_module_text("MinimumIsland.Description"));
    add_choices(matte, "island_connectivity", "IslandConnectivity", connectivity_choices,
                std::size(connectivity_choices));
    obs_property_set_long_description(add_number(matte, matte_rows[1]),
                                      obs_module_text("EdgeOffset.Description"));
    obs_property_set_long_description(add_number(matte, matte_rows[2]),
                                      obs_module_text("Feather.Description"));
    add_choices(matte, "edge_metric", "EdgeMetric", metric_choices, std::size(metric_choices));
    obs_properties_add_group(props, "matte", obs_module_text("Matte"), OBS_GROUP_NORMAL, matte);
    return props;
}

// The keyer's defaults, but transparent: OBS composites sources with their alpha.
KeySettings obs_default_settings() {
    KeySettings s = default_settings();
    s.output = OUTPUT_TRANSPARENT;
    return s;
}

// A default is set for every name settings_from reads. The pick area defaults to the first cell,
// top left.
void region_key_defaults(obs_data_t *data) {
    const KeySettings s = obs_default_settings();
    for (int box = 0; box < kKeyBoxes; ++box) {
        const BoxNames names = box_names(box);
        const unsigned char *bg = box == 0 ? s.bg : s.more_boxes[box - 1].bg;
        const unsigned char *diff = box == 0 ? s.diff : s.more_boxes[box - 1].diff;
        obs_data_set_default_int(data, names.colour, obs_colour(bg));
        for (int c = 0; c < 3; ++c)
            obs_data_set_default_int(data, names.tolerance[c], diff[c]);
        if (box > 0) obs_data_set_default_bool(data, names.box, s.more_boxes[box - 1].on);
        obs_data_set_default_int(data, names.inner, s.soft.limits[box].inner);
        obs_data_set_default_int(data, names.outer, s.soft.limits[box].outer);
    }
    obs_data_set_default_int(data, "distance", s.soft.distance);
    obs_data_set_default_int(data, softness_row.name, s.soft.softness);
    obs_data_set_default_int(data, shadow_row.name, s.soft.shadow);
    obs_data_set_default_int(data, spill_row.name, s.soft.spill);
    obs_data_set_default_int(data, "pick_area", sample_choices[0].value);
    obs_data_set_default_int(data, minimum_region_row.name, s.range_threshold);
    obs_data_set_default_int(data, "output", s.output);
    obs_data_set_default_int(data, "replacement_color", obs_colour(s.repl));
    obs_data_set_default_int(data, matte_rows[0].name, s.matte.minimum_island);
    obs_data_set_default_int(data, matte_rows[1].name, s.matte.edge_offset);
    obs_data_set_default_int(data, matte_rows[2].name, s.matte.feather);
    obs_data_set_default_int(data, "island_connectivity", s.matte.island_connectivity);
    obs_data_set_default_int(data, "edge_metric", s.matte.metric);
}

// A value from OBS's data, held to the row's range: scene files may say anything.
int clamped(obs_data_t *data, const char *name, int low, int high) {
    const long long value = obs_data_get_int(data, name);
    return int(value < low ? low : value > high ? high : value);
}

// A stored value matching no choice yields the first choice. For example, output 99 gives
// OUTPUT_TRANSPARENT.
int chosen(obs_data_t *data, const char *name, const Choice *choices, size_t count) {
    const long long value = obs_data_get_int(data, name);
    for (size_t i = 0; i < count; ++i)
        if (choices[i].value == value) return choices[i].value;
    return choices[0].value;
}

// Starts from obs_default_settings, so any field not read here keeps its default. Colours are not
// clamped because from_obs_colour only takes their bytes.
KeySettings settings_from(obs_data_t *data) {
    KeySettings s = obs_default_settings();
    for (int box = 0; box < kKeyBoxes; ++box) {
        const BoxNames names = box_names(box);
        unsigned char *bg = box == 0 ? s.bg : s.more_boxes[box - 1].bg;
        unsigned char *diff = box == 0 ? s.diff : s.more_boxes[box - 1].diff;
        from_obs_colour(obs_data_get_int(data, names.colour), bg);
        for (int c = 0; c < 3; ++c)
            diff[c] = static_cast<unsigned char>(clamped(data, names.tolerance[c], 0, 255));
        if (box > 0) s.more_boxes[box - 1].on = obs_data_get_bool(data, names.box);
        s.soft.limits[box].inner = clamped(data, names.inner, 0, kMostChroma);
        s.soft.limits[box].outer = clamped(data, names.outer, 0, kMostChroma);
    }
    s.soft.distance =
        KeyDistance(chosen(data, "distance", distance_choices, std::size(distance_choices)));
    s.soft.softness = clamped(data, softness_row.name, softness_row.low, softness_row.high);
    s.soft.shadow = clamped(data, shadow_row.name, shadow_row.low, shadow_row.high);
    s.soft.spill = clamped(data, spill_row.name, spill_row.low, spill_row.high);
    s.range_threshold =
        clamped(data, minimum_region_row.name, minimum_region_row.low, minimum_region_row.high);
    s.output = OutputMode(chosen(data, "output", output_choices, std::size(output_choices)));
    from_obs_colour(obs_data_get_int(data, "replacement_color"), s.repl);
    // Pointers in matte_rows order, so the loop below pairs each field with its row by index.
    int *matte_fields[] = {&s.matte.minimum_island, &s.matte.edge_offset, &s.matte.feather};
    for (size_t i = 0; i < std::size(matte_rows); ++i)
        *matte_fields[i] = clamped(data, matte_rows[i].name, matte_rows[i].low, matte_rows[i].high);
    s.matte.island_connectivity =
        chosen(data, "island_connectivity", connectivity_choices, std::size(connectivity_choices));
    s.matte.metric =
        MATTE_METRIC(chosen(data, "edge_metric", metric_choices, std::size(metric_choices)));
    return s;
}

// Frames of filters that are gone, not yet freed. OBS draws the frame a filter returned after the
// filter call, outside the lock that keeps a filter from being removed meanwhile, so a filter
// removed during a draw must not free its frame at once: it is freed at the next filter call on
// the video thread (which comes after that draw has finished) or when the module unloads.
struct RetiredFrame {
    // A singly linked list, with new frames pushed at the head.
    obs_source_frame *frame;
    RetiredFrame *next;
};
std::mutex retired_lock;
RetiredFrame *retired = nullptr; // under retired_lock
// Lets region_key_video skip the lock when nothing is waiting. It is read without the lock, so a
// frame retired just after the read is freed on the following call.
std::atomic<bool> any_retired{false};

// A null frame has nothing to retire. If the list node cannot be allocated, the frame is left
// unfreed rather than destroyed while it may still be drawn.
void retire_frame(obs_source_frame *frame) {
    if (frame == nullptr) return;
    RetiredFrame *node = new (std::nothrow) RetiredFrame{frame, nullptr};
    if (node == nullptr) return; // kept rather than freed too soon
    std::lock_guard<std::mutex> lock(retired_lock);
    node->next = retired;
    retired = node;
    any_retired = true;
}

// Fields under settings_lock are shared between the interface thread and the video thread. Fields
// after the video-thread marker are touched only from region_key_video and destroy.
struct RegionKey {
    obs_source_t *context = nullptr;
    std::mutex settings_lock;
    KeySettings settings{}; // under settings_lock
    // The pick: asked for by the interface thread, made by the video thread on its next frame.
    int pick_area = 0;        // under settings_lock, a cell of sample_choices
    bool pick_wanted = false; // under settings_lock
    bool pick_made = false;   // under settings_lock
    SoftKeyPick pick{};       // under settings_lock
    // The video thread notifies this after setting pick_made; pick_clicked waits on it.
    std::condition_variable picked;
    // The video thread's alone.
    RGBA_KEYER keyer;
    uint32_t *rgba = nullptr;          // keyer.w x keyer.h
    // Laid out as kMostConversionBands bands, each holding Y, U and V rows of w + 1 bytes. The
    // extra byte takes unpack_row's write past an odd width. At w = 1920 this is 4 x 3 x 1921 =
    // 23052 bytes.
    unsigned char *yuv_rows = nullptr; // three rows of keyer.w + 1 for each band
    YUV_TO_RGB conversion{};
    // The BGRA frame returned to OBS, reused from frame to frame while the size holds.
    obs_source_frame *out = nullptr;
    // Remembers the last refused format so the warning is logged once per change of format, not on
    // every frame.
    enum video_format refused_format = VIDEO_FORMAT_NONE;
};

void release_frames(RegionKey *k) {
    delete[] k->rgba;
    delete[] k->yuv_rows;
    k->rgba = nullptr;
    k->yuv_rows = nullptr;
    obs_source_frame_destroy(k->out);
    k->out = nullptr;
}

// Storage for w x h frames, kept from frame to frame; false when it cannot be had.
bool fit(RegionKey *k, int w, int h) {
    if (k->out != nullptr && k->keyer.w == w && k->keyer.h == h) return true;
    release_frames(k);
    if (!take_keyer(&k->keyer, w, h)) return false;
    k->rgba = new (std::nothrow) uint32_t[size_t(w) * size_t(h)];
    k->yuv_rows = new (std::nothrow) unsigned char[kMostConversionBands * 3 * (size_t(w) + 1)];
    if (k->rgba == nullptr || k->yuv_rows == nullptr) return false;
    k->out = obs_source_frame_create(VIDEO_FORMAT_BGRA, uint32_t(w), uint32_t(h));
    return true;
}

const char *region_key_name(void *) {
    return obs_module_text("OrmeltRegionKey");
}

// The settings are parsed outside the lock and then assigned under it, so the video thread always
// copies one whole update. pick_area is kept apart because it is not part of KeySettings.
void region_key_update(void *data, obs_data_t *settings) {
    RegionKey *k = static_cast<RegionKey *>(data);
    const KeySettings s = settings_from(settings);
    const int area = chosen(settings, "pick_area", sample_choices, std::size(sample_choices));
    std::lock_guard<std::mutex> lock(k->settings_lock);
    k->settings = s;
    k->pick_area = area;
}

// The pick's box in a w x h RGBA frame: a sixth of the frame each way, in the middle of its
// cell of a 3 x 3 grid.
PixelBox sample_box(const uint32_t *rgba, int w, int h, int cell) {
    const int bw = std::max(1, w / 6), bh = std::max(1, h / 6);
    const int x = std::clamp(int((2 * (cell % 3) + 1) * int64_t(w) / 6) - bw / 2, 0, w - bw);
    const int y = std::clamp(int((2 * (cell / 3) + 1) * int64_t(h) / 6) - bh / 2, 0, h - bh);
    return PixelBox{reinterpret_cast<const unsigned char *>(rgba + size_t(y) * size_t(w) + x),
                    4,
                    4 * size_t(w),
                    bw,
                    bh,
                    0,
                    2};
}

// The pick button, on the interface thread: the next frame the video thread keys is measured,
// and what the pick set goes into the filter's settings as if typed, so that the properties show
// it and the scene keeps it. A source that delivers no frame within two seconds picks nothing.
bool pick_clicked(obs_properties_t *, obs_property_t *, void *data) {
    // Blocks the interface thread for up to two seconds; the wait releases settings_lock so the
    // video thread can take it. The predicate guards against spurious wakeups. On timeout,
    // pick_wanted is cleared so a later frame does not measure a pick nobody awaits.
    RegionKey *k = static_cast<RegionKey *>(data);
    SoftKeyPick pick{};
    {
        std::unique_lock<std::mutex> lock(k->settings_lock);
        k->pick_wanted = true;
        k->pick_made = false;
        if (!k->picked.wait_for(lock, std::chrono::seconds(2), [k] { return k->pick_made; })) {
            k->pick_wanted = false;
            blog(LOG_WARNING, "[ormelt-obs] no frame came to pick the key from");
            return false;
        }
        pick = k->pick;
    }
    // Only box 1's names are written. Distance is set to chroma because the pick yields chroma
    // limits. obs_source_update merges these values and calls region_key_update, so they reach the
    // video thread like typed values. Returning true asks OBS to refresh the properties.
    obs_data_t *changes = obs_data_create();
    obs_data_set_int(changes, "key_color", obs_colour(pick.colour));
    obs_data_set_int(changes, "distance", DISTANCE_CHROMA);
    obs_data_set_int(changes, "inner_limit", pick.limits.inner);
    obs_data_set_int(changes, "outer_limit", pick.limits.outer);
    obs_data_set_int(changes, shadow_row.name, pick.shadow);
    obs_data_set_int(changes, spill_row.name, pick.spill);
    obs_source_update(k->context, changes);
    obs_data_release(changes);
    return true;
}

// The context is kept for obs_filter_get_parent and obs_source_update. Running the update here
// gives the first frame the scene's settings.
void *region_key_create(obs_data_t *settings, obs_source_t *context) {
    RegionKey *k = new (std::nothrow) RegionKey;
    if (k == nullptr) return nullptr;
    k->context = context;
    region_key_update(k, settings);
    return k;
}

// The output frame is retired rather than destroyed because OBS may still be drawing it. Nulling
// out first keeps release_frames from destroying it.
void region_key_destroy(void *data) {
    RegionKey *k = static_cast<RegionKey *>(data);
    retire_frame(k->out);
    k->out = nullptr;
    release_frames(k);
    release_keyer(&k->keyer);
    delete k;
}

obs_source_frame *region_key_video(void *data, obs_source_frame *frame) {
    RegionKey *k = static_cast<RegionKey *>(data);
    // Frees frames retired since the last call, before this call does anything else.
    if (any_retired) free_retired_frames();
    // Empty or null frames pass through untouched.
    if (frame == nullptr || frame->width == 0 || frame->height == 0) return frame;
    if (!frame_format_taken(frame->format)) {
        if (k->refused_format != frame->format)
            blog(LOG_WARNING, "[ormelt-obs] frames in %s pass through the region key unkeyed",
                 get_video_format_name(frame->format));
        k->refused_format = frame->format;
        return frame;
    }
    // Width and height are unsigned, so they are checked before the int casts. If storage cannot
    // be had, the frame passes through unkeyed.
    if (frame->width > uint32_t(INT32_MAX) || frame->height > uint32_t(INT32_MAX) ||
        !fit(k, int(frame->width), int(frame->height)))
        return frame;
    KeySettings settings;
    bool pick_wanted = false;
    int pick_area = 0;
    {
        std::lock_guard<std::mutex> lock(k->settings_lock);
        settings = k->settings;
        pick_wanted = k->pick_wanted;
        pick_area = k->pick_area;
    }
    // Chosen per frame from the frame's own colour data, since a source may change it.
    settings.soft.matrix = frame_key_matrix(frame);
    // Rows are w + 1 bytes, the size fit allocated for each band's Y, U and V.
    const size_t row = size_t(frame->width) + 1;
    YUV_ROWS rows[kMostConversionBands];
    for (int i = 0; i < kMostConversionBands; ++i) {
        unsigned char *band = k->yuv_rows + size_t(i) * 3 * row;
        rows[i] = YUV_ROWS{band, band + row, band + 2 * row};
    }
    // Converting a frame in and out is as much work as keying it; on frames past 1080p, where the
    // video thread would otherwise run past a 30 fps period, it is shared among a few threads.
    const int bands =
        size_t(frame->width) * frame->height > 1920u * 1080u
            ? int(std::min<unsigned>(kMostConversionBands,
                                     std::max(1u, std::thread::hardware_concurrency())))
            : 1;
    // The result is not checked because frame_format_taken has already passed this format.
    frame_to_rgba(frame, &k->conversion, rows, bands, k->rgba);
    // The pick measures the converted frame before keying, so it samples the source's own colours.
    if (pick_wanted) {
        SoftKeyPick pick{};
        const PixelBox box = sample_box(k->rgba, k->keyer.w, k->keyer.h, pick_area);
        soft_key_pick(&box, settings.soft.matrix, &pick);
        {
            std::lock_guard<std::mutex> lock(k->settings_lock);
            k->pick = pick;
            k->pick_made = true;
            k->pick_wanted = false;
        }
        // Notified after the lock is released, so the woken waiter can take it at once.
        k->picked.notify_all();
    }
    // Keys in place, with the same buffer as input and output.
    key_rgba_frame(&k->keyer, settings, k->rgba, k->rgba);
    obs_source_frame *out = k->out;
    rgba_to_bgra_frame(k->rgba, out, bands);
    out->timestamp = frame->timestamp;
    out->flip = frame->flip;
    out->flags = frame->flags;
    out->trc = frame->trc;
    out->max_luminance = frame->max_luminance;
    // The output is RGB, so its range is always full whatever the input's was.
    out->full_range = true;
    // The source's frame is handed back to the parent because the filter returns a different frame
    // in its place.
    obs_source_release_frame(obs_filter_get_parent(k->context), frame);
    return out;
}

} // namespace

// any_retired is cleared under the same lock as the pushes. A frame retired concurrently is
// therefore either freed here or sets the flag again after.
void free_retired_frames() {
    std::lock_guard<std::mutex> lock(retired_lock);
    while (retired != nullptr) {
        RetiredFrame *node = retired;
        retired = node->next;
        obs_source_frame_destroy(node->frame);
        delete node;
    }
    any_retired = false;
}

// OBS_SOURCE_ASYNC makes OBS call filter_video with the source's obs_source_frame rather than
// rendering through a texture.
void register_region_key_filter() {
    obs_source_info info = {};
    info.id = ORMELT_OBS_FILTER_ID;
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC;
    info.get_name = region_key_name;
    info.create = region_key_create;
    info.destroy = region_key_destroy;
    info.update = region_key_update;
    info.get_defaults = region_key_defaults;
    info.get_properties = region_key_properties;
    info.filter_video = region_key_video;
    obs_register_source(&info);
}
