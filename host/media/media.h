// The host's media layer: frames in from a file, frames out to a file. Built-in PNM images are in
// every build; FFmpeg's libraries add video and the other image formats where they are found.
#ifndef ORMELT_HOST_MEDIA_MEDIA_H
#define ORMELT_HOST_MEDIA_MEDIA_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "host/base/decoded_planes.h"
#include "host/base/host_error.h"
#include "host/base/rgb_frame.h"
#include "host/media/numbered_pattern.h"

struct FrameRate {
    int num = 25;
    int den = 1;
};

struct Rational {
    int num = 1;
    int den = 1;
};

struct MediaInfo {
    int w = 0; // of the first frame, as shown (after any rotation)
    int h = 0;
    int64_t frames = -1; // -1 when the container does not say
    bool frames_exact = false;
    bool one_size = true;       // every frame has the first one's size (not so in image sequences)
    FrameRate rate;             // the nominal rate; frames keep their own times
    bool constant_rate = false; // the times are those of the nominal rate, as near as they can be
    Rational time_base{1, 25};  // of the frames' pts
    int64_t start_pts = 0;      // the first frame's pts
    Rational pixel_aspect;      // width of a pixel to its height, as the input shows it
    int rotation = 0;           // degrees clockwise the input asked the player to turn it
    bool alpha = false;         // frames carry transparency
    std::string codec;          // the video's codec, for messages
    // The threads its decoder holds pictures for; 0: one for each core and one more.
    int decoder_threads = 0;
};

class AudioSource; // in builds with FFmpeg's libraries

// A frame too large for the memory offered, which the reader keeps: its next read gives it.
struct LargerFrameKept : HostError {
    using HostError::HostError;
};

class FrameReader {
  public:
    virtual ~FrameReader() = default;
    virtual const MediaInfo &info() const = 0;
    // The next frame; false at the end. Throws HostError for a damaged input.
    virtual bool read(RgbFrame &frame) = 0;
    // Frames in the editor's pixel order (blue, green, red) from here on, where the reader can
    // give them so at no cost.
    virtual void give_editor_order() {}
    // As read(), with the pixels put in `pixels` (`capacity` bytes) instead of `frame.rgb`, which
    // the reader may leave empty. Throws HostError for a frame larger than `capacity`, or
    // LargerFrameKept where the reader can give it again.
    virtual bool read_into(RgbFrame &frame, uint8_t *pixels, size_t capacity) {
        if (!read(frame)) return false;
        if (frame.rgb.size() > capacity) throw larger_than(frame.w, frame.h);
        std::copy(frame.rgb.begin(), frame.rgb.end(), pixels);
        return true;
    }
    // As read_into(), but the frame may stay as its decoder made it where it fits in `capacity`
    // bytes as such; `planes` says how it was left.
    virtual bool read_decoded_into(RgbFrame &frame, DecodedPlanes &planes, uint8_t *memory,
                                   size_t capacity) {
        planes = DecodedPlanes{};
        return read_into(frame, memory, capacity);
    }
    static HostError larger_than(int w, int h) {
        return HostError("a frame of " + std::to_string(w) + "x" + std::to_string(h) +
                         " is larger than the first; name --jobs 1 to run frames of any size");
    }
    // As read(), without making the frame: for frames passed over on the way to another.
    virtual bool skip() {
        RgbFrame unused;
        return read(unused);
    }
    // Goes to frame `number` (counted from 0), which read() then gives. False when the reader
    // cannot go there; it must then be opened again.
    virtual bool seek(int64_t) {
        return false;
    }
    // The input's audio, for a writer that copies it; null when there is none.
    virtual AudioSource *audio() {
        return nullptr;
    }
};

// What an output should hold beyond its frames.
struct OutputRequest {
    MediaInfo input;
    // Frames taken from the input: the first and one past the last (-1: to the end), so that
    // audio can be cut to the same stretch.
    int64_t first_frame = 0;
    int64_t end_frame = -1;
    // The frames carry alpha that the output must keep (a transparent key): a format that cannot
    // hold it is refused before any frame is keyed.
    bool transparent = false;
    // Memory the rest of the run leaves unused, in bytes, which the writer may take to encode
    // frames side by side; 0 keeps it to one frame at a time.
    double spare_memory = 0;
    // Contexts to encode groups of frames on side by side, where the encoder allows it; 0: as
    // many as help and `spare_memory` holds.
    int encoder_contexts = 0;
};

// Where transparent frames can go, for messages that refuse the others.
extern const char *const kTransparentOutputs;

class FrameWriter {
  public:
    virtual ~FrameWriter() = default;
    virtual void write(const RgbFrame &frame) = 0;
    // False for a writer that does not look at the pixels (null:).
    virtual bool keeps_frames() const {
        return true;
    }
    // Flushes everything into the files; nothing is final until the caller commits them.
    virtual void finish() = 0;
};

class OutputFiles;

// The output name that discards frames, for timing the filter alone.
extern const char *const kNullOutput;

// Chooses the reader by the input's name and opens it. Throws HostError.
std::unique_ptr<FrameReader> open_reader(const std::string &path);
// Chooses the writer by the output's name; its files are temporaries registered in `files`. Throws
// HostError, with usage errors for names the build cannot write.
std::unique_ptr<FrameWriter> open_writer(const std::string &path, const OutputRequest &request,
                                         FrameReader &reader, OutputFiles &files);
// How many of `cores` the writer that open_writer() would choose for `path` keeps busy encoding on
// threads of its own: those of x264 and FFV1 (ffmpeg_encoding_cores()); 0 for null:, images and
// other encoders.
double encoding_cores(const std::string &path, const OutputRequest &request, int cores);
// Bytes the writer that open_writer() would choose for `path` holds for its encoder, with one
// context (ffmpeg_writer_memory()): large for x264 and FFV1 at 4K; 0 for null:, images and other
// encoders.
double writer_memory(const std::string &path, const OutputRequest &request, int cores);
// True when the writer for `path` encodes video without loss: packets of megabytes a frame.
bool writes_lossless_video(const std::string &path);

#endif
