// ormelt-host run on the frame sizes of everyday clips, at which swscale's vector code writes past
// the ends of rows: in one copy of the filter and in several, each run twice, the keyed frames are
// the same bytes every time, and those the host makes of the same frames decoded by the ffmpeg
// program into PPM images, which the host reads itself.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_process.h"
#include "tests/support/host_run_fixture.h"

namespace {

struct EverydayInput {
    const char *name;
    const char *size;
    bool video; // else one JPEG image
};

void PrintTo(const EverydayInput &input, std::ostream *out) {
    *out << input.name << " " << input.size;
}

class HostEverydaySizes : public testing::TestWithParam<EverydayInput> {};

TEST_P(HostEverydaySizes, KeyedFramesAreTheSameOnEveryRunAndAsFromFfmpegsOwnDecoding) {
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    const EverydayInput &input = GetParam();
    ScratchFolder folder;
    std::vector<std::string> make = {"-f", "lavfi", "-i",
                                     std::string("testsrc2=s=") + input.size + ":r=10"};
    if (input.video)
        make.insert(make.end(), {"-frames:v", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    else
        make.insert(make.end(), {"-frames:v", "1"});
    make.push_back(input.name);
    run_tool("ffmpeg", make, folder.path());
    run_tool("ffmpeg", {"-i", input.name, "-f", "image2", "decoded_%04d.ppm"}, folder.path());

    const auto key = [&](const std::string &from, const std::string &to, const std::string &jobs) {
        const HostRun run = run_filter({from, to, "--jobs", jobs}, folder.path());
        EXPECT_EQ(run.exit_code, 0) << run.err;
    };
    key("decoded_%04d.ppm", "expected_%04d.ppm", "1");
    std::vector<std::string> expected_frames;
    for (const std::string &file : folder.files())
        if (file.rfind("expected_", 0) == 0) expected_frames.push_back(file);
    ASSERT_EQ(expected_frames.size(), input.video ? 2u : 1u);
    for (const char *jobs : {"1", "3"})
        for (const char *time : {"first", "second"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs + ", " + time + " run");
            const std::string prefix = std::string("jobs") + jobs + "_" + time + "_";
            key(input.name, prefix + "%04d.ppm", jobs);
            for (const std::string &expected : expected_frames) {
                const std::string number = expected.substr(std::string("expected_").size());
                EXPECT_TRUE(read_file(folder.path(prefix + number)) ==
                            read_file(folder.path(expected)))
                    << prefix + number << " differs from " << expected;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, HostEverydaySizes,
    testing::Values(EverydayInput{"phone.mp4", "1080x1920", true},
                    EverydayInput{"square.mp4", "1080x1080", true},
                    EverydayInput{"upright.mp4", "720x1280", true},
                    EverydayInput{"small.mp4", "426x240", true},
                    EverydayInput{"photo.jpg", "250x130", false},
                    EverydayInput{"tiny.mp4", "2x2", true}),
    [](const testing::TestParamInfo<EverydayInput> &info) {
        return std::string(info.param.name).substr(0, std::string(info.param.name).find('.'));
    });

} // namespace
