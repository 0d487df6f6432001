// The media backend on FFmpeg's libraries: video files and the image formats beyond PNM.
#ifndef ORMELT_HOST_MEDIA_FFMPEG_MEDIA_H
#define ORMELT_HOST_MEDIA_FFMPEG_MEDIA_H

#include <memory>
#include <string>

#include "host/media/media.h"

std::unique_ptr<FrameReader> open_ffmpeg_reader(const std::string &path);

// True for names FFmpeg writes as single images (.png, .jpg, .bmp, .tiff, ...).
bool is_ffmpeg_image_name(const std::string &path);
// True when the image format that `path` names can hold alpha (PNG, TIFF, ...).
bool ffmpeg_image_holds_alpha(const std::string &path);
// Encodes one image in the format that `target` names, into bytes.
std::string encode_ffmpeg_image_bytes(const std::string &target, const RgbFrame &frame);
// Encodes one image in the format that `target` names, into the file `file`.
void encode_ffmpeg_image(const std::string &target, const std::string &file, const RgbFrame &frame);

// Lossless FFV1 for .mkv, H.264 for .mp4 and .mov, the container's own codec otherwise; copies the
// reader's audio where the container takes it. For transparent frames: FFV1 in BGRA, ProRes 4444
// for .mov, VP9 with alpha for .webm; other outputs are refused.
std::unique_ptr<FrameWriter> open_ffmpeg_video_writer(const std::string &path,
                                                      const OutputRequest &request,
                                                      FrameReader &reader, OutputFiles &files);

// How many encoder contexts `writer` encodes its frames on side by side: 1 but for a video
// writer that found more worth it.
int encoding_contexts(const FrameWriter &writer);

// How many of `cores` the encoder of the video file `path` keeps busy on its own while it writes
// the frames of `request`, taking `request.spare_memory` to encode side by side: five in eight for
// x264, some two and a half for each FFV1 context; 0 for other encoders.
double ffmpeg_encoding_cores(const std::string &path, const OutputRequest &request, int cores);

// Bytes the encoder of the video file `path` holds on its own while it writes frames of
// `request` on `cores` cores, with one context: x264's frames in flight, on its threads (half as
// many again as the cores), and FFV1's packet buffer; 0 for other encoders, which hold little.
double ffmpeg_writer_memory(const std::string &path, const OutputRequest &request, int cores);

// True when the video file `path` is encoded without loss (FFV1).
bool ffmpeg_writes_lossless_video(const std::string &path);

#endif
