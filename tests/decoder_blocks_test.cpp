// The reader decoding straight into memory shared with the workers: every frame it gives, in a
// block or copied into its slot, must hold the pixels of a plain read of the same clip, although
// the decoder goes on decoding into the same blocks. Frames are looked at only after several
// more have been decoded, as the workers look at them, so that a block given out again while a
// frame still lies in it, or while the decoder still refers to it, shows as wrong pixels.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/base/padded_layout.h"
#include "host/media/decoded_conversion.h"
#include "host/media/ffmpeg_reader.h"
#include "tests/support/host_process.h"

namespace {

// Every frame of `path` as a plain read gives it: the editor's pixels, no blocks.
std::vector<std::vector<uint8_t>> plain_frames(const std::string &path) {
    FfmpegReader reader(path);
    reader.open();
    reader.give_editor_order();
    std::vector<std::vector<uint8_t>> frames;
    RgbFrame frame;
    while (reader.read(frame))
        frames.push_back(frame.rgb);
    return frames;
}

struct BlocksCase {
    const char *name;
    const char *clip;
    int held;           // frames kept unlooked-at while decoding goes on
    int blocks;         // 0: as many as the reader asks for
    int stop_after;     // frames read into blocks before the blocks are given up; -1: never
    bool some_in_place; // at least one frame stays where the decoder made it
    bool some_copied;   // at least one frame is copied into its slot
};

std::vector<std::string> lavfi(const std::string &source, const std::vector<std::string> &codec,
                               const std::string &out) {
    std::vector<std::string> args{"-f", "lavfi", "-i", source};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out);
    return args;
}

const std::vector<std::string> kH264{"-c:v", "libx264", "-bf", "3",        "-refs",
                                     "4",    "-g",      "12",  "-pix_fmt", "yuv420p"};

// What the frames of one read into blocks were, and the differences from the plain read.
struct BlocksRead {
    int frames = 0, in_place = 0, copied = 0, wrong = 0;
};

BlocksRead read_into_blocks(const std::string &path, const BlocksCase &c,
                            const std::vector<std::vector<uint8_t>> &expected) {
    BlocksRead result;
    FfmpegReader reader(path);
    reader.open();
    reader.give_editor_order();
    // Formats the workers cannot convert ask for no blocks, and the run then offers none.
    FrameReader::SharedDecoding decoding = reader.shared_decoding(c.held + 1);
    if (decoding.blocks > 0) {
        EXPECT_GT(decoding.blocks, c.held);
        if (c.blocks > 0) decoding.blocks = c.blocks;
    }
    const size_t bytes = std::max<size_t>(decoding.block_bytes * size_t(decoding.blocks), 4096);
    int fd = memfd_create("decoder-blocks-test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, off_t(bytes)), 0);
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    EXPECT_NE(mapped, MAP_FAILED);
    const auto *memory = static_cast<const uint8_t *>(mapped);
    if (decoding.blocks > 0) reader.decode_into_shared(fd, 0, decoding);

    const MediaInfo &info = reader.info();
    struct Kept {
        int number;
        int w, h;
        DecodedPlanes planes;
        std::shared_ptr<void> held;
        std::vector<uint8_t> slot;
    };
    std::deque<Kept> kept;
    DecodedConversion conversion;
    auto look_at = [&](Kept &frame) {
        std::vector<uint8_t> rgb(size_t(frame.w) * size_t(frame.h) * 3);
        if (!frame.planes.decoded()) {
            rgb.assign(frame.slot.begin(), frame.slot.begin() + long(rgb.size()));
        } else {
            const uint8_t *planes =
                frame.planes.memory_at >= 0 ? memory + frame.planes.memory_at : frame.slot.data();
            EXPECT_TRUE(conversion.to_editor_rows(
                frame.planes, planes, frame.w, frame.h,
                [&](const uint8_t *rows, int first, int count) {
                    std::copy(rows, rows + size_t(count) * size_t(frame.w) * 3,
                              rgb.begin() + long(size_t(first) * size_t(frame.w) * 3));
                }));
        }
        const size_t at = size_t(frame.number);
        if (at >= expected.size() || rgb != expected[at]) ++result.wrong;
    };

    // Slots large enough for any frame of the clip, as the run's are for its first.
    const size_t capacity = frame_slot_bytes(size_t(info.w) * 3, size_t(info.h) * 3);
    RgbFrame frame;
    for (int number = 0;; ++number) {
        if (number == c.stop_after) {
            // As when the run's workers end with frames left: the reader goes on in its own
            // memory, and the blocks outlive the memory's other mappings.
            reader.stop_decoding_into_shared();
            while (!kept.empty()) {
                look_at(kept.front());
                kept.pop_front();
            }
            munmap(mapped, bytes);
            close(fd);
            mapped = nullptr;
            fd = -1;
            for (; reader.read(frame); ++number, ++result.frames)
                if (size_t(number) >= expected.size() || frame.rgb != expected[size_t(number)])
                    ++result.wrong;
            break;
        }
        Kept next;
        next.number = number;
        next.slot.resize(capacity);
        if (!reader.read_decoded_into(frame, next.planes, next.slot.data(), capacity, next.held))
            break;
        ++result.frames;
        next.w = frame.w;
        next.h = frame.h;
        const bool in_place = next.planes.memory_at >= 0;
        EXPECT_EQ(in_place, next.held != nullptr) << "frame " << number;
        result.in_place += in_place ? 1 : 0;
        result.copied += in_place ? 0 : 1;
        kept.push_back(std::move(next));
        if (int(kept.size()) > c.held) {
            look_at(kept.front());
            kept.pop_front();
        }
    }
    while (!kept.empty()) {
        look_at(kept.front());
        kept.pop_front();
    }
    if (mapped) munmap(mapped, bytes);
    if (fd >= 0) close(fd);
    return result;
}

TEST(DecoderBlocks, FramesReadInPlaceOrCopiedHoldThePixelsOfAPlainRead) {
    ScratchFolder folder;
    run_tool("ffmpeg", lavfi("testsrc2=s=96x64:r=10:d=4", kH264, "h264.mp4"), folder.path());
    run_tool("ffmpeg", lavfi("testsrc2=s=97x61:r=10:d=2", kH264, "odd.mp4"), folder.path());
    run_tool(
        "ffmpeg",
        lavfi("testsrc2=s=66x48:r=10:d=2", {"-c:v", "ffv1", "-pix_fmt", "yuv422p10le"}, "deep.mkv"),
        folder.path());
    run_tool("ffmpeg",
             lavfi("testsrc2=s=64x48:r=10:d=1,format=yuva420p", {"-c:v", "ffv1"}, "alpha.mkv"),
             folder.path());
    // The decoder starts afresh at a join of two sizes.
    for (const char *part : {"64x48", "192x128"})
        run_tool("ffmpeg",
                 lavfi(std::string("testsrc2=s=") + part + ":r=10:d=1", kH264,
                       std::string(part) + ".mkv"),
                 folder.path());
    write_file(folder.path("grow.txt"), "file '64x48.mkv'\nfile '192x128.mkv'\n");
    write_file(folder.path("shrink.txt"), "file '192x128.mkv'\nfile '64x48.mkv'\n");
    for (const char *list : {"grow", "shrink"})
        run_tool("ffmpeg",
                 {"-f", "concat", "-i", std::string(list) + ".txt", "-c", "copy",
                  std::string(list) + ".mkv"},
                 folder.path());

    const std::vector<BlocksCase> cases = {
        {"H.264 with B-frames, frames held", "h264.mp4", 6, 0, -1, true, false},
        {"every frame looked at at once", "h264.mp4", 0, 0, -1, true, false},
        {"too few blocks: the rest in the decoder's memory", "h264.mp4", 4, 3, -1, true, true},
        {"the blocks given up half way", "h264.mp4", 4, 0, 20, true, false},
        {"odd size, cropped by the decoder", "odd.mp4", 3, 0, -1, true, false},
        {"10-bit 4:2:2 from FFV1", "deep.mkv", 3, 0, -1, true, false},
        {"transparency: always copied", "alpha.mkv", 3, 0, -1, false, true},
        {"frames that grow past a block", "grow.mkv", 3, 0, -1, true, true},
        {"frames that shrink", "shrink.mkv", 3, 0, -1, true, false},
    };
    for (const BlocksCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path(c.clip);
        const std::vector<std::vector<uint8_t>> expected = plain_frames(path);
        ASSERT_FALSE(expected.empty());
        const BlocksRead read = read_into_blocks(path, c, expected);
        EXPECT_EQ(read.frames, int(expected.size()));
        EXPECT_EQ(read.wrong, 0);
        if (c.some_in_place)
            EXPECT_GT(read.in_place, 0);
        else
            EXPECT_EQ(read.in_place, 0);
        if (c.some_copied)
            EXPECT_GT(read.copied, 0);
        else if (c.stop_after < 0)
            EXPECT_EQ(read.copied, 0);
    }
}

} // namespace
