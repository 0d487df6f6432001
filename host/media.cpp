/*
 * Picks how frames are read and written from the path's name. PPM and PAM names go through
 * numbered image sequences, and other names go to FFmpeg when the build has it; otherwise they
 * fail with an error. A numbered name carries one %d or %0Nd, which find_number locates and
 * expand_pattern fills in. The output name kNullOutput gives a writer that drops every frame.
 */
#include "host/media.h"

#include <cstdio>
#include <filesystem>

#include "host/host_error.h"
#include "host/image_sequence.h"
#include "host/output_files.h"
#include "host/pnm_image.h"

#ifdef ORMELT_HAVE_FFMPEG
#include "host/ffmpeg_media.h"
#endif

const char *const kNullOutput = "null:";

namespace {

// Position and length of the %d or %0Nd in a name, or npos.
std::pair<size_t, size_t> find_number(const std::string &path) {
    // Stops one short of the end, since a '%' in the last place cannot be followed by 'd'.
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i] != '%') continue;
        size_t j = i + 1;
        // Takes at most three digits after the '%'.
        while (j < path.size() && j - i <= 3 && path[j] >= '0' && path[j] <= '9')
            ++j;
        // A width must begin with '0', so "frame_%04d" matches, while "%4d" and "%5d" are passed
        // over and the search goes on.
        if (j < path.size() && path[j] == 'd' && (j == i + 1 || path[i + 1] == '0'))
            return {i, j + 1 - i};
    }
    return {std::string::npos, 0};
}

class NullWriter : public FrameWriter {
  public:
    void write(const RgbFrame &) override {}
    void finish() override {}
};

} // namespace

bool is_numbered_pattern(const std::string &path) {
    return find_number(path).first != std::string::npos;
}

std::string expand_pattern(const std::string &pattern, int64_t number) {
    const auto [at, length] = find_number(pattern);
    if (at == std::string::npos) return pattern;
    // Keeps the '%' and any width and replaces the 'd' with "lld" so the 64-bit number fits. For
    // example, "img_%04d.ppm" with 12 gives "%04lld" and then "img_0012.ppm".
    const std::string format = pattern.substr(at, length - 1) + "lld";
    char digits[32];
    std::snprintf(digits, sizeof digits, format.c_str(), static_cast<long long>(number));
    return pattern.substr(0, at) + digits + pattern.substr(at + length);
}

std::unique_ptr<FrameReader> open_reader(const std::string &path) {
    if (is_pnm_name(path)) return open_image_sequence(path, read_pnm);
#ifdef ORMELT_HAVE_FFMPEG
    return open_ffmpeg_reader(path);
#else
    std::error_code error;
    // A numbered pattern names many files, so only a plain name is checked for existence; either
    // way this build cannot read it.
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
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
        throw HostError("cannot write '" + path + "': there is no folder '" + folder.string() +
                        "'");
    if (is_pnm_name(path)) {
        // Any PNM name not ending in .ppm or .PPM is written as PAM.
        const bool as_pam = std::filesystem::path(path).extension() != ".ppm" &&
                            std::filesystem::path(path).extension() != ".PPM";
        return create_image_sequence(
            path, request,
            [as_pam](const std::string &file, const RgbFrame &frame) {
                write_pnm(file, frame, as_pam);
            },
            files);
    }
#ifdef ORMELT_HAVE_FFMPEG
    if (is_ffmpeg_image_name(path))
        return create_image_sequence(
            path, request,
            [path](const std::string &file, const RgbFrame &frame) {
                encode_ffmpeg_image(path, file, frame);
            },
            files);
    return open_ffmpeg_video_writer(path, request, reader, files);
#else
    (void)reader;
    throw usage_error("cannot write '" + path + "': this build writes PPM and PAM images only");
#endif
}
