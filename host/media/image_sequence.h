// One image or a numbered sequence of images, each read or written whole by a per-image codec.
#ifndef ORMELT_HOST_MEDIA_IMAGE_SEQUENCE_H
#define ORMELT_HOST_MEDIA_IMAGE_SEQUENCE_H

#include <functional>
#include <memory>
#include <string>

#include "host/media/media.h"

using ImageDecoder = std::function<RgbFrame(const std::string &path)>;
// Writes `frame` into `file`, a temporary; `target` is the image's name, for its type and messages.
using ImageEncoder =
    std::function<void(const std::string &target, const std::string &file, const RgbFrame &frame)>;

// A pattern's numbers start at the first of 0 to 4 that exists and run while files exist.
std::unique_ptr<FrameReader> open_image_sequence(const std::string &path, ImageDecoder decode);

// A pattern is numbered from 1; a plain name takes one frame only.
std::unique_ptr<FrameWriter> create_image_sequence(const std::string &path,
                                                   const OutputRequest &request,
                                                   ImageEncoder encode, OutputFiles &files);

#endif
