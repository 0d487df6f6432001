#include "host/media/decoded_conversion.h"

#ifdef ORMELT_HAVE_FFMPEG
#include "host/media/ffmpeg_scaler.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

// The same conversion as the reader's, so the pixels are the same wherever it is made.
struct DecodedConversion::State {
    Scaler scaler{1};
};

DecodedConversion::DecodedConversion() : state_(std::make_unique<State>()) {}

bool DecodedConversion::to_editor_pixels(const DecodedPlanes &planes, const uint8_t *memory, int w,
                                         int h, uint8_t *pixels) {
    const AVPixelFormat format = AVPixelFormat(planes.format);
    if (!av_pix_fmt_desc_get(format)) return false;
    const uint8_t *from[4] = {};
    for (int i = 0; i < 4 && planes.strides[i] > 0; ++i)
        from[i] = memory + planes.offsets[i];
    uint8_t *to[4] = {pixels, nullptr, nullptr, nullptr};
    const int to_strides[4] = {w * 3, 0, 0, 0};
    return state_->scaler.scale(from, planes.strides, format, w, h, to, to_strides,
                                AV_PIX_FMT_BGR24);
}
#else
struct DecodedConversion::State {};

DecodedConversion::DecodedConversion() = default;

bool DecodedConversion::to_editor_pixels(const DecodedPlanes &, const uint8_t *, int, int,
                                         uint8_t *) {
    return false; // nothing in this build leaves frames as decoded
}
#endif

DecodedConversion::~DecodedConversion() = default;
