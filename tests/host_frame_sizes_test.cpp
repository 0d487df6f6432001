// ormelt-host run on image sequences whose frames change size: picks read the frame they name,
// wherever it lies, and memory follows what the frames need.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/editor/yc_convert.h"
#include "tests/support/host_process.h"
#include "tests/support/host_run_fixture.h"
#include "tests/support/pixel_frames.h"

namespace {

// The colour a pick reports: the pixel after the editor's conversion into YC and back.
std::string picked_text(PIXEL colour) {
    PIXEL_YC yc;
    rgb2yc(&yc, &colour, 1);
    yc2rgb(&colour, &yc, 1);
    return "(" + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " +
           std::to_string(colour.b) + ")";
}

// Rows a multiple of 64 apart in a cache as wide as the widest frame would reach far past the
// narrow last frame; each pick must read its own frame, checked against that frame's size.
TEST(HostFrameSizes, PicksReadTheFrameTheyNameWhateverTheSizesBefore) {
    ScratchFolder folder;
    const std::vector<std::pair<int, int>> sizes = {{16384, 16}, {16384, 2}, {2, 2049}};
    const std::vector<PIXEL> colours = {rgb(200, 40, 40), rgb(40, 200, 90), rgb(30, 60, 220)};
    for (size_t k = 0; k < sizes.size(); ++k)
        write_ppm(folder.path("f_" + std::to_string(k) + ".ppm"), sizes[k].first, sizes[k].second,
                  std::vector<PIXEL>(size_t(sizes[k].first) * size_t(sizes[k].second), colours[k]));
    const HostRun run =
        run_filter({"f_%d.ppm", "null:", "--pick", "1,1@1", "--pick", "1,2000@2"}, folder.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("frame:[1]  x:1  y:1  => " + picked_text(colours[1])), std::string::npos)
        << run.out.substr(0, 2000);
    EXPECT_NE(run.out.find("frame:[2]  x:1  y:2000  => " + picked_text(colours[2])),
              std::string::npos)
        << run.out.substr(0, 2000);

    const HostRun outside = run_filter({"f_%d.ppm", "null:", "--pick", "3,1@2"}, folder.path());
    EXPECT_EQ(outside.exit_code, 2);
    EXPECT_NE(outside.err.find("pick 3,1 is outside frame 2 (2x2049)"), std::string::npos)
        << outside.err;
}

// A wide frame then a tall one need 16384 pixels each, not 16384 x 16384.
TEST(HostFrameSizes, WideThenTallFramesKeepMemoryToWhatEachNeeds) {
    ScratchFolder folder;
    write_ppm(folder.path("f_0.ppm"), 16384, 1, std::vector<PIXEL>(16384, rgb(115, 115, 115)));
    write_ppm(folder.path("f_1.ppm"), 1, 16384, std::vector<PIXEL>(16384, rgb(115, 115, 115)));
    const HostRun run = run_filter({"f_%d.ppm", "null:"}, folder.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_LT(run.peak_memory_kb, 400 * 1024) << "peak resident size";
}

} // namespace
