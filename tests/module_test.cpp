// The built module, loaded by file name and driven only through its table, as the editor drives it.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/editor/stdout_capture.h"
#include "tests/support/engine_driver.h"
#include "tests/support/loaded_module.h"
#include "tests/support/pixel_frames.h"
#include "tests/support/reference_keyer.h"

namespace {

// Copies `count` C strings into std::string, so `count` must not exceed the array's length.
std::vector<std::string> texts(const char *const *strings, int count) {
    return std::vector<std::string>(strings, strings + count);
}

std::vector<int> values(const int *numbers, int count) {
    return std::vector<int>(numbers, numbers + count);
}

class Module : public testing::Test {
  protected:
    // ASSERT in SetUp ends the test before the body runs, printing the loader's error message.
    void SetUp() override {
        ASSERT_NE(module_.table(), nullptr) << module_.error();
        table_ = module_.table();
        // A FakeEditor built from the table; its settings are taken as the table's defaults for
        // key_frame calls.
        settings_ = FakeEditor(*table_).settings; // the table's defaults
    }
    // The module stays loaded across tests of one process; give its storage back after each.
    void TearDown() override {
        // Skipped when the table failed to load, since func_exit cannot be called through a null
        // table.
        if (table_ != nullptr) table_->func_exit(nullptr);
    }

    LoadedModule module_{ORMELT_MODULE_PATH};
    const FILTER_DLL *table_ = nullptr;
    Settings settings_;
};

TEST_F(Module, TableDescribesTheFilter) {
    EXPECT_EQ(module_.get_table()(), table_) << "every call returns the same table";
    EXPECT_EQ(table_->flag, 0x40040000);
    EXPECT_STREQ(table_->name, "Ormelt");
    // ASSERT, so that texts() and values() below never read past arrays of a different length.
    ASSERT_EQ(table_->track_n, 10);
    // Each "B" is split into its own literal because a \x escape consumes every following hex
    // digit, and 'B' is one. R and G are not hex digits, so they can stay joined.
    EXPECT_EQ(texts(table_->track_name, table_->track_n),
              (std::vector<std::string>{"\x94\x77\x8C\x69\x90\x46R", "\x94\x77\x8C\x69\x90\x46G",
                                        "\x94\x77\x8C\x69\x90\x46"
                                        "B",
                                        "\x90\x46\x8D\xB7\x95\x9DR", "\x90\x46\x8D\xB7\x95\x9DG",
                                        "\x90\x46\x8D\xB7\x95\x9D"
                                        "B",
                                        "\x92\x75\x8A\xB7\x90\x46R", "\x92\x75\x8A\xB7\x90\x46G",
                                        "\x92\x75\x8A\xB7\x90\x46"
                                        "B",
                                        "\x94\xCD\x88\xCD\xE8\x87\x92\x6C"}));
    EXPECT_EQ(values(table_->track_default, table_->track_n),
              (std::vector<int>{115, 115, 115, 30, 30, 30, 255, 0, 0, 20}));
    // The later track arrays are read only once this pointer is known to be non-null.
    ASSERT_NE(table_->track_s, nullptr);
    EXPECT_EQ(values(table_->track_s, table_->track_n), std::vector<int>(10, 0));
    EXPECT_EQ(values(table_->track_e, table_->track_n),
              (std::vector<int>{255, 255, 255, 255, 255, 255, 255, 255, 255, 10240}));
    ASSERT_EQ(table_->check_n, 2);
    EXPECT_EQ(texts(table_->check_name, table_->check_n),
              (std::vector<std::string>{"2\x92\x6C\x95\x5C\x8E\xA6", "2\x92\x6C\x94\xBD\x93\x5D"}));
    ASSERT_NE(table_->check_default, nullptr);
    EXPECT_EQ(values(table_->check_default, table_->check_n), (std::vector<int>{0, 0}));
    EXPECT_NE(table_->func_proc, nullptr);
    EXPECT_NE(table_->func_exit, nullptr);
    EXPECT_NE(table_->func_WndProc, nullptr);
    EXPECT_EQ(table_->func_init, nullptr);
    EXPECT_EQ(table_->func_update, nullptr);
    ASSERT_NE(table_->information, nullptr);
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(std::string(table_->information).rfind("Ormelt version ", 0), 0u)
        << table_->information;
    for (void *field : table_->reserved)
        EXPECT_EQ(field, nullptr);
}

TEST_F(Module, KeysAFrameWithTheDefaults) {
    const PIXEL back = rgb(100, 130, 140), object = rgb(200, 40, 40), red = rgb(255, 0, 0);
    // A 24-pixel background area and a 3-pixel island of background inside the object.
    const auto palette = [&](char c) { return c == 'b' ? back : c == 'r' ? red : object; };
    // The two top rows form a 24-pixel area of background. The three 'b' pixels in row 3 form an
    // island of 3. In the expected output only the 24 pixels turn red, and the island keeps its
    // colour.
    const std::vector<std::string> input = {"bbbbbbbbbbbb", "bbbbbbbbbbbb", "oooooooooooo",
                                            "oooobbbooooo", "oooooooooooo"};
    const std::vector<std::string> keyed = {"rrrrrrrrrrrr", "rrrrrrrrrrrr", "oooooooooooo",
                                            "oooobbbooooo", "oooooooooooo"};
    // A 12 by 5 frame in rows 64 apart. The trace lists the two areas at (0, 0) and (4, 3) with
    // sizes 24 and 3, matching the drawing.
    FrameResult r = key_frame(table_->func_proc, {12, 5, 64, 8}, draw(input, palette), settings_);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.pixels, draw(keyed, palette));
    EXPECT_EQ(r.trace, "000, 000 => 24\n004, 003 => 3\n\xE8\x87\x92\x6C\x93\xE0\n");
}

TEST_F(Module, ExitWithoutFramesAndFramesAfterExit) {
    EXPECT_EQ(table_->func_exit(nullptr), TRUE);
    EXPECT_EQ(table_->func_exit(nullptr), TRUE);
    // A flat frame of the default key colour: one area of 24 pixels, all of which come out 255, 0,
    // 0.
    const std::vector<PIXEL> flat(6 * 4, rgb(115, 115, 115));
    // Two rounds check that processing works after an exit and that exit can be repeated each
    // time.
    for (int round = 0; round < 2; ++round) {
        FrameResult r = key_frame(table_->func_proc, {6, 4, 6, 4}, flat, settings_);
        EXPECT_EQ(r.pixels, std::vector<PIXEL>(24, rgb(255, 0, 0)));
        EXPECT_EQ(table_->func_exit(nullptr), TRUE);
        EXPECT_EQ(table_->func_exit(nullptr), TRUE) << "a second exit frees nothing twice";
    }
    // After an exit, a larger frame takes fresh storage.
    const std::vector<PIXEL> larger(30 * 20, rgb(115, 115, 115));
    FrameResult r = key_frame(table_->func_proc, {30, 20, 64, 20}, larger, settings_);
    EXPECT_EQ(r.pixels, std::vector<PIXEL>(600, rgb(255, 0, 0)));
}

TEST_F(Module, PickReadsTheCachedInputWithTheFramesStride) {
    // A frame 100 wide in rows 128 apart, 40 high: the cache is 128 by 40.
    key_frame(table_->func_proc, {100, 40, 128, 64}, std::vector<PIXEL>(100 * 40, rgb(1, 2, 3)),
              settings_);
    struct Case {
        int x, y, index;
    };
    // For (5, 2) the index is 2 * 128 + 5 = 261, which uses the stride of 128, not the width of
    // 100.
    for (const Case &c :
         {Case{5, 2, 261}, Case{16, 32, 32 * 128 + 16}, Case{99, 39, 39 * 128 + 99}}) {
        FakeEditor editor(*table_);
        // Every other cached pixel is 9, 9, 9, so reading with the wrong stride picks up 9s
        // instead of 10, 20, 30.
        editor.cache.assign(128 * 40, carried_yc(rgb(9, 9, 9)));
        editor.cache_w = 128;
        editor.cache_h = 40;
        editor.cache[size_t(c.index)] = carried_yc(rgb(10, 20, 30)); // stored blue first in a PIXEL
        BOOL picked = FALSE;
        const std::string trace = capture_stdout([&] {
            picked = table_->func_WndProc(nullptr, WM_FILTER_MAIN_MOUSE_DBLCLK, 0,
                                          click_at(c.x, c.y), nullptr, &editor.fp);
        });
        ASSERT_EQ(picked, TRUE);
        const auto &track = editor.settings.track;
        EXPECT_EQ((std::array<int, 3>{track[TRACK_BG_R], track[TRACK_BG_G], track[TRACK_BG_B]}),
                  (std::array<int, 3>{10, 20, 30}));
        // The tolerance stays at its default of 30: a pick only changes the background colour.
        EXPECT_EQ(track[TRACK_DIFF_R], 30) << "other settings are left alone";
        ASSERT_EQ(editor.cache_sizes.size(), 1u);
        EXPECT_EQ(editor.cache_sizes[0], (std::array<int, 4>{128, 40, 1, 0}));
        EXPECT_EQ(editor.window_updates, 1);
        EXPECT_EQ(trace, reference_pick_line(42, c.x, c.y, rgb(10, 20, 30), editor.cache.data()));
    }
}

TEST_F(Module, PickIsDeclinedWithNothingChanged) {
    struct Case {
        const char *why;
        bool frame_first;
        UINT message;
        bool active, has_image;
        int x, y; // where the double-click is
        bool reads_cache;
    };
    const std::vector<Case> cases = {
        {"no frame processed yet", false, WM_FILTER_MAIN_MOUSE_DBLCLK, true, true, 1, 1, false},
        {"another message", true, WM_FILTER_MAIN_MOUSE_DBLCLK + 1, true, true, 1, 1, false},
        {"filter switched off", true, WM_FILTER_MAIN_MOUSE_DBLCLK, false, true, 1, 1, false},
        {"x outside the frame", true, WM_FILTER_MAIN_MOUSE_DBLCLK, true, true, 10, 1, false},
        {"y outside the frame", true, WM_FILTER_MAIN_MOUSE_DBLCLK, true, true, 1, 6, false},
        {"far outside", true, WM_FILTER_MAIN_MOUSE_DBLCLK, true, true, 65535, 65535, false},
        {"no cached image", true, WM_FILTER_MAIN_MOUSE_DBLCLK, true, false, 1, 1, true},
    };
    for (const Case &c : cases) {
        // Each case starts after an exit, so "no frame processed yet" holds unless the case keys a
        // frame first.
        table_->func_exit(nullptr);
        if (c.frame_first)
            key_frame(table_->func_proc, {10, 6, 64, 6}, std::vector<PIXEL>(60, rgb(1, 2, 3)),
                      settings_);
        FakeEditor editor(*table_);
        editor.active = c.active;
        if (c.has_image) editor.cache.assign(64 * 6, carried_yc(rgb(7, 8, 9)));
        editor.cache_w = 64;
        editor.cache_h = 6;
        BOOL picked = FALSE;
        const std::string trace = capture_stdout([&] {
            picked = table_->func_WndProc(nullptr, c.message, 0, click_at(c.x, c.y), nullptr,
                                          &editor.fp);
        });
        EXPECT_EQ(picked, FALSE) << c.why;
        EXPECT_EQ(editor.settings.track[TRACK_BG_R], 115) << c.why;
        EXPECT_EQ(editor.window_updates, 0) << c.why;
        // Only the "no cached image" case reaches the cache. The other cases are declined before
        // any read.
        EXPECT_EQ(editor.cache_reads > 0, c.reads_cache) << c.why;
        // A declined pick prints nothing.
        EXPECT_EQ(trace, "") << c.why;
    }
}

} // namespace
