// Frames as uncompressed BMP images: what a browser shows without decoding effort, and cheap
// enough to make for every change of a setting at full HD.
#ifndef ORMELT_HOST_BMP_IMAGE_H
#define ORMELT_HOST_BMP_IMAGE_H

#include <string>

#include "host/rgb_frame.h"

std::string encode_bmp(const RgbFrame &frame);

#endif
