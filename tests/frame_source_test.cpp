// Frames of an input by their number, in any order: image sequences and videos.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/host_error.h"
#include "host/media/frame_source.h"
#include "tests/support/host_process.h"
#include "tests/support/pixel_frames.h"

namespace {

TEST(FrameSource, GoesBackAndForthAndCountsFrames) {
    ScratchFolder folder;
    for (int k = 0; k < 3; ++k)
        write_ppm(folder.path("f_" + std::to_string(k) + ".ppm"), 1, 1, {rgb(k, 0, 0)});
    FrameSource source(folder.path("f_%d.ppm"));
    EXPECT_EQ(source.frame_count(), 3);
    for (int k : {2, 0, 1, 1, 0, 2})
        EXPECT_EQ(source.frame(k).rgb[0], k);
    EXPECT_THROW(source.frame(3), HostError);
    EXPECT_THROW(source.frame(-1), HostError);
}

// Frames asked for out of order, from a fresh reader, are the frames read in order: whether the
// reader seeks to a key frame, jumps to an image or starts again. Videos whose packets count their
// frames are counted without decoding.
TEST(FrameSource, FramesOutOfOrderEqualTheFramesInOrder) {
    ScratchFolder folder;
    for (int k = 0; k < 30; ++k)
        write_ppm(folder.path("f_" + std::to_string(k) + ".ppm"), 48, 32,
                  std::vector<PIXEL>(48 * 32, rgb(k * 8, 255 - k * 8, k % 3 * 100)));
    const std::vector<std::string> lavfi = {
        "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-frames:v", "30"};
    const struct {
        const char *name;
        std::vector<std::string> encoding;
        bool counted_without_decoding;
    } inputs[] = {
        {"f_%d.ppm", {}, true},
        {"ffv1.mkv", {"-c:v", "ffv1"}, true},
        {"short_gops.mp4", {"-c:v", "libx264", "-g", "7", "-bf", "2", "-pix_fmt", "yuv420p"}, true},
        {"open_gops.mkv",
         {"-c:v", "libx264", "-g", "9", "-bf", "3", "-x264-params", "open-gop=1", "-pix_fmt",
          "yuv420p"},
         true},
        {"uneven.mkv",
         {"-vf", "select='lt(mod(n\\,5)\\,2)'", "-fps_mode", "vfr", "-c:v", "libx264", "-g", "5"},
         true},
        {"mpeg2.ts", {"-c:v", "mpeg2video", "-g", "6", "-bf", "2"}, false},
    };
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.name);
        if (!input.encoding.empty()) {
            std::vector<std::string> args = lavfi;
            args.insert(args.end(), input.encoding.begin(), input.encoding.end());
            args.push_back(input.name);
            run_tool("ffmpeg", args, folder.path());
        }
        const std::string path = folder.path(input.name);
        FrameSource in_order(path);
        EXPECT_EQ(in_order.frame_count_known(), input.counted_without_decoding);
        in_order.count_frames();
        ASSERT_EQ(in_order.frame_count(), 30);
        std::vector<std::vector<uint8_t>> frames;
        for (int k = 0; k < 30; ++k)
            frames.push_back(in_order.frame(k).rgb);

        FrameSource source(path);
        source.count_frames();
        for (int k : {29, 3, 17, 0, 25, 24, 8, 29, 1, 14, 13, 12, 28, 27})
            EXPECT_TRUE(source.frame(k).rgb == frames[size_t(k)]) << "frame " << k;
    }
}

} // namespace
