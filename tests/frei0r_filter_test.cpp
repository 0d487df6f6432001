// The built frei0r filter, loaded by file name and driven through its f0r_ functions as FFmpeg,
// MLT and GStreamer drive it: the editor module keyed in-process is the reference for the keying,
// so that parameters, defaults and both region passes are checked against the module's own
// engine.
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/editor/stdout_capture.h"
#include "plugin/module_engine.h"
#include "tests/support/engine_driver.h"
#include "tests/support/frei0r_plugin.h"
#include "tests/support/pixel_frames.h"
#include "tests/support/test_scene.h"

namespace {

// Parameter indices.
constexpr int kKey = 0, kRedTolerance = 1, kReplacement = 4, kMinimumRegion = 5, kOutput = 6;

f0r_param_color_t colour(double r, double g, double b) {
    return f0r_param_color_t{float(r), float(g), float(b)};
}

// The module's result for `input` with `settings`, its engine carried RGB exactly.
std::vector<PIXEL> module_keyed(const std::vector<PIXEL> &input, int w, int h,
                                const Settings &settings) {
    const FrameGeometry geometry{w, h, w, h};
    return key_frame(func_proc, geometry, input, settings).pixels;
}

// Colours around the key colour of `settings`, each channel up to two levels past its tolerance,
// and other colours between: regions of many small sizes whose edges lie on the tolerance bounds.
std::vector<PIXEL> frame_near_key(const Settings &settings, int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<PIXEL> frame;
    for (int i = 0; i < w * h; ++i) {
        if (random() % 3 == 0) {
            frame.push_back(rgb(random() & 255, random() & 255, random() & 255));
            continue;
        }
        int c[3];
        for (int k = 0; k < 3; ++k) {
            const int reach = settings.track[size_t(TRACK_DIFF_R + k)] + 2;
            const int v =
                settings.track[size_t(TRACK_BG_R + k)] + int(random() % (2 * reach + 1)) - reach;
            c[k] = v < 0 ? 0 : v > 255 ? 255 : v;
        }
        frame.push_back(rgb(c[0], c[1], c[2]));
    }
    return frame;
}

class Frei0rFilter : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(plugin_.error(), "");
    }
    Frei0rPlugin plugin_{ORMELT_FREI0R_PATH};
};

TEST_F(Frei0rFilter, DescribesItselfAsAnRgbaFilterWithExplainedParameters) {
    f0r_plugin_info_t info{};
    plugin_.get_plugin_info(&info);
    EXPECT_STREQ(info.name, "ormelt");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    std::vector<std::pair<std::string, int>> expected{{"Key colour", F0R_PARAM_COLOR},
                                                      {"Red tolerance", F0R_PARAM_DOUBLE},
                                                      {"Green tolerance", F0R_PARAM_DOUBLE},
                                                      {"Blue tolerance", F0R_PARAM_DOUBLE},
                                                      {"Replacement colour", F0R_PARAM_COLOR},
                                                      {"Minimum region", F0R_PARAM_DOUBLE},
                                                      {"Output", F0R_PARAM_STRING}};
    // What the editor module does not have comes after its seven, so that saved projects keep
    // their indices.
    expected.insert(expected.end(), {{"Minimum island", F0R_PARAM_DOUBLE},
                                     {"Island connectivity", F0R_PARAM_STRING}});
    for (const std::string box : {" 2", " 3", " 4"})
        expected.insert(expected.end(), {{"Key colour" + box, F0R_PARAM_COLOR},
                                         {"Red tolerance" + box, F0R_PARAM_DOUBLE},
                                         {"Green tolerance" + box, F0R_PARAM_DOUBLE},
                                         {"Blue tolerance" + box, F0R_PARAM_DOUBLE},
                                         {"Key colour" + box + " on", F0R_PARAM_BOOL}});
    expected.insert(expected.end(), {{"Edge offset", F0R_PARAM_DOUBLE},
                                     {"Feather", F0R_PARAM_DOUBLE},
                                     {"Edge metric", F0R_PARAM_STRING}});
    // The soft key's, after the 27 that projects were saved with.
    expected.insert(expected.end(),
                    {{"Distance", F0R_PARAM_STRING}, {"Softness", F0R_PARAM_DOUBLE}});
    for (const std::string box : {"", " 2", " 3", " 4"})
        expected.insert(expected.end(), {{"Inner limit" + box, F0R_PARAM_DOUBLE},
                                         {"Outer limit" + box, F0R_PARAM_DOUBLE}});
    expected.insert(expected.end(), {{"Shadow", F0R_PARAM_DOUBLE},
                                     {"Spill removal", F0R_PARAM_DOUBLE},
                                     {"Matrix", F0R_PARAM_STRING}});
    ASSERT_EQ(info.num_params, int(expected.size()));
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t param{};
        plugin_.get_param_info(&param, i);
        EXPECT_EQ(std::make_pair(std::string(param.name), param.type), expected[size_t(i)]);
        EXPECT_GT(std::string(param.explanation ? param.explanation : "").size(), 20u) << i;
    }
}

// Both region passes: the run tables for the scene, the plain pass for frames too narrow for them
// (and a column one pixel wide, where the module's fill wraps its ring).
TEST_F(Frei0rFilter, WithoutParametersKeysAsTheModuleWithItsTableDefaults) {
    const struct { int w, h; } sizes[] = {{kSceneW, kSceneH}, {7, 30}, {1, 40}, {2, 1}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        Frei0rInstance instance(plugin_, size.w, size.h);
        ASSERT_TRUE(instance.valid());
        for (int k = 0; k < 3; ++k) {
            const std::vector<PIXEL> input = k == 0 ? scene_frame(0, size.w, size.h)
                                                    : frame_near_key(Settings(), size.w, size.h, k);
            const std::vector<Rgba> out = instance.update(opaque(input));
            EXPECT_TRUE(colours(out) == module_keyed(input, size.w, size.h, Settings()))
                << "frame " << k;
            for (const Rgba &p : out)
                ASSERT_EQ(p.a, 255);
        }
    }
}

struct MappingCase {
    const char *name;
    std::map<int, double> doubles;
    std::map<int, f0r_param_color_t> colours;
    const char *output;
    Settings module; // the module's settings that must key the same
};

// Values in 0..1 round to the nearest track value, halves up; values outside are clamped.
const MappingCase mapping_cases[] = {
    {"key_colour_and_tolerances",
     {{1, 0.1}, {2, 0.05}, {3, 0.2}},
     {{kKey, colour(0.2, 0.5, 0.8)}},
     nullptr,
     Settings{{51, 128, 204, 26, 13, 51, 255, 0, 0, 20}, {0, 0}}},
    {"replacement_and_minimum_region",
     {{kMinimumRegion, 0.0004}},
     {{kReplacement, colour(0.25, 0.75, 1.0)}},
     nullptr,
     Settings{{115, 115, 115, 30, 30, 30, 64, 191, 255, 4}, {0, 0}}},
    {"outside_0_to_1_clamped",
     {{1, -0.5}, {2, 1.5}, {3, std::nan("")}, {kMinimumRegion, -3}},
     {{kKey, colour(2, -1, 0.45)}},
     nullptr,
     Settings{{255, 0, 115, 0, 255, 0, 255, 0, 0, 0}, {0, 0}}},
    {"mask", {}, {}, "mask", Settings{{115, 115, 115, 30, 30, 30, 255, 0, 0, 20}, {1, 0}}},
    {"inverted_mask",
     {{kMinimumRegion, 0.001}},
     {},
     "inverted-mask",
     Settings{{115, 115, 115, 30, 30, 30, 255, 0, 0, 10}, {1, 1}}},
};

TEST_F(Frei0rFilter, ParametersKeyAsTheModuleWithTheTrackValuesTheyMapTo) {
    const int w = 48, h = 32;
    for (const MappingCase &c : mapping_cases) {
        SCOPED_TRACE(c.name);
        Frei0rInstance instance(plugin_, w, h);
        for (const auto &[index, value] : c.doubles)
            instance.set(index, value);
        for (const auto &[index, value] : c.colours)
            instance.set(index, value);
        if (c.output != nullptr) instance.set(kOutput, c.output);
        for (unsigned seed = 1; seed <= 4; ++seed) {
            const std::vector<PIXEL> input = frame_near_key(c.module, w, h, seed);
            EXPECT_TRUE(colours(instance.update(opaque(input))) ==
                        module_keyed(input, w, h, c.module))
                << "seed " << seed;
        }
    }
}

// The minimum region reaches the module's whole range: 1 stands for 10240 pixels.
TEST_F(Frei0rFilter, MinimumRegionOfOneKeepsRegionsUpTo10239Pixels) {
    const int w = 128, h = 81; // 10368 pixels
    Frei0rInstance instance(plugin_, w, h);
    instance.set(kMinimumRegion, 1.0);
    EXPECT_EQ(instance.get_double(kMinimumRegion), 1.0);
    for (int region : {10240, 10239}) {
        std::vector<Rgba> input(size_t(w) * h, Rgba{10, 200, 10, 255});
        for (int i = 0; i < region; ++i)
            input[size_t(i)] = Rgba{115, 115, 115, 255};
        const std::vector<Rgba> out = instance.update(input);
        EXPECT_EQ(out[0], region == 10240 ? (Rgba{255, 0, 0, 255}) : input[0]) << region;
    }
}

// One drawing in every output mode, with alpha on the input: a region of key colour around
// objects (some of its pixels half transparent), and a one-pixel speck of key colour inside them,
// below the minimum region of 2 pixels.
TEST_F(Frei0rFilter, OutputModesByPixelKindWithAlpha) {
    const std::map<char, Rgba> palette{{'k', {115, 115, 115, 255}}, {'K', {120, 110, 115, 80}},
                                       {'o', {200, 60, 31, 255}},   {'h', {200, 60, 31, 128}},
                                       {'R', {0, 90, 255, 255}},    {'t', {0, 90, 255, 0}},
                                       {'B', {0, 0, 0, 255}},       {'W', {255, 255, 255, 255}},
                                       {'y', {255, 255, 0, 255}},   {'d', {100, 30, 15, 255}}};
    const std::vector<std::string> input{"kkkkkkkK", //
                                         "kooooooK", //
                                         "kokohhok", //
                                         "kooooook", //
                                         "kkkkkkkk"};
    const struct {
        const char *output;
        std::vector<std::string> expected;
    } cases[] = {
        {"paint", {"RRRRRRRR", "RooooooR", "RokohhoR", "RooooooR", "RRRRRRRR"}},
        {"transparent", {"tttttttt", "toooooot", "tokohhot", "toooooot", "tttttttt"}},
        {"mask", {"BBBBBBBB", "BWWWWWWB", "BWWWWWWB", "BWWWWWWB", "BBBBBBBB"}},
        {"inverted-mask", {"WWWWWWWW", "WBBBBBBW", "WBBBBBBW", "WBBBBBBW", "WWWWWWWW"}},
        // The second colour is the corner of the colour cube farthest from 0, 90, 255.
        {"regions", {"RRRRRRRR", "RddddddR", "RdyddddR", "RddddddR", "RRRRRRRR"}},
    };
    auto draw_rgba = [&](const std::vector<std::string> &rows) {
        std::vector<Rgba> frame;
        for (const std::string &row : rows)
            for (char c : row)
                frame.push_back(palette.at(c));
        return frame;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        Frei0rInstance instance(plugin_, 8, 5);
        instance.set(kReplacement, colour(0, 90 / 255.0, 1));
        instance.set(kMinimumRegion, 2 / 10240.0);
        instance.set(kOutput, c.output);
        EXPECT_EQ(instance.get_string(kOutput), c.output);
        const std::vector<Rgba> expected = draw_rgba(c.expected);
        EXPECT_EQ(instance.update(draw_rgba(input)), expected);
        EXPECT_EQ(instance.update_in_place(draw_rgba(input)), expected) << "in place";
    }
}

// Key colour 2 and the matte's settings, by index, after the editor module's seven.
constexpr int kMinimumIsland = 7, kIslandConnectivity = 8, kKey2 = 9, kRedTolerance2 = 10,
              kKey2On = 13, kEdgeOffset = 24, kFeather = 25, kEdgeMetric = 26;

// Two colours, 'a' and 'b', each in regions of 3 pixels, that meet in one region of 6: with a
// minimum region of 4 only their union is keyed. A second box equal to the first keys as one box.
TEST_F(Frei0rFilter, FurtherKeyColoursKeyTheUnionOfTheirBoxes) {
    const std::map<char, Rgba> palette{{'a', {10, 200, 30, 255}},
                                       {'b', {40, 60, 220, 255}},
                                       {'o', {250, 250, 250, 255}},
                                       {'R', {255, 0, 0, 255}}};
    auto frame = [&](const std::vector<std::string> &rows) {
        std::vector<Rgba> pixels;
        for (const std::string &row : rows)
            for (char c : row)
                pixels.push_back(palette.at(c));
        return pixels;
    };
    const std::vector<std::string> input{"aaabbbo", "ooooooo"};
    auto keyed = [&](bool second_box_on, f0r_param_color_t second_key) {
        Frei0rInstance instance(plugin_, 7, 2);
        instance.set(kKey, colour(10 / 255.0, 200 / 255.0, 30 / 255.0));
        for (int c = 0; c < 3; ++c) {
            instance.set(kRedTolerance + c, 0.0);
            instance.set(kRedTolerance2 + c, 0.0);
        }
        instance.set(kMinimumRegion, 4 / 10240.0);
        instance.set(kKey2, second_key);
        instance.set(kKey2On, second_box_on ? 1.0 : 0.0);
        return instance.update(frame(input));
    };
    const f0r_param_color_t b = colour(40 / 255.0, 60 / 255.0, 220 / 255.0);
    EXPECT_EQ(keyed(false, b), frame(input)) << "3 pixels of either colour alone are too few";
    EXPECT_EQ(keyed(true, b), frame({"RRRRRRo", "ooooooo"}));
    EXPECT_EQ(keyed(true, colour(10 / 255.0, 200 / 255.0, 30 / 255.0)), frame(input))
        << "a box twice is one box";
}

TEST_F(Frei0rFilter, FurtherParametersReadBackAsSetAndUnknownChoicesChangeNothing) {
    Frei0rInstance instance(plugin_, 4, 4);
    EXPECT_EQ(instance.get_double(kMinimumIsland), 0.0) << "off by default";
    EXPECT_EQ(instance.get_double(kEdgeOffset), 0.5) << "no offset";
    EXPECT_EQ(instance.get_double(kFeather), 0.0);
    EXPECT_EQ(instance.get_double(kKey2On), 0.0);
    EXPECT_EQ(instance.get_string(kIslandConnectivity), "8");
    EXPECT_EQ(instance.get_string(kEdgeMetric), "chessboard");
    instance.set(kMinimumIsland, 100 / 10240.0);
    instance.set(kEdgeOffset, 0.25); // -25 pixels
    instance.set(kFeather, 0.04);    // 4 pixels
    instance.set(kKey2On, 0.7);
    instance.set(kIslandConnectivity, "4");
    instance.set(kEdgeMetric, "city-block");
    instance.set(kEdgeMetric, "euclidean");
    EXPECT_DOUBLE_EQ(instance.get_double(kMinimumIsland), 100 / 10240.0);
    EXPECT_DOUBLE_EQ(instance.get_double(kEdgeOffset), 0.25);
    EXPECT_DOUBLE_EQ(instance.get_double(kFeather), 0.04);
    EXPECT_EQ(instance.get_double(kKey2On), 1.0);
    EXPECT_EQ(instance.get_string(kIslandConnectivity), "4");
    EXPECT_EQ(instance.get_string(kEdgeMetric), "city-block");
}

// The soft key's parameters start at the hard key (box distance, no softness, no spill removal)
// and map to their ranges: softness and limits in levels, shadow and spill in percent.
TEST_F(Frei0rFilter, SoftKeyParametersStartAtTheHardKeyAndReadBackAsSet) {
    constexpr int kDistance = 27, kSoftness = 28, kInner = 29, kOuter4 = 36, kShadow = 37,
                  kSpill = 38, kMatrix = 39;
    Frei0rInstance instance(plugin_, 4, 4);
    EXPECT_EQ(instance.get_string(kDistance), "box");
    EXPECT_EQ(instance.get_double(kSoftness), 0.0);
    EXPECT_DOUBLE_EQ(instance.get_double(kInner), 24 / 255.0);
    EXPECT_DOUBLE_EQ(instance.get_double(kOuter4), 48 / 255.0);
    EXPECT_DOUBLE_EQ(instance.get_double(kShadow), 0.5);
    EXPECT_EQ(instance.get_double(kSpill), 0.0);
    EXPECT_EQ(instance.get_string(kMatrix), "bt709");
    instance.set(kDistance, "chroma");
    instance.set(kDistance, "Chroma");
    instance.set(kMatrix, "bt601");
    instance.set(kMatrix, "bt2020");
    instance.set(kSoftness, 0.1); // 25.5 rounds up
    instance.set(kOuter4, 1.5);   // clamped
    instance.set(kShadow, 0.333); // 33
    instance.set(kSpill, 0.0049); // 0
    EXPECT_EQ(instance.get_string(kDistance), "chroma");
    EXPECT_EQ(instance.get_string(kMatrix), "bt601");
    EXPECT_DOUBLE_EQ(instance.get_double(kSoftness), 26 / 255.0);
    EXPECT_EQ(instance.get_double(kOuter4), 1.0);
    EXPECT_DOUBLE_EQ(instance.get_double(kShadow), 0.33);
    EXPECT_EQ(instance.get_double(kSpill), 0.0);
}

TEST_F(Frei0rFilter, UnknownOutputNamesChangeNothing) {
    Frei0rInstance instance(plugin_, 4, 4);
    instance.set(kOutput, "regions");
    for (const char *name : {"Mask", "", "transparent "})
        instance.set(kOutput, name);
    EXPECT_EQ(instance.get_string(kOutput), "regions");
}

// Hosts such as MLT run several instances at once on several threads; each must key as if alone,
// whatever the sizes and settings of the others. Two of the sizes take the plain pass.
TEST_F(Frei0rFilter, InstancesOnManyThreadsKeyAsEachAlone) {
    struct Job {
        int w, h;
        double minimum_region;
        const char *output;
    };
    const std::vector<Job> jobs{
        {kSceneW, kSceneH, 0.002, "paint"}, {200, 120, 0.0001, "transparent"},
        {7, 30, 0.0005, "regions"},         {1, 40, 0.001, "mask"},
        {128, 3, 0.0003, "paint"},          {33, 64, 0.0, "inverted-mask"}};
    using Frames = std::vector<std::vector<Rgba>>;
    std::vector<Frames> inputs(jobs.size()), alone(jobs.size()), together(jobs.size());
    unsigned seed = 0;
    for (size_t j = 0; j < jobs.size(); ++j)
        for (int k = 0; k < 8; ++k)
            inputs[j].push_back(
                opaque(k % 2 ? scene_frame(k, jobs[j].w, jobs[j].h)
                             : frame_near_key(Settings(), jobs[j].w, jobs[j].h, ++seed)));
    auto run = [&](size_t j, Frames &results) {
        Frei0rInstance instance(plugin_, jobs[j].w, jobs[j].h);
        instance.set(kMinimumRegion, jobs[j].minimum_region);
        instance.set(kOutput, jobs[j].output);
        results.clear();
        for (const std::vector<Rgba> &input : inputs[j])
            results.push_back(instance.update(input));
    };
    for (size_t j = 0; j < jobs.size(); ++j)
        run(j, alone[j]);
    std::vector<std::thread> threads;
    for (size_t j = 0; j < jobs.size(); ++j)
        threads.emplace_back([&, j] {
            for (int round = 0; round < 4; ++round)
                run(j, together[j]);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (size_t j = 0; j < jobs.size(); ++j)
        EXPECT_TRUE(together[j] == alone[j])
            << jobs[j].w << "x" << jobs[j].h << " " << jobs[j].output;
}

// Hosts may be writing media to standard output (ffmpeg ... -f nut -).
TEST_F(Frei0rFilter, WritesNothingToStandardOutput) {
    const std::string written = capture_stdout([&] {
        for (const auto &size : {std::make_pair(kSceneW, kSceneH), std::make_pair(1, 40)}) {
            Frei0rInstance instance(plugin_, size.first, size.second);
            instance.set(kOutput, "regions");
            instance.update(opaque(scene_frame(1, size.first, size.second)));
        }
    });
    EXPECT_EQ(written, "");
}

TEST_F(Frei0rFilter, FramesOfNoPixelsAndSizesBeyondTheEngine) {
    for (const auto &size : {std::make_pair(0, 10), std::make_pair(10, 0)}) {
        Frei0rInstance instance(plugin_, size.first, size.second);
        ASSERT_TRUE(instance.valid());
        instance.update({});
    }
    EXPECT_EQ(plugin_.construct(65536, 65536), nullptr) << "more pixels than the engine counts";
}

// Every parameter's value as text, read as its type says.
std::string parameters_of(const Frei0rPlugin &plugin, f0r_instance_t instance) {
    std::ostringstream text;
    for (int i = 0; i <= kOutput; ++i) {
        f0r_param_info_t info{};
        plugin.get_param_info(&info, i);
        if (info.type == F0R_PARAM_COLOR) {
            f0r_param_color_t value{-1, -1, -1};
            plugin.get_param_value(instance, &value, i);
            text << value.r << "," << value.g << "," << value.b << " ";
        } else if (info.type == F0R_PARAM_DOUBLE) {
            double value = -1;
            plugin.get_param_value(instance, &value, i);
            text << value << " ";
        } else {
            const char *value = nullptr;
            plugin.get_param_value(instance, &value, i);
            text << (value == nullptr ? "(null)" : value) << " ";
        }
    }
    return text.str();
}

// Null pointers a host may hand over (a frame not decoded, a value not given, an instance it could
// not make) change nothing: no crash, no output pixel written, no parameter changed. Each case
// runs in a child process of its own, so that a crash fails only its case.
TEST_F(Frei0rFilter, NullPointersChangeNothing) {
    constexpr int w = 12, h = 6;
    const std::vector<Rgba> in = opaque(std::vector<PIXEL>(w * h, rgb(115, 115, 115)));
    const std::vector<Rgba> untouched(in.size(), Rgba{1, 2, 3, 4});
    struct Case {
        const char *what;
        // The call with its null pointer; true when everything it could have touched is as it
        // was.
        bool (*call)(const Frei0rPlugin &, f0r_instance_t, const std::vector<Rgba> &in,
                     std::vector<Rgba> out);
    };
    const Case cases[] = {
        {"update without an input frame",
         [](const Frei0rPlugin &p, f0r_instance_t k, const std::vector<Rgba> &,
            std::vector<Rgba> out) {
             const std::vector<Rgba> before = out;
             p.update(k, 0, nullptr, reinterpret_cast<uint32_t *>(out.data()));
             return out == before;
         }},
        {"update without an output frame",
         [](const Frei0rPlugin &p, f0r_instance_t k, const std::vector<Rgba> &in,
            std::vector<Rgba>) {
             p.update(k, 0, reinterpret_cast<const uint32_t *>(in.data()), nullptr);
             return true;
         }},
        {"update without an instance",
         [](const Frei0rPlugin &p, f0r_instance_t, const std::vector<Rgba> &in,
            std::vector<Rgba> out) {
             const std::vector<Rgba> before = out;
             p.update(nullptr, 0, reinterpret_cast<const uint32_t *>(in.data()),
                      reinterpret_cast<uint32_t *>(out.data()));
             return out == before;
         }},
        {"set without a value",
         [](const Frei0rPlugin &p, f0r_instance_t k, const std::vector<Rgba> &, std::vector<Rgba>) {
             const std::string before = parameters_of(p, k);
             for (int i = 0; i <= kOutput; ++i)
                 p.set_param_value(k, nullptr, i);
             return parameters_of(p, k) == before;
         }},
        {"set without an instance",
         [](const Frei0rPlugin &p, f0r_instance_t, const std::vector<Rgba> &, std::vector<Rgba>) {
             double value = 0.5;
             p.set_param_value(nullptr, &value, kMinimumRegion);
             return true;
         }},
        {"get without a place for the value",
         [](const Frei0rPlugin &p, f0r_instance_t k, const std::vector<Rgba> &, std::vector<Rgba>) {
             for (int i = 0; i <= kOutput; ++i)
                 p.get_param_value(k, nullptr, i);
             return true;
         }},
        {"get without an instance",
         [](const Frei0rPlugin &p, f0r_instance_t, const std::vector<Rgba> &, std::vector<Rgba>) {
             double value = -1;
             p.get_param_value(nullptr, &value, kMinimumRegion);
             return value == -1;
         }},
        {"parameter info without a place for it",
         [](const Frei0rPlugin &p, f0r_instance_t, const std::vector<Rgba> &, std::vector<Rgba>) {
             for (int i = 0; i <= kOutput; ++i)
                 p.get_param_info(nullptr, i);
             return true;
         }},
    };
    for (const Case &c : cases) {
        f0r_instance_t instance = plugin_.construct(w, h);
        ASSERT_NE(instance, nullptr);
        EXPECT_EXIT(std::_Exit(c.call(plugin_, instance, in, untouched) ? 0 : 1),
                    testing::ExitedWithCode(0), "")
            << c.what;
        plugin_.destruct(instance);
    }
}

} // namespace
