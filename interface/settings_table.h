// The filter's settings, each written once: a row for every track bar (text, default, minimum,
// maximum) and every check box (text, default), in the order the editor shows them, and a name for
// each row's index. The filter table, the engine's settings snapshot, the colour pick, the frei0r
// filter and the tests all take their settings from here. Texts are Shift-JIS byte strings, as the
// editor shows them; each is spelt out beside its bytes. Each row also has an English name, one
// word in kebab-case that can be typed anywhere, and a one-line meaning, for the stand-in editor to
// show beside the text; the editor's own table carries neither.
#ifndef ORMELT_INTERFACE_SETTINGS_TABLE_H
#define ORMELT_INTERFACE_SETTINGS_TABLE_H

#include <array>
#include <cstddef>
#include <iterator>

// Indices into FILTER::track.
enum TRACK_INDEX {
    TRACK_BG_R, // bg_r..: the background colour that is keyed, 0 to 255 per channel
    TRACK_BG_G,
    TRACK_BG_B,
    TRACK_DIFF_R, // diff_r..: colour difference width, how far a channel may lie from bg_r..
    TRACK_DIFF_G,
    TRACK_DIFF_B,
    TRACK_REPL_R, // repl_r..: colour of the keyed regions
    TRACK_REPL_G,
    TRACK_REPL_B,
    TRACK_RANGE_THRESHOLD, // smallest region that is keyed, in pixels
};

// Indices into FILTER::check.
enum CHECK_INDEX {
    CHECK_BINARY_DISPLAY, // show the black and white mask instead of the keyed frame
    CHECK_BINARY_INVERT,  // with the mask: keyed regions white, the rest black
};

struct TRACK_ROW {
    TRACK_INDEX index;
    const char *name;
    int default_value;
    int minimum;
    int maximum;
    const char *english;
    const char *meaning;
};

struct CHECK_ROW {
    CHECK_INDEX index;
    const char *name;
    int default_value;
    const char *english;
    const char *meaning;
};

// Laid out by hand as a table. A text's bytes stop where a letter that could be a hex digit
// follows.
// clang-format off
inline constexpr TRACK_ROW track_rows[] = {
    // index                text                               default  min    max
    //                      English name         meaning
    {TRACK_BG_R,            "\x94\x77\x8C\x69\x90\x46" "R",      115,   0,   255, // 背景色R
                            "red-key",           "red of the key colour, the background that is keyed out"},
    {TRACK_BG_G,            "\x94\x77\x8C\x69\x90\x46" "G",      115,   0,   255, // 背景色G
                            "green-key",         "green of the key colour, the background that is keyed out"},
    {TRACK_BG_B,            "\x94\x77\x8C\x69\x90\x46" "B",      115,   0,   255, // 背景色B
                            "blue-key",          "blue of the key colour, the background that is keyed out"},
    {TRACK_DIFF_R,          "\x90\x46\x8D\xB7\x95\x9D" "R",       30,   0,   255, // 色差幅R
                            "red-tolerance",     "how far a pixel's red may lie from the key colour's and still be keyed"},
    {TRACK_DIFF_G,          "\x90\x46\x8D\xB7\x95\x9D" "G",       30,   0,   255, // 色差幅G
                            "green-tolerance",   "how far a pixel's green may lie from the key colour's and still be keyed"},
    {TRACK_DIFF_B,          "\x90\x46\x8D\xB7\x95\x9D" "B",       30,   0,   255, // 色差幅B
                            "blue-tolerance",    "how far a pixel's blue may lie from the key colour's and still be keyed"},
    {TRACK_REPL_R,          "\x92\x75\x8A\xB7\x90\x46" "R",      255,   0,   255, // 置換色R
                            "replacement-red",   "red of the colour the keyed regions are painted in"},
    {TRACK_REPL_G,          "\x92\x75\x8A\xB7\x90\x46" "G",        0,   0,   255, // 置換色G
                            "replacement-green", "green of the colour the keyed regions are painted in"},
    {TRACK_REPL_B,          "\x92\x75\x8A\xB7\x90\x46" "B",        0,   0,   255, // 置換色B
                            "replacement-blue",  "blue of the colour the keyed regions are painted in"},
    {TRACK_RANGE_THRESHOLD, "\x94\xCD\x88\xCD\xE8\x87\x92\x6C",    20,   0, 10240, // 範囲閾値
                            "minimum-region",    "smallest region of key colour, in pixels, that is keyed; smaller ones stay"},
};

inline constexpr CHECK_ROW check_rows[] = {
    // index                text                           default
    //                      English name         meaning
    {CHECK_BINARY_DISPLAY,  "2\x92\x6C\x95\x5C\x8E\xA6",         0, // 2値表示
                            "show-mask",         "show the black and white mask instead of the keyed frame"},
    {CHECK_BINARY_INVERT,   "2\x92\x6C\x94\xBD\x93\x5D",         0, // 2値反転
                            "invert-mask",       "with the mask shown: keyed regions white on black"},
};
// clang-format on

constexpr int kTrackCount = int(std::size(track_rows));
constexpr int kCheckCount = int(std::size(check_rows));

// One field of every row, in row order: the arrays the filter table hands the editor.
template <typename Row, std::size_t N, typename Field>
constexpr std::array<Field, N> settings_column(const Row (&rows)[N], Field Row::*field) {
    std::array<Field, N> values{};
    for (std::size_t i = 0; i < N; ++i)
        values[i] = rows[i].*field;
    return values;
}

// Row i names index i, so that an index and its row cannot drift apart.
template <typename Row, std::size_t N> constexpr bool rows_in_index_order(const Row (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (std::size_t(rows[i].index) != i) return false;
    return true;
}
static_assert(rows_in_index_order(track_rows), "track rows out of index order");
static_assert(rows_in_index_order(check_rows), "check rows out of index order");

#endif
