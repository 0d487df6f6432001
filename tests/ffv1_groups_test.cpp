// FFV1 encoded a group of pictures at a time on several encoder contexts side by side must give
// the file that one context gives, byte for byte: frame counts that end inside a group, audio
// interleaved with the frames, alpha, a part of the input, fewer groups than contexts. A context
// that fails, a disk that fills and a writer dropped halfway must end the writing with the error,
// without waiting for ever.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/opt.h>
}

#include "host/base/host_error.h"
#include "host/media/ffmpeg_media.h"
#include "host/media/gop_encoders.h"
#include "host/media/media.h"
#include "host/media/output_files.h"
#include "tests/support/host_process.h"

namespace {

class Ffv1Groups : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        inputs_ = std::make_unique<ScratchFolder>();
        const std::string at = inputs_->path();
        // 41 frames: three whole groups of 12 and a part of one. AAC audio, with its priming.
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1.64", "-f", "lavfi", "-i",
                  "sine=f=440:d=1.64", "-c:v", "libx264", "-c:a", "aac", "-shortest", "sound.mp4"},
                 at);
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", "testsrc2=s=256x256:r=25:d=1.16", "-c:v", "libx264",
                  "silent.mp4"},
                 at);
        // Alpha that changes across the frame and from frame to frame.
        run_tool("ffmpeg",
                 {"-f", "lavfi", "-i", "testsrc2=s=96x64:r=25:d=1.2", "-vf",
                  "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*3+Y+N*7,256)'", "-c:v",
                  "ffv1", "-pix_fmt", "bgra", "alpha.mkv"},
                 at);
    }
    static void TearDownTestSuite() {
        inputs_.reset();
    }

    struct Written {
        std::string bytes;
        int contexts = 0;
    };

    // Frames [first, end) of `input` (end -1: to its end) written to `name` on `contexts`.
    Written write(const std::string &input, const std::string &name, int contexts,
                  int64_t first = 0, int64_t end = -1) {
        std::unique_ptr<FrameReader> reader = open_reader(inputs_->path(input));
        OutputRequest request;
        request.input = reader->info();
        request.first_frame = first;
        request.end_frame = end;
        request.encoder_contexts = contexts;
        OutputFiles files;
        files.replace_existing(true);
        std::unique_ptr<FrameWriter> writer = open_writer(out_.path(name), request, *reader, files);
        Written written;
        written.contexts = encoding_contexts(*writer);
        RgbFrame frame;
        for (int64_t number = 0; end < 0 || number < end; ++number) {
            if (number < first) {
                if (!reader->skip()) break;
                continue;
            }
            if (!reader->read(frame)) break;
            writer->write(frame);
        }
        writer->finish();
        files.commit();
        written.bytes = read_file(out_.path(name));
        return written;
    }

    static inline std::unique_ptr<ScratchFolder> inputs_;
    ScratchFolder out_;
};

TEST_F(Ffv1Groups, SideBySideWritesTheBytesOfOneContext) {
    struct Case {
        const char *what;
        const char *input;
        int contexts;
        int64_t first, end;
        int used; // contexts the writer takes: no more than the groups
    } const cases[] = {
        {"41 frames with audio, three contexts", "sound.mp4", 3, 0, -1, 3},
        {"41 frames with audio, two contexts", "sound.mp4", 2, 0, -1, 2},
        {"29 frames, no audio", "silent.mp4", 2, 0, -1, 2},
        {"alpha", "alpha.mkv", 2, 0, -1, 2},
        {"frames 5 to 33 with their audio", "sound.mp4", 3, 5, 34, 3},
        {"frames 13 to 40: groups counted from the part's start", "sound.mp4", 2, 13, -1, 2},
        {"fewer groups than contexts", "sound.mp4", 3, 30, 37, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Written one = write(c.input, "one.mkv", 1, c.first, c.end);
        const Written side = write(c.input, "side.mkv", c.contexts, c.first, c.end);
        EXPECT_EQ(one.contexts, 1);
        EXPECT_EQ(side.contexts, c.used);
        ASSERT_GT(one.bytes.size(), 1000u);
        EXPECT_TRUE(one.bytes == side.bytes) << "the files differ";
    }
}

TEST_F(Ffv1Groups, AFullDiskEndsTheWritingWithItsError) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 64 * 1024;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    auto writing = std::async(std::launch::async, [&] {
        try {
            write("sound.mp4", "full.mkv", 3);
        } catch (const HostError &failure) {
            error = failure.what();
        }
    });
    const bool ended = writing.wait_for(std::chrono::minutes(5)) == std::future_status::ready;
    setrlimit(RLIMIT_FSIZE, &before);
    ASSERT_TRUE(ended) << "the writer hangs";
    EXPECT_NE(error.find("cannot write '"), std::string::npos) << error;
    EXPECT_EQ(out_.files(), std::vector<std::string>{}) << "a partial file was left";
}

// Contexts made as the writer makes FFV1's, some opened and some not (which refuse every frame).
class ContextsForTest {
  public:
    ContextsForTest(int count, int broken_from, int w, int h) {
        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
        for (int i = 0; i < count; ++i) {
            owned_.emplace_back(avcodec_alloc_context3(codec));
            AVCodecContext *context = owned_.back().get();
            context->width = w;
            context->height = h;
            context->pix_fmt = AV_PIX_FMT_BGR0;
            context->time_base = AVRational{1, 25};
            context->level = 3;
            if (i < broken_from) {
                EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
            }
            contexts.push_back(context);
        }
    }
    std::vector<AVCodecContext *> contexts;

  private:
    std::vector<CodecOwner> owned_;
};

RgbFrame grey_frame(int w, int h, int64_t number) {
    RgbFrame frame;
    frame.w = w;
    frame.h = h;
    frame.bgr = true;
    frame.pts = number;
    frame.rgb.assign(size_t(w) * size_t(h) * 3, uint8_t(number * 5));
    return frame;
}

TEST(GopEncoders, AFailingContextEndsTheWritingWithItsError) {
    constexpr int w = 64, h = 48, gop = 4;
    // The second context takes frames 4 to 7 and refuses them; the writer hands frames over and
    // takes packets as the writer of a file does.
    ContextsForTest made(2, 1, w, h);
    std::string error;
    int64_t taken = 0;
    auto writing = std::async(std::launch::async, [&] {
        try {
            GopEncoders encoders(made.contexts, gop, w, h, AV_PIX_FMT_BGR0, "cannot write 'x': ");
            std::vector<PacketOwner> packets;
            for (int64_t number = 0; number < 40; ++number) {
                while (encoders.full()) {
                    if (encoders.take(packets, true)) ++taken;
                }
                encoders.send(grey_frame(w, h, number), number);
                while (encoders.take(packets, false))
                    ++taken;
            }
            encoders.close();
            while (encoders.take(packets, true))
                ++taken;
        } catch (const HostError &failure) {
            error = failure.what();
        }
    });
    ASSERT_EQ(writing.wait_for(std::chrono::minutes(5)), std::future_status::ready)
        << "the writer hangs";
    EXPECT_EQ(error.rfind("cannot write 'x': ", 0), 0u) << error;
    EXPECT_LE(taken, 4) << "packets after the failed frame were given out";
}

TEST(GopEncoders, DroppedHalfwayTheyEndWithoutTheRest) {
    constexpr int w = 64, h = 48, gop = 4;
    ContextsForTest made(3, 3, w, h);
    auto dropping = std::async(std::launch::async, [&] {
        GopEncoders encoders(made.contexts, gop, w, h, AV_PIX_FMT_BGR0, "");
        for (int64_t number = 0; number < 10; ++number)
            encoders.send(grey_frame(w, h, number), number);
        // Neither closed nor taken: as when the run stops on a signal or fails elsewhere.
    });
    EXPECT_EQ(dropping.wait_for(std::chrono::minutes(5)), std::future_status::ready)
        << "dropping the encoders hangs";
}

} // namespace
