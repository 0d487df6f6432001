// ormelt-host on clips of every common pixel format, at odd and tiny sizes: with nothing keyed, the
// pixels the filter gets are those the ffmpeg program makes of the same clip with
// `-f rawvideo -pix_fmt rgb24`, in one copy of the filter and in workers; and FFV1 takes frames one
// pixel wide or high.
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_process.h"
#include "tests/support/host_run_fixture.h"

namespace {

// Nothing is keyed at the largest minimum region, in frames of fewer pixels than that.
const std::vector<std::string> kKeyOff = {"--track", "範囲閾値=10240"};

// Every frame of `file` as the ffmpeg program converts it to packed RGB.
std::string ffmpeg_rgb(const std::string &file, const std::string &folder) {
    run_tool("ffmpeg", {"-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", "rgb.raw"},
             folder);
    return read_file(folder + "/rgb.raw");
}

struct DecodedFormat {
    const char *format;
    const char *codec;  // ffv1 into .mkv, or rawvideo into .nut for formats FFV1 does not hold
    const char *colour; // how the clip says its colours are coded, "" for not at all
};

void PrintTo(const DecodedFormat &format, std::ostream *out) {
    *out << format.format << " " << format.codec << " " << format.colour;
}

class HostPixelFormats : public testing::TestWithParam<DecodedFormat> {};

TEST_P(HostPixelFormats, FilterGetsThePixelsTheFfmpegProgramMakes) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    const DecodedFormat &format = GetParam();
    // Odd heights and widths, where 4:2:0 chroma is interpolated at the last row and column; a
    // size of whole vector steps; the smallest.
    for (const char *size : {"37x5", "5x37", "2x3", "64x48", "1x1", "3x2"}) {
        SCOPED_TRACE(size);
        ScratchFolder folder;
        const bool ffv1 = std::string(format.codec) == "ffv1";
        const std::string clip = std::string("clip.") + (ffv1 ? "mkv" : "nut");
        const std::string crop = std::string(size).replace(std::string(size).find('x'), 1, ":");
        // Cropped out of a larger picture, which testsrc2 needs; made in RGB first so that the
        // crop is exact at any size.
        std::vector<std::string> make = {
            "-f",        "lavfi",
            "-i",        "testsrc2=s=426x240:r=10,format=rgb24,crop=" + crop + ":7:3",
            "-frames:v", "2",
            "-pix_fmt",  format.format,
            "-c:v",      format.codec};
        const std::string colour = format.colour;
        if (!colour.empty()) {
            const size_t colon = colour.find(':');
            make.insert(make.end(), {"-colorspace", colour.substr(0, colon), "-color_range",
                                     colour.substr(colon + 1)});
        }
        make.push_back(clip);
        run_tool("ffmpeg", make, folder.path());
        const std::string expected = ffmpeg_rgb(clip, folder.path());
        for (const char *jobs : {"1", "3"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs);
            std::vector<std::string> args = {clip, "out_%d.png", "-y", "--jobs", jobs};
            args.insert(args.end(), kKeyOff.begin(), kKeyOff.end());
            const HostRun run = run_filter(args, folder.path());
            ASSERT_EQ(run.exit_code, 0) << run.err;
            const std::string got = ffmpeg_rgb("out_%d.png", folder.path());
            ASSERT_EQ(got.size(), expected.size());
            size_t differ = 0;
            for (size_t i = 0; i < got.size(); ++i)
                differ += got[i] != expected[i];
            EXPECT_EQ(differ, 0u) << "bytes of " << got.size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HostPixelFormats,
    testing::Values(DecodedFormat{"yuv420p", "ffv1", ""}, DecodedFormat{"nv12", "rawvideo", ""},
                    DecodedFormat{"p010le", "rawvideo", ""},
                    DecodedFormat{"yuv420p10le", "ffv1", ""}, DecodedFormat{"yuv422p", "ffv1", ""},
                    DecodedFormat{"yuv422p10le", "ffv1", ""}, DecodedFormat{"yuv444p", "ffv1", ""},
                    DecodedFormat{"yuv444p10le", "ffv1", ""}, DecodedFormat{"gray", "ffv1", ""},
                    DecodedFormat{"pal8", "rawvideo", ""}, DecodedFormat{"rgb24", "rawvideo", ""},
                    DecodedFormat{"rgba", "rawvideo", ""},
                    // Clips that name their matrix and range: the conversion follows them.
                    DecodedFormat{"yuv420p", "ffv1", "bt709:tv"},
                    DecodedFormat{"yuv420p10le", "ffv1", "bt709:pc"},
                    DecodedFormat{"nv12", "rawvideo", "bt2020nc:pc"}),
    [](const testing::TestParamInfo<DecodedFormat> &info) {
        std::string name = std::string(info.param.format) + "_" + info.param.codec;
        for (const char c : std::string(info.param.colour))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// FFV1 picks no count of slices of its own for a plane one or two samples across: such clips
// are written all the same, and read back as they went in.
TEST(HostFfv1Sizes, FramesOnePixelWideOrHighAreWrittenAndReadBackTheSame) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    for (const char *size : {"1x7", "7x1", "1x1", "3x3", "2x9"}) {
        SCOPED_TRACE(size);
        ScratchFolder folder;
        const std::string crop = std::string(size).replace(std::string(size).find('x'), 1, ":");
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10,format=rgb24,crop=" + crop + ":7:3",
                  "-frames:v", "3", "in_%d.png"},
                 folder.path());
        std::vector<std::string> args = {"in_%d.png", "out.mkv", "-y"};
        args.insert(args.end(), kKeyOff.begin(), kKeyOff.end());
        const HostRun run = run_filter(args, folder.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(ffmpeg_rgb("out.mkv", folder.path()) == ffmpeg_rgb("in_%d.png", folder.path()));
    }
}

} // namespace
