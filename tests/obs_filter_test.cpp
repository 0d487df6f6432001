// The OBS filter inside libobs itself (Debian's libobs, headless on Xvfb with Mesa): loaded by
// OBS's module loading, created by its id, fed frames in every format it takes through an
// asynchronous source of the test's own, and compared exactly with the frei0r filter keying the
// same RGB frames. libobs runs asynchronous filters while it renders, hence the display.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <obs.h>

#include "obs/region_key_filter.h"
#include "rgba_keying/soft_key_pick.h"
#include "tests/support/frei0r_plugin.h"
#include "tests/support/obs_frames.h"
#include "tests/support/obs_session.h"

namespace {

Frei0rPlugin *frei0r = nullptr;

// A setting of both filters, in OBS's units.
struct KeyCase {
    const char *name;
    unsigned char key[3];
    unsigned char tolerance[3];
    int minimum_region;
    int output; // as OBS saves it: 0 paint, 1 mask, 2 inverted mask, 3 transparent, 4 regions
    unsigned char replacement[3];
    bool box2;
    unsigned char key2[3];
    unsigned char tolerance2[3];
    int minimum_island, edge_offset, feather;
};

const char *const frei0r_outputs[] = {"paint", "mask", "inverted-mask", "transparent", "regions"};

const KeyCase transparent_case{
    "defaults", {115, 115, 115}, {30, 30, 30}, 20, 3, {255, 0, 0}, false, {}, {}, 0, 0, 0};
const KeyCase paint_matte_case{"paint, box 2, islands, edge, feather",
                               {115, 115, 115},
                               {12, 12, 12},
                               20,
                               0,
                               {0, 0, 255},
                               true,
                               {40, 180, 60},
                               {20, 20, 20},
                               12,
                               1,
                               3};
const KeyCase regions_case{
    "regions", {115, 115, 115}, {10, 10, 10}, 30, 4, {0, 255, 0}, false, {}, {}, 9, 0, 0};

long long obs_colour(const unsigned char c[3]) {
    return 0xff000000LL | (long long)c[2] << 16 | (long long)c[1] << 8 | c[0];
}

obs_data_t *obs_settings(const KeyCase &k) {
    obs_data_t *data = obs_data_create();
    obs_data_set_int(data, "key_color", obs_colour(k.key));
    const char *tolerances[] = {"red_tolerance", "green_tolerance", "blue_tolerance"};
    const char *tolerances2[] = {"red_tolerance_2", "green_tolerance_2", "blue_tolerance_2"};
    for (int c = 0; c < 3; ++c) {
        obs_data_set_int(data, tolerances[c], k.tolerance[c]);
        obs_data_set_int(data, tolerances2[c], k.tolerance2[c]);
    }
    obs_data_set_int(data, "minimum_region", k.minimum_region);
    obs_data_set_int(data, "output", k.output);
    obs_data_set_int(data, "replacement_color", obs_colour(k.replacement));
    obs_data_set_bool(data, "key_box_2", k.box2);
    obs_data_set_int(data, "key_color_2", obs_colour(k.key2));
    obs_data_set_int(data, "minimum_island", k.minimum_island);
    obs_data_set_int(data, "edge_offset", k.edge_offset);
    obs_data_set_int(data, "feather", k.feather);
    return data;
}

f0r_param_color_t frei0r_colour(const unsigned char c[3]) {
    return f0r_param_color_t{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
}

// The frei0r filter's output for the same settings, on RGBA pixels.
std::vector<Rgba> frei0r_keyed(const KeyCase &k, int w, int h, const std::vector<Rgba> &in) {
    Frei0rInstance f(*frei0r, w, h);
    f.set(0, frei0r_colour(k.key));
    for (int c = 0; c < 3; ++c) {
        f.set(1 + c, k.tolerance[c] / 255.0);
        f.set(10 + c, k.tolerance2[c] / 255.0);
    }
    f.set(4, frei0r_colour(k.replacement));
    f.set(5, k.minimum_region / 10240.0);
    f.set(6, frei0r_outputs[k.output]);
    f.set(7, k.minimum_island / 10240.0);
    f.set(9, frei0r_colour(k.key2));
    f.set(13, k.box2 ? 1.0 : 0.0);
    f.set(24, (k.edge_offset + 50) / 100.0);
    f.set(25, k.feather / 100.0);
    return f.update(in);
}

// A picture with something for every setting: a noisy key-coloured background; a red subject
// with a speck of key colour (kept) and a hole of it (keyed); a green patch for key colour 2; a
// small island of subject in the background. Alpha varies.
std::vector<Rgba> test_picture(int w, int h, unsigned seed) {
    std::vector<Rgba> p(size_t(w) * h);
    unsigned state = seed * 2654435761u + 1;
    auto noise = [&state](int span) {
        state = state * 1103515245u + 12345u;
        return int((state >> 16) % unsigned(2 * span + 1)) - span;
    };
    auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int r = 115, g = 115, b = 115;
            const bool subject = x >= 8 && x < 36 && y >= 6 && y < 32;
            const bool speck = x >= 12 && x < 14 && y >= 10 && y < 12;
            const bool hole = x >= 22 && x < 28 && y >= 18 && y < 24;
            const bool green = x >= 40 && x < 56 && y >= 4 && y < 18;
            const bool island = x >= 46 && x < 49 && y >= 26 && y < 29;
            if ((subject && !speck && !hole) || island) r = 200, g = 60, b = 40;
            if (green) r = 40, g = 180, b = 60;
            p[size_t(y) * w + x] =
                Rgba{clamp(r + noise(6)), clamp(g + noise(6)), clamp(b + noise(6)),
                     static_cast<unsigned char>(255 - (x * 7 + y) % 50)};
        }
    return p;
}

TestFrame make_frame(const FormatCase &fc, int w, int h, unsigned seed) {
    return obs_frame(fc, w, h, test_picture(w, h, seed));
}

// The captured BGRA frame as RGBA pixels.
std::vector<Rgba> captured_rgba(const CapturedFrame &seen) {
    std::vector<Rgba> out(size_t(seen.width) * seen.height);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t *p = &seen.plane[4 * i];
        out[i] = Rgba{p[2], p[1], p[0], p[3]};
    }
    return out;
}

// Equal frames, or the first difference and how many there are.
::testing::AssertionResult same_pixels(const std::vector<Rgba> &got, const std::vector<Rgba> &want,
                                       int w) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " pixels, expected " << want.size();
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (!(got[i] == want[i]) && differing++ == 0) first = i;
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << differing << " pixels differ; first at (" << first % w << ", " << first / w
           << "): " << got[first] << ", frei0r gives " << want[first];
}

obs_source_t *region_key(const KeyCase &k) {
    obs_data_t *data = obs_settings(k);
    obs_source_t *filter = obs_source_create_private(ORMELT_OBS_FILTER_ID, "region key", data);
    obs_data_release(data);
    return filter;
}

void remove_filter(FrameFeed &feed, obs_source_t *filter) {
    obs_source_filter_remove(feed.source(), filter);
    obs_source_release(filter);
}

const FormatCase formats[] = {
    {VIDEO_FORMAT_NV12, VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
    {VIDEO_FORMAT_I420, VIDEO_CS_601, VIDEO_RANGE_PARTIAL},
    {VIDEO_FORMAT_I420, VIDEO_CS_709, VIDEO_RANGE_FULL},
    {VIDEO_FORMAT_YUY2, VIDEO_CS_709, VIDEO_RANGE_FULL},
    {VIDEO_FORMAT_UYVY, VIDEO_CS_601, VIDEO_RANGE_PARTIAL},
    {VIDEO_FORMAT_YVYU, VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
    {VIDEO_FORMAT_I422, VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
    {VIDEO_FORMAT_I444, VIDEO_CS_601, VIDEO_RANGE_FULL},
    {VIDEO_FORMAT_BGRA, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT},
    {VIDEO_FORMAT_RGBA, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT},
    {VIDEO_FORMAT_BGRX, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT},
};

std::string format_label(const FormatCase &fc) {
    std::string label = get_video_format_name(fc.format);
    if (is_yuv(fc.format)) {
        label += fc.colorspace == VIDEO_CS_601 ? " 601" : " 709";
        label += fc.range == VIDEO_RANGE_FULL ? " full" : " partial";
    }
    return label;
}

TEST(ObsFilter, IsListedNamedAndCreatedByItsId) {
    bool listed = false;
    const char *id = nullptr;
    for (size_t i = 0; obs_enum_filter_types(i, &id); ++i)
        listed |= std::strcmp(id, ORMELT_OBS_FILTER_ID) == 0;
    EXPECT_TRUE(listed);
    EXPECT_STREQ(obs_source_get_display_name(ORMELT_OBS_FILTER_ID), "Ormelt Region Key");
    EXPECT_EQ(obs_get_source_output_flags(ORMELT_OBS_FILTER_ID),
              uint32_t(OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC));

    obs_source_t *filter = obs_source_create_private(ORMELT_OBS_FILTER_ID, "key", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(obs_source_get_id(filter), ORMELT_OBS_FILTER_ID);
    // Every setting is a property, with OBS's colour picker for colours; text from the locale.
    struct Expected {
        const char *name;
        enum obs_property_type type;
        const char *text;
    };
    const Expected expected[] = {
        {"key_color", OBS_PROPERTY_COLOR, "Key Color"},
        {"red_tolerance", OBS_PROPERTY_INT, "Red Tolerance"},
        {"green_tolerance", OBS_PROPERTY_INT, "Green Tolerance"},
        {"blue_tolerance", OBS_PROPERTY_INT, "Blue Tolerance"},
        {"minimum_region", OBS_PROPERTY_INT, "Minimum Region"},
        {"output", OBS_PROPERTY_LIST, "Output"},
        {"replacement_color", OBS_PROPERTY_COLOR, "Replacement Color"},
        {"key_box_2", OBS_PROPERTY_GROUP, "Key Color 2"},
        {"key_color_3", OBS_PROPERTY_COLOR, "Key Color"},
        {"blue_tolerance_4", OBS_PROPERTY_INT, "Blue Tolerance"},
        {"minimum_island", OBS_PROPERTY_INT, "Minimum Island"},
        {"island_connectivity", OBS_PROPERTY_LIST, "Island Connectivity"},
        {"edge_offset", OBS_PROPERTY_INT, "Edge Offset"},
        {"feather", OBS_PROPERTY_INT, "Feather"},
        {"edge_metric", OBS_PROPERTY_LIST, "Edge Distance"},
        {"inner_limit", OBS_PROPERTY_INT, "Inner Limit"},
        {"outer_limit", OBS_PROPERTY_INT, "Outer Limit"},
        {"inner_limit_2", OBS_PROPERTY_INT, "Inner Limit"},
        {"outer_limit_4", OBS_PROPERTY_INT, "Outer Limit"},
        {"soft_key", OBS_PROPERTY_GROUP, "Soft Key and Spill"},
        {"distance", OBS_PROPERTY_LIST, "Distance"},
        {"softness", OBS_PROPERTY_INT, "Softness"},
        {"shadow", OBS_PROPERTY_INT, "Shadow"},
        {"spill", OBS_PROPERTY_INT, "Spill Removal"},
        {"pick_area", OBS_PROPERTY_LIST, "Pick From"},
        {"pick", OBS_PROPERTY_BUTTON, "Pick the Key from the Frame"},
    };
    obs_properties_t *props = obs_source_properties(filter);
    for (const Expected &e : expected) {
        obs_property_t *p = obs_properties_get(props, e.name);
        ASSERT_NE(p, nullptr) << e.name;
        EXPECT_EQ(obs_property_get_type(p), e.type) << e.name;
        EXPECT_STREQ(obs_property_description(p), e.text) << e.name;
    }
    obs_property_t *output = obs_properties_get(props, "output");
    ASSERT_EQ(obs_property_list_item_count(output), 5u);
    EXPECT_STREQ(obs_property_list_item_name(output, 0), "Transparent");
    obs_properties_destroy(props);
    // Transparent by default, with the editor module's key colour and tolerances.
    obs_data_t *defaults = obs_get_source_defaults(ORMELT_OBS_FILTER_ID);
    EXPECT_EQ(obs_data_get_int(defaults, "output"), 3);
    EXPECT_EQ(obs_data_get_int(defaults, "key_color"), 0xff737373);
    EXPECT_EQ(obs_data_get_int(defaults, "red_tolerance"), 30);
    EXPECT_EQ(obs_data_get_int(defaults, "minimum_region"), 20);
    EXPECT_FALSE(obs_data_get_bool(defaults, "key_box_2"));
    // The hard key until a pick or the user chooses the chroma distance: scenes saved before
    // these settings were there key as they did.
    EXPECT_EQ(obs_data_get_int(defaults, "distance"), 0);
    EXPECT_EQ(obs_data_get_int(defaults, "spill"), 0);
    EXPECT_EQ(obs_data_get_int(defaults, "softness"), 0);
    EXPECT_LT(obs_data_get_int(defaults, "inner_limit"), obs_data_get_int(defaults, "outer_limit"));
    obs_data_release(defaults);
    obs_source_release(filter);
}

// Odd sizes: a chroma sample past the last column and row.
constexpr int kW = 65, kH = 47;

TEST(ObsFilter, EveryFormatKeysAsTheFrei0rFilterDoes) {
    FrameFeed feed("formats", 0);
    for (const KeyCase *k : {&transparent_case, &paint_matte_case, &regions_case}) {
        obs_source_t *filter = region_key(*k);
        feed.add_filter(filter);
        unsigned seed = 1;
        for (const FormatCase &fc : formats) {
            SCOPED_TRACE(std::string(k->name) + ", " + format_label(fc));
            TestFrame t = make_frame(fc, kW, kH, seed++);
            CapturedFrame seen;
            ASSERT_TRUE(feed.push(t.frame, &seen));
            ASSERT_EQ(seen.format, VIDEO_FORMAT_BGRA);
            ASSERT_EQ(seen.width, uint32_t(kW));
            ASSERT_EQ(seen.height, uint32_t(kH));
            const std::vector<Rgba> want = frei0r_keyed(*k, kW, kH, t.rgb);
            EXPECT_TRUE(same_pixels(captured_rgba(seen), want, kW));
            // The key did something: the frames are not passed through.
            EXPECT_FALSE(same_pixels(want, t.rgb, kW));
        }
        remove_filter(feed, filter);
    }
}

// Frames past 1080p are converted in bands on several threads: bands that start on an odd row of
// a 4:2:0 frame, and every band's rows, must give what one pass gives.
TEST(ObsFilter, FramesPastFullHdKeyAsTheFrei0rFilterDoes) {
    constexpr int w = 1923, h = 1083;
    FrameFeed feed("large", 0);
    obs_source_t *filter = region_key(paint_matte_case);
    feed.add_filter(filter);
    unsigned seed = 40;
    for (const FormatCase &fc :
         {FormatCase{VIDEO_FORMAT_I420, VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
          FormatCase{VIDEO_FORMAT_NV12, VIDEO_CS_601, VIDEO_RANGE_FULL},
          FormatCase{VIDEO_FORMAT_UYVY, VIDEO_CS_709, VIDEO_RANGE_PARTIAL},
          FormatCase{VIDEO_FORMAT_BGRX, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT}}) {
        SCOPED_TRACE(format_label(fc));
        TestFrame t = make_frame(fc, w, h, seed++);
        CapturedFrame seen;
        ASSERT_TRUE(feed.push(t.frame, &seen));
        ASSERT_EQ(seen.width, uint32_t(w));
        ASSERT_EQ(seen.height, uint32_t(h));
        EXPECT_TRUE(
            same_pixels(captured_rgba(seen), frei0r_keyed(paint_matte_case, w, h, t.rgb), w));
    }
    remove_filter(feed, filter);
}

TEST(ObsFilter, PropertyChangesTakeEffectOnTheNextFrame) {
    FrameFeed feed("changes", 0);
    obs_source_t *filter = region_key(transparent_case);
    feed.add_filter(filter);
    const FormatCase fc{VIDEO_FORMAT_NV12, VIDEO_CS_709, VIDEO_RANGE_PARTIAL};
    TestFrame t = make_frame(fc, kW, kH, 7);
    for (int output : {1, 2, 4, 0, 3}) {
        SCOPED_TRACE(frei0r_outputs[output]);
        KeyCase k = transparent_case;
        k.output = output;
        obs_data_t *data = obs_settings(k);
        obs_source_update(filter, data);
        obs_data_release(data);
        CapturedFrame seen;
        ASSERT_TRUE(feed.push(t.frame, &seen));
        EXPECT_TRUE(same_pixels(captured_rgba(seen), frei0r_keyed(k, kW, kH, t.rgb), kW));
    }
    remove_filter(feed, filter);
}

// A setting of the filter as OBS keeps it, as a scene would save it.
long long setting_of(obs_source_t *filter, const char *name) {
    obs_data_t *now = obs_source_get_settings(filter);
    const long long value = obs_data_get_int(now, name);
    obs_data_release(now);
    return value;
}

// Clicks the filter's pick button while `frame` is fed again and again from another thread, as a
// live source would deliver it; what the click returned.
bool pick_while_feeding(FrameFeed &feed, obs_source_t *filter, const obs_source_frame2 &frame) {
    obs_properties_t *props = obs_source_properties(filter);
    obs_property_t *pick = obs_properties_get(props, "pick");
    std::atomic<bool> picked{false};
    std::thread feeder([&] {
        CapturedFrame seen;
        while (!picked)
            feed.push(frame, &seen, 5);
    });
    const bool clicked = pick != nullptr && obs_property_button_clicked(pick, filter);
    picked = true;
    feeder.join();
    obs_properties_destroy(props);
    return clicked;
}

// The pick button measures the next frame where the backdrop shows (the top left by default, an
// object in the middle) and sets the soft key as if typed: the key colour, the chroma distance,
// its limits and spill removal, in the settings OBS saves. Without frames it picks nothing.
TEST(ObsFilter, PickButtonSetsTheSoftKeyFromTheNextFrame) {
    FrameFeed feed("pick", 0);
    obs_source_t *filter = region_key(transparent_case);
    feed.add_filter(filter);
    obs_properties_t *props = obs_source_properties(filter);
    obs_property_t *pick = obs_properties_get(props, "pick");
    ASSERT_NE(pick, nullptr);
    EXPECT_FALSE(obs_property_button_clicked(pick, filter)) << "no frame came";
    obs_properties_destroy(props);
    EXPECT_EQ(setting_of(filter, "distance"), 0);

    std::vector<Rgba> picture(size_t(kW) * kH, Rgba{40, 180, 60, 255});
    for (int y = kH / 3; y < 2 * kH / 3; ++y)
        for (int x = kW / 3; x < 2 * kW / 3; ++x)
            picture[size_t(y) * kW + x] = Rgba{220, 40, 60, 255};
    TestFrame t =
        obs_frame({VIDEO_FORMAT_RGBA, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT}, kW, kH, picture);
    EXPECT_TRUE(pick_while_feeding(feed, filter, t.frame));
    EXPECT_EQ(setting_of(filter, "key_color"), 0xff3cb428); // 0xAABBGGRR
    EXPECT_EQ(setting_of(filter, "distance"), 1);
    EXPECT_EQ(setting_of(filter, "inner_limit"), kPickSlack) << "a flat backdrop";
    EXPECT_EQ(setting_of(filter, "outer_limit"), kPickSlack + kPickMargin);
    EXPECT_EQ(setting_of(filter, "spill"), kPickSpill);
    EXPECT_EQ(setting_of(filter, "shadow"), kPickShadow);
    remove_filter(feed, filter);
}

// The pick measures chroma in the frame's own matrix: on a green backdrop with 2.5% of magenta in
// it, the limit that takes the magenta lies some 20 levels apart in BT.601 and BT.709, and each
// frame's pick sets the one of its own matrix.
TEST(ObsFilter, PickMeasuresChromaInTheFramesOwnMatrix) {
    std::vector<Rgba> picture(size_t(kW) * kH, Rgba{40, 180, 60, 255});
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if ((x + 7 * y) % 40 == 0) picture[size_t(y) * kW + x] = Rgba{220, 40, 220, 255};
    // The box the pick takes by default: a sixth of the frame each way, in the middle of the top
    // left cell of a 3 x 3 grid.
    const int bw = kW / 6, bh = kH / 6, bx = kW / 6 - bw / 2, by = kH / 6 - bh / 2;
    for (const enum video_colorspace space : {VIDEO_CS_601, VIDEO_CS_709}) {
        SCOPED_TRACE(space == VIDEO_CS_601 ? "BT.601" : "BT.709");
        TestFrame t = obs_frame({VIDEO_FORMAT_I444, space, VIDEO_RANGE_FULL}, kW, kH, picture);
        const PixelBox box{reinterpret_cast<const unsigned char *>(&t.rgb[size_t(by) * kW + bx]),
                           4,
                           4 * size_t(kW),
                           bw,
                           bh,
                           0,
                           2};
        SoftKeyPick own{}, other{};
        ASSERT_TRUE(soft_key_pick(&box, space == VIDEO_CS_601 ? MATRIX_BT601 : MATRIX_BT709, &own));
        ASSERT_TRUE(
            soft_key_pick(&box, space == VIDEO_CS_601 ? MATRIX_BT709 : MATRIX_BT601, &other));
        ASSERT_GT(std::abs(own.limits.inner - other.limits.inner), 10)
            << "the case tells the matrices apart";
        FrameFeed feed(space == VIDEO_CS_601 ? "bt601" : "bt709", 0);
        obs_source_t *filter = region_key(transparent_case);
        feed.add_filter(filter);
        EXPECT_TRUE(pick_while_feeding(feed, filter, t.frame));
        EXPECT_EQ(setting_of(filter, "inner_limit"), own.limits.inner);
        remove_filter(feed, filter);
    }
}

TEST(ObsFilter, SourcesWithFiltersOfTheirOwnKeyApart) {
    struct Stream {
        const char *name;
        FormatCase format;
        int w, h;
        const KeyCase *key;
    };
    const Stream streams[] = {
        {"one", {VIDEO_FORMAT_NV12, VIDEO_CS_709, VIDEO_RANGE_PARTIAL}, 64, 48, &transparent_case},
        {"two",
         {VIDEO_FORMAT_BGRA, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT},
         65,
         47,
         &paint_matte_case},
        {"three", {VIDEO_FORMAT_YUY2, VIDEO_CS_601, VIDEO_RANGE_FULL}, 60, 50, &regions_case},
    };
    std::vector<FrameFeed *> feeds;
    std::vector<obs_source_t *> filters;
    for (size_t i = 0; i < std::size(streams); ++i) {
        feeds.push_back(new FrameFeed(streams[i].name, uint32_t(i)));
        filters.push_back(region_key(*streams[i].key));
        feeds[i]->add_filter(filters[i]);
    }
    for (unsigned round = 0; round < 3; ++round) {
        std::vector<TestFrame> frames;
        std::vector<uint64_t> sent;
        for (size_t i = 0; i < std::size(streams); ++i) {
            frames.push_back(
                make_frame(streams[i].format, streams[i].w, streams[i].h, 40 + round * 3 + i));
            sent.push_back(feeds[i]->send(frames[i].frame));
        }
        for (size_t i = 0; i < std::size(streams); ++i) {
            SCOPED_TRACE(std::string(streams[i].name) + ", round " + std::to_string(round));
            CapturedFrame seen;
            ASSERT_TRUE(feeds[i]->wait(sent[i], &seen));
            EXPECT_TRUE(same_pixels(
                captured_rgba(seen),
                frei0r_keyed(*streams[i].key, streams[i].w, streams[i].h, frames[i].rgb),
                streams[i].w));
        }
    }
    for (size_t i = 0; i < feeds.size(); ++i) {
        remove_filter(*feeds[i], filters[i]);
        delete feeds[i];
    }
}

// A format the filter does not take passes as it came; once the filter is removed, frames come
// through in their own format again.
TEST(ObsFilter, OtherFormatsPassAndARemovedFilterKeysNoMore) {
    FrameFeed feed("pass", 0);
    obs_source_t *filter = region_key(transparent_case);
    feed.add_filter(filter);
    std::vector<uint8_t> grey(size_t(kW) * kH);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t(i * 13);
    obs_source_frame2 y800{};
    y800.data[0] = grey.data();
    y800.linesize[0] = kW;
    y800.width = kW;
    y800.height = kH;
    y800.format = VIDEO_FORMAT_Y800;
    y800.range = VIDEO_RANGE_FULL;
    CapturedFrame seen;
    ASSERT_TRUE(feed.push(y800, &seen));
    EXPECT_EQ(seen.format, VIDEO_FORMAT_Y800);
    seen.plane.resize(grey.size());
    EXPECT_EQ(seen.plane, grey);

    const TestFrame t =
        make_frame({VIDEO_FORMAT_RGBA, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT}, kW, kH, 3);
    ASSERT_TRUE(feed.push(t.frame, &seen));
    EXPECT_EQ(seen.format, VIDEO_FORMAT_BGRA);
    remove_filter(feed, filter);
    ASSERT_TRUE(feed.push(t.frame, &seen));
    EXPECT_EQ(seen.format, VIDEO_FORMAT_RGBA);
    std::vector<Rgba> as_pushed(t.rgb.size());
    std::memcpy(as_pushed.data(), seen.plane.data(), seen.plane.size());
    EXPECT_TRUE(same_pixels(as_pushed, t.rgb, kW));
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Frei0rPlugin plugin(ORMELT_FREI0R_PATH);
    if (!plugin.error().empty()) {
        fprintf(stderr, "the frei0r filter did not load: %s\n", plugin.error().c_str());
        return 1;
    }
    frei0r = &plugin;
    const std::string failed = start_obs({ORMELT_OBS_MODULE}, {ORMELT_OBS_DATA});
    if (!failed.empty()) {
        fprintf(stderr, "libobs did not start: %s\n", failed.c_str());
        stop_obs();
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    // Every filter is removed and released by now; shutdown unloads the module.
    const long leaks = stop_obs();
    if (leaks != 0) {
        fprintf(stderr, "Number of memory leaks: %ld (libobs's allocations after shutdown)\n",
                leaks);
        return 1;
    }
    printf("libobs: no allocations left after shutdown\n");
    return status;
}
