// The matte's steps on small drawn frames: '#' a pixel of K, '.' any other; after the islands, 'o'
// a pixel that joined K as an island. Amounts of a feathered edge are compared as numbers.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keying/matte.h"

namespace {

struct Drawn {
    int w = 0, h = 0;
    std::vector<unsigned char> amount;
};

Drawn parse(const std::vector<std::string> &rows) {
    Drawn d;
    d.h = int(rows.size());
    d.w = int(rows.at(0).size());
    for (const std::string &row : rows)
        for (const char c : row)
            d.amount.push_back(c == '.' ? 0 : 255);
    return d;
}

std::vector<std::string> draw(const Drawn &d, const std::vector<unsigned char> &absorbed) {
    std::vector<std::string> rows;
    for (int y = 0; y < d.h; ++y) {
        std::string row;
        for (int x = 0; x < d.w; ++x) {
            const size_t i = size_t(y) * size_t(d.w) + size_t(x);
            row += absorbed[i] ? 'o' : d.amount[i] == 255 ? '#' : d.amount[i] == 0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// The frame after refine_matte, drawn.
std::vector<std::string> refined(const std::vector<std::string> &rows,
                                 const MATTE_SETTINGS &settings, Drawn *out = nullptr) {
    Drawn d = parse(rows);
    MATTE_STORAGE storage;
    EXPECT_TRUE(take_matte_storage(&storage, d.w, d.h));
    std::vector<unsigned char> absorbed(d.amount.size(), 7);
    refine_matte(&settings, d.w, d.h, d.amount.data(), absorbed.data(), &storage);
    free_matte_storage(&storage);
    if (out) *out = d;
    return draw(d, absorbed);
}

MATTE_SETTINGS islands(int minimum, int connectivity) {
    MATTE_SETTINGS s;
    s.minimum_island = minimum;
    s.island_connectivity = connectivity;
    return s;
}

MATTE_SETTINGS offset(int r, MATTE_METRIC metric) {
    MATTE_SETTINGS s;
    s.edge_offset = r;
    s.metric = metric;
    return s;
}

struct Case {
    const char *name;
    MATTE_SETTINGS settings;
    std::vector<std::string> before, after;
};

TEST(Matte, IslandsJoinTheKeyBelowTheirMinimumAndEdgesMoveByTheirOffset) {
    const std::vector<Case> cases = {
        {"an island of T - 1 pixels joins, one of T stays",
         islands(3, 8),
         {"######", "#..###", "####..", "#####."},
         {"######", "#oo###", "####..", "#####."}},
        {"two specks touching on a corner are one island of 2 under 8",
         islands(3, 8),
         {"#####", "#.###", "##.##", "#####"},
         {"#####", "#o###", "##o##", "#####"}},
        {"the same specks are two islands of 1 under 4",
         islands(2, 4),
         {"#####", "#.###", "##.##", "#####"},
         {"#####", "#o###", "##o##", "#####"}},
        {"so under 8 an island of 2 stays",
         islands(2, 8),
         {"#####", "#.###", "##.##", "#####"},
         {"#####", "#.###", "##.##", "#####"}},
        {"an island at the frame's edge is an island",
         islands(3, 8),
         {"..####", "######", "######"},
         {"oo####", "######", "######"}},
        {"a key region inside an island inside a key region",
         islands(9, 4),
         {"#######", "#.....#", "#.###.#", "#.....#", "#######"},
         {"#######", "#.....#", "#.###.#", "#.....#", "#######"}},
        {"the same island, below a minimum it no longer reaches",
         islands(13, 4),
         {"#######", "#.....#", "#.###.#", "#.....#", "#######"},
         {"#######", "#ooooo#", "#o###o#", "#ooooo#", "#######"}},
        {"no islands: the frame as it was", islands(0, 8), {"#.", ".#"}, {"#.", ".#"}},
        {"a speck on the corners of two large patches joins K alone under 4, not them with it",
         islands(3, 4),
         {"#######", "###.###", "...#...", "...#..."},
         {"#######", "###o###", "...#...", "...#..."}},
        {"under 8 the speck joins the patches into one, which stays",
         islands(3, 8),
         {"#######", "###.###", "...#...", "...#..."},
         {"#######", "###.###", "...#...", "...#..."}},
        {"rows repeating the one above count toward their islands",
         islands(3, 8),
         {"#.##.#", "#.##.#", "#.##.#", "#.####"},
         {"#.##.#", "#.##.#", "#.##.#", "#.####"}},
        {"an island of repeated rows joins K whole",
         islands(5, 8),
         {"#.##", "#.##", "#.##", "#.##"},
         {"#o##", "#o##", "#o##", "#o##"}},
        {"a repeated row keeps the corner contact of the row it repeats, under 8",
         islands(3, 8),
         {".####", "#.###", "#.###"},
         {".####", "#.###", "#.###"}},
        {"and under 4 the corner speck is alone",
         islands(2, 4),
         {".####", "#.###", "#.###"},
         {"o####", "#.###", "#.###"}},
        {"rows alike in their first 64 pixels but not beyond are not repeats",
         islands(2, 4),
         {"#." + std::string(68, '#'), "#." + std::string(64, '#') + ".###",
          "#." + std::string(68, '#')},
         {"#." + std::string(68, '#'), "#." + std::string(64, '#') + "o###",
          "#." + std::string(68, '#')}},
        {"growing by 1, chessboard, nothing beyond the frame",
         offset(1, MATTE_CHESSBOARD),
         {"#....", ".....", "....."},
         {"##...", "##...", "....."}},
        {"growing by 2, city block",
         offset(2, MATTE_CITY_BLOCK),
         {"......", "..#...", "......", "......"},
         {".###..", "#####.", ".###..", "..#..."}},
        {"shrinking by 1: the frame's outside counts as keyed",
         offset(-1, MATTE_CHESSBOARD),
         {"####", "####", "###.", "####"},
         {"####", "##..", "##..", "##.."}},
        {"shrinking by 2, city block, at the frame's edge",
         offset(-2, MATTE_CITY_BLOCK),
         {"#####", "#####", "#####", "####."},
         {"#####", "####.", "###..", "##..."}},
        {"shrinking by 2, chessboard, at the frame's edge",
         offset(-2, MATTE_CHESSBOARD),
         {"#####", "#####", "#####", "####."},
         {"#####", "##...", "##...", "##..."}},
        {"a frame of K only shrinks to itself",
         offset(-2, MATTE_CHESSBOARD),
         {"###", "###"},
         {"###", "###"}},
        {"growing a frame without K adds nothing",
         offset(3, MATTE_CITY_BLOCK),
         {"...", "..."},
         {"...", "..."}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refined(c.before, c.settings), c.after) << c.name;
}

TEST(Matte, FeatheredAmountsFollowTheSignedDistanceToTheEdge) {
    struct Feather {
        int f;
        MATTE_METRIC metric;
        std::vector<int> amounts; // of the row ".....#####" (left to right), under a row of '.'
    };
    // Row 1 of the frame {"..........", ".....#####"}: K is its right half.
    for (const Feather &c : std::vector<Feather>{
             {0, MATTE_CHESSBOARD, {0, 0, 0, 0, 0, 255, 255, 255, 255, 255}},
             {1, MATTE_CHESSBOARD, {0, 0, 0, 0, 0, 255, 255, 255, 255, 255}},
             // s -3..-1: (255 (s + 3) + 3) / 6 = 0, 43, 85; s 1..3: 170, 213, 255.
             {3, MATTE_CITY_BLOCK, {0, 0, 0, 43, 85, 170, 170, 170, 170, 170}},
         }) {
        MATTE_SETTINGS s;
        s.feather = c.f;
        s.metric = c.metric;
        Drawn d;
        refined({"..........", ".....#####"}, s, &d);
        const std::vector<int> row(d.amount.begin() + 10, d.amount.end());
        EXPECT_EQ(row, c.amounts) << "feather " << c.f;
    }
    // Deeper inside, the amounts climb to 255: a 7 x 7 block of K in a frame of 9 x 9.
    MATTE_SETTINGS s;
    s.feather = 3;
    s.metric = MATTE_CHESSBOARD;
    std::vector<std::string> frame(9, ".........");
    for (int y = 1; y < 8; ++y)
        frame[size_t(y)] = ".#######.";
    Drawn d;
    refined(frame, s, &d);
    const std::vector<int> middle_row(d.amount.begin() + 36, d.amount.begin() + 45);
    EXPECT_EQ(middle_row, (std::vector<int>{85, 170, 213, 255, 255, 255, 213, 170, 85}));
    EXPECT_EQ(int(d.amount[0]), 85) << "one step from K's corner, diagonally";
}

// Distances below 255 are worked in bytes, longer ones in 16 bits: a row of 600 pixels whose right
// half is K, with offsets and feathers on either side of that line, in both metrics.
TEST(Matte, LongDistancesAgreeWithShortOnes) {
    struct Long {
        int offset, feather;
        MATTE_METRIC metric;
    };
    const int w = 600, half = 300;
    for (const Long &c : std::vector<Long>{{200, 0, MATTE_CHESSBOARD},
                                           {280, 0, MATTE_CITY_BLOCK},
                                           {-250, 0, MATTE_CHESSBOARD},
                                           {-260, 0, MATTE_CITY_BLOCK},
                                           {0, 200, MATTE_CHESSBOARD},
                                           {0, 290, MATTE_CITY_BLOCK},
                                           {-30, 240, MATTE_CHESSBOARD},
                                           {40, 270, MATTE_CITY_BLOCK}}) {
        MATTE_SETTINGS s;
        s.edge_offset = c.offset;
        s.feather = c.feather;
        s.metric = c.metric;
        Drawn d;
        refined({std::string(half, '.') + std::string(w - half, '#')}, s, &d);
        // The edge after the offset: K from x = edge on; the frame's right end counts as keyed.
        const int edge = half - c.offset;
        std::vector<int> want(w);
        for (int x = 0; x < w; ++x) {
            const int inside = x >= edge;
            if (c.feather == 0) {
                want[size_t(x)] = inside ? 255 : 0;
                continue;
            }
            const int f = c.feather;
            const int distance = inside ? x - edge + 1 : edge - x;
            const int signed_distance = std::min(distance, f) * (inside ? 1 : -1);
            want[size_t(x)] = std::clamp((255 * (signed_distance + f) + f) / (2 * f), 0, 255);
        }
        EXPECT_EQ(std::vector<int>(d.amount.begin(), d.amount.end()), want)
            << "offset " << c.offset << ", feather " << c.feather << ", metric " << c.metric;
    }
}

} // namespace
