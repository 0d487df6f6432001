/*
 * Tests fill_region on small label maps drawn as text. Each case parses its rows into a label
 * buffer and points an engine state's label map and seed ring at storage owned by the test. It
 * then runs the fill while capturing stdout, and compares the returned count, the redrawn labels,
 * the printed trace and the ring's final state. The cases cover single pixels, seeds at the end of
 * a row, U shapes, spans over several stretches, diagonal-only neighbours, regions left untouched,
 * a one-pixel column and undoing a fill by swapping the two labels.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/editor/stdout_capture.h"
#include "keying/engine_state.h"
#include "keying/region_fill.h"

namespace {

// Labels drawn as text: '.' LABEL_CLEAR, 'm' LABEL_MATCH, 'k' LABEL_KEYED.
std::vector<signed char> parse_labels(const std::vector<std::string> &rows) {
    // Rows are joined row after row, and any character other than 'm' or 'k' becomes LABEL_CLEAR.
    // draw_labels cuts the result back into chunks of w, so all rows must have the same width.
    std::vector<signed char> labels;
    for (const std::string &row : rows)
        for (char c : row)
            labels.push_back(c == 'm' ? LABEL_MATCH : c == 'k' ? LABEL_KEYED : LABEL_CLEAR);
    return labels;
}

std::vector<std::string> draw_labels(const std::vector<signed char> &labels, int w) {
    std::vector<std::string> rows;
    // Assumes the label count is a multiple of w: a 3x3 map gives 9 labels and so three rows of 3.
    for (size_t i = 0; i < labels.size(); i += size_t(w)) {
        std::string row;
        for (int x = 0; x < w; ++x) {
            signed char l = labels[i + size_t(x)];
            row += l == LABEL_MATCH ? 'm' : l == LABEL_KEYED ? 'k' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

struct FillCase {
    const char *name;
    std::vector<std::string> before;
    int x, y, new_label, old_label;
    int count;
    std::vector<std::string> after;
    std::vector<SEED> queued; // ring entries 1.. in the order written; empty: not checked
    std::string trace;
};

// Makes gtest print only the case name when it reports a parameter, instead of dumping the whole
// struct.
void PrintTo(const FillCase &c, std::ostream *os) {
    *os << c.name;
}

// Builds h rows of one pixel each, with the top `filled` rows set to 'm'; column(6, 5) gives five
// 'm' rows and then one '.'.
std::vector<std::string> column(int h, int filled) {
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y)
        rows.push_back(y < filled ? "m" : ".");
    return rows;
}

std::vector<FillCase> fill_cases() {
    return {
        {"one_pixel", {"m"}, 0, 0, LABEL_KEYED, LABEL_MATCH, 1, {"k"}, {}, ""},
        {"whole_frame_seeds_one_per_row",
         {"mmm", "mmm", "mmm"},
         1,
         1,
         LABEL_KEYED,
         LABEL_MATCH,
         9,
         {"kkk", "kkk", "kkk"},
         {{2, 0}, {2, 2}},
         ""},
        {"seed_at_right_end_expands_left",
         {"mmmmm"},
         4,
         0,
         LABEL_KEYED,
         LABEL_MATCH,
         5,
         {"kkkkk"},
         {},
         ""},
        {"u_shape_reaches_right_arm_from_below",
         {"m..m", "m..m", "mmmm"},
         0,
         0,
         LABEL_KEYED,
         LABEL_MATCH,
         8,
         {"k..k", "k..k", "kkkk"},
         {{0, 1}, {0, 2}, {3, 1}, {3, 0}},
         ""},
        {"span_over_several_stretches_queues_each_at_span_end",
         {"mmmmmmm..", "mm.m.mmmm"},
         0,
         0,
         LABEL_KEYED,
         LABEL_MATCH,
         14,
         {"kkkkkkk..", "kk.k.kkkk"},
         {{1, 1}, {3, 1}, {6, 1}},
         ""},
        {"seed_already_new_label_changes_nothing",
         {"km", "mm"},
         0,
         0,
         LABEL_KEYED,
         LABEL_MATCH,
         0,
         {"km", "mm"},
         {},
         ""},
        {"corner_touching_pixels_are_separate",
         {"m.", ".m"},
         0,
         0,
         LABEL_KEYED,
         LABEL_MATCH,
         1,
         {"k.", ".m"},
         {},
         ""},
        {"other_regions_untouched",
         {"mm.mm", "..m.."},
         4,
         0,
         LABEL_KEYED,
         LABEL_MATCH,
         2,
         {"mm.kk", "..m.."},
         {},
         ""},
        {"one_pixel_column_wraps_the_ring_once",
         column(6, 6),
         0,
         0,
         LABEL_KEYED,
         LABEL_MATCH,
         6,
         {"k", "k", "k", "k", "k", "k"},
         {},
         "fff\n"},
        {"shorter_region_in_a_column_does_not_wrap",
         column(6, 5),
         0,
         2,
         LABEL_KEYED,
         LABEL_MATCH,
         5,
         {"k", "k", "k", "k", "k", "."},
         {},
         ""},
        {"second_call_undoes_the_first",
         {"k..k", "k..k", "kkkk"},
         0,
         0,
         LABEL_CLEAR,
         LABEL_KEYED,
         8,
         {"....", "....", "...."},
         {},
         ""},
    };
}

using RegionFill = testing::TestWithParam<FillCase>;

TEST_P(RegionFill, RelabelsTheComponentAndCountsIt) {
    const FillCase &c = GetParam();
    std::vector<signed char> labels = parse_labels(c.before);
    // The fill works on an engine state's buffers; this one points them at the case's own.
    ENGINE_STATE engine;
    // Width comes from the first row and height from the row count.
    engine.last_w = int(c.before[0].size());
    engine.last_h = int(c.before.size());
    // Guard entries on both sides of the ring's w * h seeds show any write past its ends.
    const SEED guard{-99, -99};
    // Allocates w * h seeds plus one guard at each end; a 3x3 case gets 11 entries, with the seeds
    // in entries 1 to 9.
    std::vector<SEED> ring(size_t(engine.last_w * engine.last_h) + 2, guard);
    engine.label_map = labels.data();
    // Offsetting by one puts the guards at seed_ring[-1] and seed_ring[w * h].
    engine.seed_ring = ring.data() + 1;

    int count = 0;
    const std::string trace =
        capture_stdout([&] { count = fill_region(&engine, c.x, c.y, c.new_label, c.old_label); });

    EXPECT_EQ(count, c.count);
    EXPECT_EQ(draw_labels(labels, engine.last_w), c.after);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(engine.seed_head, engine.seed_tail) << "the fill ends with the ring empty";
    for (size_t i = 0; i < c.queued.size(); ++i) {
        // Compares against entries starting at 1, the first one written. For
        // whole_frame_seeds_one_per_row, entry 1 must hold {2, 0} and entry 2 must hold {2, 2}.
        EXPECT_EQ(engine.seed_ring[i + 1].x, c.queued[i].x) << "queued seed " << i;
        EXPECT_EQ(engine.seed_ring[i + 1].y, c.queued[i].y) << "queued seed " << i;
    }
    // Only the x of each guard is compared, which is enough to see that it was overwritten.
    EXPECT_EQ(ring.front().x, guard.x);
    EXPECT_EQ(ring.back().x, guard.x);
}

// Each instance is reported under its case name, so every name must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RegionFill, testing::ValuesIn(fill_cases()),
                         [](const testing::TestParamInfo<FillCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
