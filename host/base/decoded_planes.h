// A frame kept as its decoder made it, for whoever keys it to convert: planes of one of FFmpeg's
// pixel formats at byte offsets into the frame's memory. Converting there rather than where the
// frame is read takes the conversion off the reading thread, which decoding keeps busy enough.
#ifndef ORMELT_HOST_BASE_DECODED_PLANES_H
#define ORMELT_HOST_BASE_DECODED_PLANES_H

#include <cstdint>

struct DecodedPlanes {
    int32_t format = -1; // FFmpeg's pixel format; -1: the memory holds the editor's pixels
    int32_t strides[4] = {};
    // How its colours are coded (FFmpeg's AVColorSpace and AVColorRange; 2: unstated), which the
    // conversion follows.
    int32_t colour_space = 2;
    int32_t colour_range = 0;
    // Where the offsets would otherwise leave padding: the record goes whole to the workers, and
    // no unset bytes of the run go with it.
    int32_t unused = 0;
    uint64_t offsets[4] = {};
    uint64_t bytes = 0; // from the start of the memory to the end of the last plane

    bool decoded() const {
        return format >= 0;
    }
};

#endif
