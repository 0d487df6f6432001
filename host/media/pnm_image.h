// The built-in image format of every build: binary PPM (P6) and PAM (P7, TUPLTYPE RGB), 8 bits
// per channel.
#ifndef ORMELT_HOST_MEDIA_PNM_IMAGE_H
#define ORMELT_HOST_MEDIA_PNM_IMAGE_H

#include <string>

#include "host/base/rgb_frame.h"

// True for the names the built-in format reads and writes (.ppm, .pam, in any case).
bool is_pnm_name(const std::string &path);
// True for the names written as PAM (.pam); the other names are written as PPM.
bool is_pam_name(const std::string &path);

// Throws HostError for anything but a complete 8-bit RGB image of an acceptable size; checks the
// file holds all the pixels before taking memory for them.
RgbFrame read_pnm(const std::string &path);

// Writes `frame` into `file`, a new file, as P7 when `as_pam`, otherwise P6. Throws HostError
// naming `target`, the image the file becomes.
void write_pnm(const std::string &target, const std::string &file, const RgbFrame &frame,
               bool as_pam);

#endif
