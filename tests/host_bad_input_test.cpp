// ormelt-host on bad input: each case gets one clear message and its exit status, stays within
// bounded memory, and leaves no output file behind, not even a temporary one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_process.h"
#include "tests/support/host_run_fixture.h"
#include "tests/support/test_scene.h"

namespace {

// Holds the good media every case is built from: make_inputs writes it, and the helpers below read
// it back by name and return callbacks that fill a case's own folder with copies or damaged
// versions.
class HostBadInputTest : public HostRunFixture<HostBadInputTest> {
  public:
    // Good media to start from: a lossless video, an H.264 video, a PNG and a PPM.
    static void make_inputs(const ScratchFolder &media) {
        // Ten 64x48 scene frames, in_0.ppm to in_9.ppm, are the lossless source of both videos and
        // the PNG; the case "pick beyond the last frame" relies on the video having frames 0-9.
        for (int k = 0; k < 10; ++k)
            write_ppm(media.path("in_" + std::to_string(k) + ".ppm"), 64, 48,
                      scene_frame(k, 64, 48));
        // Both videos are encoded from the numbered PPMs at 10 frames a second in yuv420p, the
        // extension choosing the container; running in the media folder lets the relative pattern
        // in_%d.ppm resolve there.
        for (const char *video : {"in.mkv", "in.mp4"})
            run_tool("ffmpeg",
                     {"-framerate", "10", "-i", "in_%d.ppm", "-pix_fmt", "yuv420p", video},
                     media.path());
        // The PNG is a one-frame conversion of the first scene frame.
        run_tool("ffmpeg", {"-i", "in_0.ppm", "in.png"}, media.path());
    }

  protected:
    // Returns the bytes of one good media file, so each case derives its damaged input from the
    // same known-good source.
    static std::string media(const std::string &name) {
        return read_file(input(name));
    }

    // Copies of one of the good media files, numbered by `pattern`.
    static std::function<void(ScratchFolder &)>
    numbered(const std::string &name, const std::string &pattern, std::vector<int> numbers) {
        // Captures name, pattern and numbers by value, so the callback still holds them when the
        // case runs long after this call returns.
        return [=](ScratchFolder &folder) {
            for (const int n : numbers) {
                // The 64-byte buffer holds every pattern used here; for example "g_%03d.png" with
                // 7 gives "g_007.png", and snprintf cuts a longer result short instead of writing
                // past the buffer.
                char file[64];
                std::snprintf(file, sizeof file, pattern.c_str(), n);
                // Every numbered copy has the same bytes, so the only thing wrong with the
                // sequence is the gap in its numbers.
                write_file(folder.path(file), media(name));
            }
        };
    }

    // Writes a copy of one of the good media files.
    static std::function<void(ScratchFolder &)> good(const std::string &name) {
        // The copy keeps its name, so a case's arguments can name it exactly as it is called in
        // the media folder.
        return [name](ScratchFolder &folder) { write_file(folder.path(name), media(name)); };
    }
};

// Keeps the first half, rounded down: a 1001-byte file keeps 500 bytes, so the header may still
// parse while the data ends early.
std::string first_half(const std::string &bytes) {
    return bytes.substr(0, bytes.size() / 2);
}

// 64 bytes of 0xff in the middle of the file.
std::string overwritten_middle(std::string bytes) {
    // Runs from the middle to whichever comes first, 64 bytes later or the end: a 100-byte file
    // gets bytes 50 to 99 overwritten, and an empty file is left as it is.
    for (size_t i = bytes.size() / 2; i < bytes.size() && i < bytes.size() / 2 + 64; ++i)
        bytes[i] = '\xff';
    // The bytes were taken by value, so the caller's copy of the good media is unchanged.
    return bytes;
}

// An MP4 whose display matrix turns its picture by an eighth of a turn: the identity matrix of
// its video track replaced.
std::string turned_by_45_degrees(std::string bytes) {
    // Big-endian, the byte order of MP4 box fields.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The nine 32-bit entries of a track header's display matrix: a, b, u, c, d, v, x, y, w, with
    // u, v, x and y zero and w as 1.0 in 2.30 fixed point.
    auto matrix = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return be32(a) + be32(b) + be32(0) + be32(c) + be32(d) + be32(0) + be32(0) + be32(0) +
               be32(0x40000000);
    };
    // 46341 / 65536 is about 0.70711, the cosine and sine of 45 degrees.
    const uint32_t half_root_two = 46341; // cos 45° in 16.16 fixed point
    // The unturned matrix, whose 1.0 entries are 0x10000 in 16.16 fixed point.
    const std::string identity = matrix(0x10000, 0, 0, 0x10000);
    // The search starts at the first "tkhd", so a matrix earlier in the file, such as the movie
    // header's, is not the one replaced; with no "tkhd" the start is npos and this find gives npos
    // too.
    const size_t at = bytes.find(identity, bytes.find("tkhd"));
    // With no matrix found the result is an empty string, which the case then writes as its file.
    if (at == std::string::npos) return std::string();
    // The third entry is minus the sine: 0u - 46341 wraps to the two's-complement bit pattern of
    // -46341, giving the rotation [cos, sin; -sin, cos].
    return bytes.replace(at, identity.size(),
                         matrix(half_root_two, half_root_two, 0u - half_root_two, half_root_two));
}

// A PNG of one chunk of header and a little image data, claiming any size.
std::string png_claiming(unsigned w, unsigned h) {
    // Big-endian, as PNG stores its lengths, sizes and CRCs.
    auto be32 = [](unsigned v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // CRC-32 as PNG chunks use it, computed bit by bit: start and end with all ones, reflected
    // polynomial 0xedb88320; 0u - (c & 1u) is all ones when the low bit is set and zero otherwise,
    // so the polynomial is applied without a branch.
    auto crc = [](const std::string &data) {
        unsigned c = 0xffffffffu;
        for (unsigned char byte : data) {
            c ^= byte;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return c ^ 0xffffffffu;
    };
    // The length counts the data only, while the CRC covers the type and the data.
    auto chunk = [&](const std::string &type, const std::string &data) {
        return be32(unsigned(data.size())) + type + data + be32(crc(type + data));
    };
    // IHDR after the size: bit depth 8, colour type 2 (RGB), then compression, filter and
    // interlace all zero.
    const std::string header = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
    // The same eight bytes of image data whatever size is claimed, so cases differ only in the
    // header.
    const std::string no_data("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    // The signature comes first, then IHDR first and IEND last, the order PNG requires.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", no_data) +
           chunk("IEND", "");
}

// One refused run: how to set up its folder, its arguments, the exit status expected and a part of
// its message.
struct BadCase {
    using Make = std::function<void(ScratchFolder &)>;
    // Shown in the trace when a check fails.
    const char *what;
    Make make;                     // writes the files the case needs
    std::vector<std::string> args; // after "run"; the module is added unless named
    // In the cases here, 1 goes with inputs, folders or modules that cannot be read or found, and
    // 2 with options or output names refused as given.
    int exit_code;
    // Matched as a substring of stderr, so it need hold only the part that tells the cases apart.
    std::string message;
};

// Writes one file of the given bytes.
BadCase::Make file(const std::string &name, std::function<std::string()> bytes) {
    // The bytes function runs only when the folder is filled, so media() is read per case rather
    // than while the case list is built.
    return [name, bytes](ScratchFolder &folder) { write_file(folder.path(name), bytes()); };
}

// Leaves the folder empty, for cases whose input must be absent.
void nothing(ScratchFolder &) {}

// Runs every case in a fresh folder of its own.
void expect_refused(const std::vector<BadCase> &cases) {
    // Each case gets a folder of its own, so files one case leaves cannot change another's
    // listing.
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Without ffmpeg in the host, only cases that names_only_pnm_images accepts are run; the
        // rest are skipped, not failed.
        if (!kHostHasFfmpeg && !names_only_pnm_images(c.args)) continue;
        ScratchFolder folder;
        c.make(folder);
        // Listed after setup and before the run, so any output or temporary file the host leaves
        // shows as a difference.
        const std::vector<std::string> before = folder.files();

        const HostRun run = run_filter(c.args, folder.path());
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // rfind from position 0 checks that stderr begins with the program's prefix.
        EXPECT_EQ(run.err.rfind("ormelt-host: ", 0), 0u) << run.err;
        // The first newline must be the last character: the message is one line, ending in a
        // newline.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(folder.files(), before) << "no output, no temporary file";
        // peak_memory_kb under 1024 * 1024 KiB, that is 1 GiB, so sizes such as
        // 2000000000x2000000000 must be refused without allocating for them.
        EXPECT_LT(run.peak_memory_kb, 1024 * 1024) << "memory stays bounded";
    }
}

TEST_F(HostBadInputTest, DamagedOrUnreadableMedia) {
    // For a gap the message names the first missing file and the next one present, e.g. g_003.png
    // and g_007.png for numbers 1, 2 and 7.
    expect_refused({
        {"missing input", nothing, {"gone.mkv", "out.mkv"}, 1, "input 'gone.mkv' not found"},
        {"missing image sequence", nothing, {"gone_%03d.ppm", "out.mkv"}, 1, "not found"},
        {"image sequence with a gap",
         numbered("in_0.ppm", "g_%d.ppm", {0, 1, 3}),
         {"g_%d.ppm", "out.mkv"},
         1,
         "cannot read 'g_%d.ppm': g_2.ppm is missing, yet g_3.ppm follows it"},
        {"PNG sequence with a gap",
         numbered("in.png", "g_%03d.png", {1, 2, 7}),
         {"g_%03d.png", "out.mkv"},
         1,
         "cannot read 'g_%03d.png': g_003.png is missing, yet g_007.png follows it"},
        {"unreadable format",
         file("text.mkv", [] { return std::string(5000, 'x'); }),
         {"text.mkv", "out.mkv"},
         1,
         "cannot read 'text.mkv'"},
        {"truncated video",
         file("cut.mkv", [] { return first_half(media("in.mkv")); }),
         {"cut.mkv", "out.mkv"},
         1,
         "cannot read 'cut.mkv': the file is damaged or truncated"},
        {"truncated H.264 video",
         file("cut.mp4", [] { return first_half(media("in.mp4")); }),
         {"cut.mp4", "out.mkv"},
         1,
         "cannot read 'cut.mp4'"},
        {"corrupted video",
         file("bad.mp4", [] { return overwritten_middle(media("in.mp4")); }),
         {"bad.mp4", "out.mkv"},
         1,
         "cannot read 'bad.mp4': the file is damaged or truncated"},
        {"picture turned by 45 degrees",
         file("turned.mp4", [] { return turned_by_45_degrees(media("in.mp4")); }),
         {"turned.mp4", "out.mkv"},
         1,
         "cannot read 'turned.mp4': it is to be shown turned by 45 degrees, and the host turns "
         "pictures by quarter turns only"},
        {"corrupted video header",
         file("head.mkv", [] { return std::string(64, '\xff') + media("in.mkv").substr(64); }),
         {"head.mkv", "out.mkv"},
         1,
         "cannot read 'head.mkv'"},
        {"truncated image",
         file("cut.png", [] { return first_half(media("in.png")); }),
         {"cut.png", "out.png"},
         1,
         "cannot read 'cut.png': the file is damaged or truncated"},
        {"corrupted image",
         file("bad.png", [] { return overwritten_middle(media("in.png")); }),
         {"bad.png", "out.png"},
         1,
         "cannot read 'bad.png': the file is damaged or truncated"},
        {"empty image file",
         file("empty.png", [] { return std::string(); }),
         {"empty.png", "out.png"},
         1,
         "cannot read 'empty.png'"},
        {"zero-sized PPM",
         file("zero.ppm", [] { return std::string("P6\n0 0\n255\n"); }),
         {"zero.ppm", "out.ppm"},
         1,
         "cannot read 'zero.ppm': the image has no pixels (0x0)"},
        {"zero-sized PNG",
         file("zero.png", [] { return png_claiming(0, 0); }),
         {"zero.png", "out.png"},
         1,
         "cannot read 'zero.png'"},
        {"PPM claiming an enormous size",
         file("huge.ppm", [] { return std::string("P6\n2000000000 2000000000\n255\n"); }),
         {"huge.ppm", "out.ppm"},
         1,
         "its size 2000000000x2000000000 is beyond what the host takes"},
        {"PPM within bounds but without its pixels",
         file("big.ppm", [] { return std::string("P6\n16000 2000\n255\nabc"); }),
         {"big.ppm", "out.ppm"},
         1,
         "cannot read 'big.ppm': the file is truncated"},
        {"PAM of another tuple type",
         file("grey.pam",
              [] {
                  // One grey sample with one byte of data: the header is complete, so the refusal
                  // must come from the tuple type, not from truncation.
                  return std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE "
                                     "GRAYSCALE\nENDHDR\nx");
              }),
         {"grey.pam", "out.ppm"},
         1,
         "only 8-bit RGB images are supported"},
        {"PNG claiming an enormous size",
         file("huge.png", [] { return png_claiming(60000, 60000); }),
         {"huge.png", "out.png"},
         1,
         "cannot read 'huge.png'"},
        {"PNG at the size bound without its pixels",
         file("big.png", [] { return png_claiming(16000, 2000); }),
         {"big.png", "out.png"},
         1,
         "cannot read 'big.png'"},
    });
}

TEST_F(HostBadInputTest, OutputsThatCannotBeWritten) {
    // Only the missing folder exits with 1; the other outputs are refused from their names alone
    // and exit with 2.
    expect_refused({
        {"unknown output format",
         good("in.png"),
         {"in.png", "out.xyz"},
         2,
         "cannot write 'out.xyz': unknown output format"},
        {"one image for several frames",
         good("in.mkv"),
         {"in.mkv", "out.png"},
         2,
         "name a numbered pattern such as 'out_%04d.png'"},
        {"output into a missing folder",
         good("in.png"),
         {"in.png", "gone/out_%d.ppm"},
         1,
         "cannot write 'gone/out_%d.ppm': there is no folder 'gone'"},
        {"output that writes files of its own beside it",
         good("in.mkv"),
         {"in.mkv", "list.m3u8"},
         2,
         "cannot write 'list.m3u8': the hls format writes files of its own beside it"},
        {"numbered name too long for a file",
         good("in.png"),
         {"in.png", std::string(200, 'x') + "_%060d.png"},
         2,
         "the file name is longer than 255 bytes"},
        {"output names the input",
         good("in.mkv"),
         {"in.mkv", "./in.mkv"},
         2,
         "the output './in.mkv' names the input"},
        {"output with two numbering fields",
         good("in_0.ppm"),
         {"in_0.ppm", "x%d%d.ppm"},
         2,
         "'x%d%d.ppm' holds 2 numbering fields: a numbered pattern holds one"},
    });
}

// A trace file that would take the place of the input or of the output is refused before any
// work, -y or not: renamed over them, it would destroy the one and be lost as the other.
TEST_F(HostBadInputTest, TraceThatWouldReplaceTheInputOrTheOutput) {
    // The real input and a symbolic link to it, so naming the input must be judged by what the
    // link points to, not by the name.
    const auto input_and_link = [](ScratchFolder &folder) {
        write_file(folder.path("in_0.ppm"), media("in_0.ppm"));
        // A relative link target resolves from the folder holding the link.
        symlink("in_0.ppm", folder.path("link.ppm").c_str());
    };
    expect_refused({
        {"the input",
         good("in.mkv"),
         {"in.mkv", "out.mkv", "--trace", "in.mkv", "-y"},
         2,
         "--trace 'in.mkv' names the input"},
        {"a link to the input",
         input_and_link,
         {"in_0.ppm", "out.ppm", "--trace", "link.ppm", "-y"},
         2,
         "--trace 'link.ppm' names the input"},
        {"an image of the input",
         numbered("in_0.ppm", "in_%d.ppm", {0, 1, 2}),
         {"in_%d.ppm", "null:", "--trace", "in_1.ppm", "-y"},
         2,
         "--trace 'in_1.ppm' names an image of the input 'in_%d.ppm'"},
        {"the output, not there yet",
         good("in.mkv"),
         {"in.mkv", "out.mkv", "--trace", "./out.mkv", "-y"},
         2,
         "--trace './out.mkv' names the output"},
        {"an image of the output",
         good("in_0.ppm"),
         {"in_0.ppm", "out_%04d.ppm", "--trace", "out_0001.ppm", "-y"},
         2,
         "--trace 'out_0001.ppm' names an image of the output 'out_%04d.ppm'"},
        {"a folder",
         [](ScratchFolder &folder) {
             write_file(folder.path("in_0.ppm"), media("in_0.ppm"));
             // A folder with a file-like name, so the check must look at the kind of entry rather
             // than its name.
             mkdir(folder.path("t.txt").c_str(), 0755);
         },
         {"in_0.ppm", "out.ppm", "--trace", "t.txt", "-y"},
         2,
         "--trace 't.txt' is a folder"},
    });
}

// Each module path is wrong in a different way: absent, not loadable, no GetFilterTable export,
// and a null func_proc in its table.
TEST_F(HostBadInputTest, ModulesThatCannotBeDriven) {
    expect_refused({
        {"missing module",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--module", "gone.auf"},
         1,
         "module 'gone.auf' not found"},
        {"module file that is not a module",
         file("fake.auf", [] { return std::string("MZ this is no module"); }),
         {"in_0.ppm", "out.ppm", "--module", "fake.auf"},
         1,
         "'fake.auf' is not a loadable module"},
        {"module without GetFilterTable",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--module", STAND_IN_NO_EXPORT_PATH},
         1,
         "is not a filter module: it has no GetFilterTable"},
        {"module whose table has a null callback",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--module", STAND_IN_NULL_PROC_PATH},
         1,
         "the module's filter table has a null func_proc"},
    });
}

// Names, values, picks and frame ranges are checked against the filter's track bars and check
// boxes and the input's size and frame count, all with exit 2.
TEST_F(HostBadInputTest, SettingsPicksAndFramesOutsideWhatTheInputAndFilterHave) {
    expect_refused({
        {"unknown track bar",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--track", "赤=3"},
         2,
         "the filter has no track bar '赤' (it has: 0 背景色R, 1 背景色G"},
        {"unknown check box",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--check", "7=on"},
         2,
         "the filter has no check box '7'"},
        {"unknown name, listed with the English names",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--track", "red=3"},
         2,
         "9 範囲閾値; in English: red-key, green-key, blue-key, red-tolerance, green-tolerance, "
         "blue-tolerance, replacement-red, replacement-green, replacement-blue, minimum-region)"},
        {"unknown check box, listed with the English names",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--check", "mask=on"},
         2,
         "(it has: 0 2値表示, 1 2値反転; in English: show-mask, invert-mask)"},
        {"English name with a value outside the range",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--track", "red-tolerance=256"},
         2,
         "value 256 for track bar 3 色差幅R is outside its range 0-255 (red-tolerance: "},
        {"value outside the range",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--track", "範囲閾値=10241"},
         2,
         "value 10241 for track bar 9 範囲閾値 is outside its range 0-10240"},
        {"value that is no number",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--track", "0=red"},
         2,
         "'red' is not a whole number"},
        {"check that is neither on nor off",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--check", "0=maybe"},
         2,
         "'maybe' is neither on nor off"},
        {"pick outside the frame",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--pick", "64,3"},
         2,
         "pick 64,3 is outside frame 0 (64x48)"},
        {"pick on a frame not run",
         good("in.mkv"),
         {"in.mkv", "out.mkv", "--frames", "2-4", "--pick", "1,1@7"},
         2,
         "pick at frame 7 is outside the frames run (2-4)"},
        {"pick beyond the last frame",
         good("in.mkv"),
         {"in.mkv", "out.mkv", "--pick", "1,1@12"},
         2,
         "pick at frame 12 is outside the frames run (0-9)"},
        {"frames beyond the input",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--frames", "3-"},
         2,
         "the input has 1 frames"},
        {"unknown option",
         good("in_0.ppm"),
         {"in_0.ppm", "out.ppm", "--colour", "3"},
         2,
         "unknown option '--colour'"},
        {"missing output", good("in_0.ppm"), {"in_0.ppm"}, 2, "run wants an INPUT and an OUTPUT"},
    });
}

// A run that fails after it has written frames leaves the existing output as it was.
TEST_F(HostBadInputTest, FailureMidwayLeavesTheExistingOutputAlone) {
    // Needs ffmpeg in the host, since the failing input is a damaged video.
    SKIP_UNLESS_HOST_HAS_FFMPEG();
    // Covers both a single output file and a numbered image pattern.
    for (const char *output : {"out.mkv", "out_%d.ppm"}) {
        SCOPED_TRACE(output);
        ScratchFolder folder;
        // Half of the lossless video, so decoding starts and writes frames before it fails.
        write_file(folder.path("cut.mkv"), first_half(media("in.mkv")));
        // For the pattern, the earlier result sits at out_1.ppm, a name the pattern can produce.
        const std::string existing =
            folder.path(output == std::string("out.mkv") ? "out.mkv" : "out_1.ppm");
        // Marker contents, compared byte for byte after the run.
        write_file(existing, "an earlier result");
        const std::vector<std::string> before = folder.files();
        const HostRun run = run_filter({"cut.mkv", output}, folder.path());
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(read_file(existing), "an earlier result");
        // An unchanged listing means no new numbered frame and no temporary file stayed behind.
        EXPECT_EQ(folder.files(), before);
    }
}

} // namespace
