/*
 * Reads or writes either one image file or a numbered pattern of them, each decoded or encoded
 * whole by a callback the caller passes in. The reader counts the files once, when it opens, and
 * keeps two counters: next_ is the file number to open, and done_ is the number of frames already
 * given. For a pattern the two differ by the first number found, so skip() and seek() can move
 * both without decoding anything. The writer numbers its files from 1 and writes each one to a
 * temporary from OutputFiles.
 */
#include "host/media/image_sequence.h"

#include <filesystem>

#include "host/base/host_error.h"
#include "host/media/output_files.h"

namespace {

namespace fs = std::filesystem;

class ImageSequenceReader : public FrameReader {
  public:
    ImageSequenceReader(const std::string &path, ImageDecoder decode)
        : path_(path), decode_(std::move(decode)) {
        std::error_code error;
        if (is_numbered_pattern(path)) {
            pattern_ = true;
            // With files 1 to 4 present, first is 1 and end is 5, the first missing number, so the
            // input holds 5 - 1 = 4 frames.
            const NumberedFiles files = find_numbered_files(path);
            if (files.first < 0)
                throw HostError("input '" + path + "' not found: no numbered file");
            next_ = files.first;
            info_.frames = files.end - files.first;
        } else {
            if (!fs::exists(path, error)) throw HostError("input '" + path + "' not found");
            info_.frames = 1;
        }
        info_.frames_exact = true;
        info_.one_size = info_.frames == 1;
        // The size of the first frame; it is decoded again when read.
        const RgbFrame first = decode_(current_path());
        info_.w = first.w;
        info_.h = first.h;
    }

    const MediaInfo &info() const override {
        return info_;
    }

    bool read(RgbFrame &frame) override {
        if (done_ >= info_.frames) return false;
        frame = decode_(current_path());
        // pts counts the frames given, not the file numbers, so a sequence starting at file 1
        // still starts at pts 0.
        frame.pts = done_; // at the nominal rate
        ++next_;
        ++done_;
        return true;
    }

    // The images are files of their own: passing over one or going back needs no decoding.
    bool skip() override {
        if (done_ >= info_.frames) return false;
        ++next_;
        ++done_;
        return true;
    }
    bool seek(int64_t number) override {
        // number may equal frames, which places the reader at the end, where read() returns false.
        if (number < 0 || number > info_.frames) return false;
        // Keeps next_ - done_ at the first file's number. With the first file at 1, done_ 0 and
        // seek(3), next_ becomes 4.
        next_ += number - done_;
        done_ = number;
        return true;
    }

  private:
    std::string current_path() const {
        return pattern_ ? expand_pattern(path_, next_) : path_;
    }

    std::string path_;
    ImageDecoder decode_;
    bool pattern_ = false;
    int64_t next_ = 0;
    int64_t done_ = 0;
    MediaInfo info_;
};

class ImageSequenceWriter : public FrameWriter {
  public:
    ImageSequenceWriter(const std::string &path, ImageEncoder encode, OutputFiles &files)
        : path_(path), encode_(std::move(encode)), files_(files),
          pattern_(is_numbered_pattern(path)) {
        // Given the first name this writer will produce: number 1 for a pattern, else the plain
        // name.
        files_.prepare_for(pattern_ ? expand_pattern(path_, 1) : path_);
    }

    void write(const RgbFrame &frame) override {
        // A plain name takes one frame only, so the second write is refused.
        if (!pattern_ && written_ > 0) throw several_frames_error(path_);
        const std::string target = pattern_ ? expand_pattern(path_, written_ + 1) : path_;
        encode_(target, files_.temporary_for(target), frame);
        ++written_;
    }

    void finish() override {}

    // For "out/key.png" it suggests "out/key_%04d.png".
    static HostError several_frames_error(const std::string &path) {
        const fs::path name(path);
        const std::string suggestion =
            (name.parent_path() / (name.stem().string() + "_%04d" + name.extension().string()))
                .string();
        return usage_error("output '" + path +
                           "' is one image but there are several frames: name a numbered pattern "
                           "such as '" +
                           suggestion + "'");
    }

  private:
    std::string path_;
    ImageEncoder encode_;
    OutputFiles &files_;
    bool pattern_;
    int64_t written_ = 0;
};

} // namespace

std::unique_ptr<FrameReader> open_image_sequence(const std::string &path, ImageDecoder decode) {
    return std::make_unique<ImageSequenceReader>(path, std::move(decode));
}

std::unique_ptr<FrameWriter> create_image_sequence(const std::string &path,
                                                   const OutputRequest &request,
                                                   ImageEncoder encode, OutputFiles &files) {
    int64_t frames = request.input.frames;
    // With 100 input frames, end_frame 50 and first_frame 10, 40 frames are written. With an
    // unknown count, frames stays negative and nothing is refused here; write() refuses the second
    // frame later.
    if (frames >= 0 && request.end_frame >= 0 && request.end_frame < frames)
        frames = request.end_frame;
    frames -= request.first_frame;
    if (!is_numbered_pattern(path) && request.input.frames_exact && frames > 1)
        throw ImageSequenceWriter::several_frames_error(path);
    return std::make_unique<ImageSequenceWriter>(path, std::move(encode), files);
}
