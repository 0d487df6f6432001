/*
 * Picks the reader and the writer from a name. PNM names always go to the built-in image sequence
 * code. Every other name goes to FFmpeg's image or video code in builds that have it, and is
 * refused in builds that do not. Names are checked before any frame is processed: the folder, the
 * length of the longest file name a pattern can expand to, and whether the format can hold alpha.
 * The cores and memory estimates are non-zero only for names that go to FFmpeg's video writer.
 */
#include "host/media/media.h"

#include <cstdio>
#include <filesystem>

#include "host/base/host_error.h"
#include "host/media/image_sequence.h"
#include "host/media/output_files.h"
#include "host/media/pnm_image.h"

#ifdef ORMELT_HAVE_FFMPEG
#include "host/media/ffmpeg_media.h"
#endif

// Matched by exact string equality in open_writer(), so it never reaches the file checks.
const char *const kNullOutput = "null:";
const char *const kTransparentOutputs =
    "name .png images, .mkv (FFV1), .mov (ProRes 4444) or .webm (VP9)";

namespace {

// Takes every frame and keeps none; keeps_frames() false lets the caller know the pixels are not
// looked at.
class NullWriter : public FrameWriter {
  public:
    void write(const RgbFrame &) override {}
    bool keeps_frames() const override {
        return false;
    }
    void finish() override {}
};

std::string file_name(const std::string &path) {
    return std::filesystem::path(path).filename().string();
}

// Longer names are refused by the file system, which would be found out only once the whole
// input has been keyed.
constexpr size_t kMaxNameBytes = 255;

} // namespace

std::unique_ptr<FrameReader> open_reader(const std::string &path) {
    if (is_numbered_pattern(path)) {
        // A sequence with a gap would end early without a word.
        const NumberedFiles files = find_numbered_files(path);
        // later is a number that exists past the gap. With files 1, 2 and 4, end is 3 and later is
        // 4, and reading stops with an error instead of yielding only two frames.
        if (files.first >= 0 && files.later >= 0)
            throw HostError(
                "cannot read '" + path + "': " + file_name(expand_pattern(path, files.end)) +
                " is missing, yet " + file_name(expand_pattern(path, files.later)) + " follows it");
    }
    // Checked before FFmpeg, so PNM input never depends on the build.
    if (is_pnm_name(path)) return open_image_sequence(path, read_pnm);
#ifdef ORMELT_HAVE_FFMPEG
    return open_ffmpeg_reader(path);
#else
    std::error_code error;
    // A plain name that does not exist gets the "not found" message rather than the message about
    // this build's formats.
    if (!is_numbered_pattern(path) && !std::filesystem::exists(path, error))
        throw HostError("input '" + path + "' not found");
    throw HostError("cannot read '" + path + "': this build reads PPM and PAM images only");
#endif
}

std::unique_ptr<FrameWriter> open_writer(const std::string &path, const OutputRequest &request,
                                         FrameReader &reader, OutputFiles &files) {
    if (path == kNullOutput) return std::make_unique<NullWriter>();
    // Found out before any frame is processed, not at the first write.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    // An empty folder means the current one and is not checked.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
        throw HostError("cannot write '" + path + "': there is no folder '" + folder.string() +
                        "'");
    // Expands the pattern with the widest number there is, so that the length check holds for
    // every frame's name.
    const std::string longest = expand_pattern(path, INT64_MAX);
    if (file_name(longest).size() > kMaxNameBytes)
        throw usage_error("cannot write '" + path + "': the file name is longer than " +
                          std::to_string(kMaxNameBytes) + " bytes");
    if (is_pnm_name(path)) {
        if (request.transparent)
            throw usage_error("cannot write '" + path +
                              "' with transparency: PPM and PAM images here hold colours only; " +
                              kTransparentOutputs);
        // Decided once from the name and captured by value, so each image of a sequence is written
        // in the same format.
        const bool as_pam = is_pam_name(path);
        return create_image_sequence(
            path, request,
            [as_pam](const std::string &target, const std::string &file, const RgbFrame &frame) {
                write_pnm(target, file, frame, as_pam);
            },
            files);
    }
#ifdef ORMELT_HAVE_FFMPEG
    if (is_ffmpeg_image_name(path)) {
        if (request.transparent && !ffmpeg_image_holds_alpha(path))
            throw usage_error("cannot write '" + path + "' with transparency: the image format " +
                              "has no alpha; " + kTransparentOutputs);
        return create_image_sequence(
            path, request,
            [](const std::string &target, const std::string &file, const RgbFrame &frame) {
                encode_ffmpeg_image(target, file, frame);
            },
            files);
    }
    // Every name not taken above is treated as a video file, and this writer is also handed the
    // reader.
    return open_ffmpeg_video_writer(path, request, reader, files);
#else
    (void)reader;
    throw usage_error("cannot write '" + path + "': this build writes PPM and PAM images only");
#endif
}

#ifdef ORMELT_HAVE_FFMPEG
namespace {

// True for names that open_writer() hands to FFmpeg's video writer.
bool names_video_file(const std::string &path) {
    // Mirrors the order of the checks in open_writer(); the two must change together, or the
    // estimates below would describe a different writer.
    return path != kNullOutput && !is_pnm_name(path) && !is_ffmpeg_image_name(path);
}

} // namespace
#endif

double encoding_cores(const std::string &path, const OutputRequest &request, int cores) {
#ifdef ORMELT_HAVE_FFMPEG
    if (names_video_file(path)) return ffmpeg_encoding_cores(path, request, cores);
#else
    (void)path;
    (void)request;
    (void)cores;
#endif
    // Images, null: and builds without FFmpeg keep no cores busy encoding.
    return 0;
}

double writer_memory(const std::string &path, const OutputRequest &request, int cores) {
#ifdef ORMELT_HAVE_FFMPEG
    if (names_video_file(path)) return ffmpeg_writer_memory(path, request, cores);
#else
    (void)path;
    (void)request;
    (void)cores;
#endif
    return 0;
}

bool writes_lossless_video(const std::string &path) {
#ifdef ORMELT_HAVE_FFMPEG
    // The && means the FFmpeg check is only made for names that go to the video writer.
    return names_video_file(path) && ffmpeg_writes_lossless_video(path);
#else
    (void)path;
    return false;
#endif
}
