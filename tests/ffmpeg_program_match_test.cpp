// The writer's conversion of the editor's pixels into its encoders' formats, against what the
// ffmpeg program makes of the same pixels (`ffmpeg -i frame_%d.png -pix_fmt yuv420p`): frame after
// frame through one converter, as the writer hands them over, at odd and tiny sizes, where swscale
// interpolates chroma at the last row and column and reads rows of the frame before.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "host/base/rgb_frame.h"
#include "host/media/frame_converter.h"
#include "tests/support/host_process.h"

namespace {

TEST(FfmpegProgramMatch, WriterConvertsPixelsAsTheFfmpegProgramDoes) {
    const struct {
        const char *name;
        AVPixelFormat format;
    } outputs[] = {{"yuv420p", AV_PIX_FMT_YUV420P},
                   {"yuv444p", AV_PIX_FMT_YUV444P},
                   {"gbrp", AV_PIX_FMT_GBRP},
                   {"yuv444p10le", AV_PIX_FMT_YUV444P10LE}};
    for (const char *size : {"426x240", "37x5", "5x37", "1x1", "3x2", "1x7", "7x1"}) {
        ScratchFolder folder;
        std::string crop = size;
        const size_t x = crop.find('x');
        const int w = std::stoi(crop.substr(0, x)), h = std::stoi(crop.substr(x + 1));
        crop[x] = ':';
        // Frames as a decoder lays them out, which is how the program gets them from images.
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", "testsrc2=s=426x240:r=10,format=rgb24,crop=" + crop + ":7:3",
                  "-frames:v", "3", "frame_%d.png"},
                 folder.path());
        run_tool("ffmpeg", {"-i", "frame_%d.png", "-f", "rawvideo", "-pix_fmt", "rgb24", "rgb.raw"},
                 folder.path());
        const std::string rgb = read_file(folder.path("rgb.raw"));
        const size_t frame_bytes = size_t(w) * size_t(h) * 3;
        ASSERT_EQ(rgb.size(), 3 * frame_bytes);
        for (const auto &output : outputs) {
            SCOPED_TRACE(std::string(size) + " into " + output.name);
            const std::string expected = run_tool(
                "ffmpeg", {"-i", "frame_%d.png", "-f", "rawvideo", "-pix_fmt", output.name, "-"},
                folder.path());
            FrameConverter converter(w, h, output.format);
            std::string got;
            for (int n = 0; n < 3; ++n) {
                // The editor's order, blue first, as the filter hands frames to the writer.
                RgbFrame frame;
                frame.w = w;
                frame.h = h;
                frame.bgr = true;
                frame.rgb.resize(frame_bytes);
                for (size_t i = 0; i < frame_bytes; i += 3) {
                    const size_t at = size_t(n) * frame_bytes + i;
                    frame.rgb[i] = uint8_t(rgb[at + 2]);
                    frame.rgb[i + 1] = uint8_t(rgb[at + 1]);
                    frame.rgb[i + 2] = uint8_t(rgb[at]);
                }
                const AVFrame *converted = converter.convert(frame, n);
                std::string bytes(size_t(av_image_get_buffer_size(output.format, w, h, 1)), '\0');
                av_image_copy_to_buffer(reinterpret_cast<uint8_t *>(bytes.data()),
                                        int(bytes.size()), converted->data, converted->linesize,
                                        output.format, w, h, 1);
                got += bytes;
            }
            ASSERT_EQ(got.size(), expected.size());
            size_t differ = 0;
            for (size_t i = 0; i < got.size(); ++i)
                differ += got[i] != expected[i];
            EXPECT_EQ(differ, 0u) << "bytes of " << got.size();
        }
    }
}

} // namespace
