#include "host/media/decoded_conversion.h"

#ifdef ORMELT_HAVE_FFMPEG
#include "host/media/ffmpeg_scaler.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

// The same conversion as the reader's, so the pixels are the same wherever it is made.
struct DecodedConversion::State {
    Scaler scaler;
};

DecodedConversion::DecodedConversion() : state_(std::make_unique<State>()) {}

bool DecodedConversion::to_editor_rows(
    const DecodedPlanes &planes, const uint8_t *memory, int w, int h,
    const std::function<void(const uint8_t *rows, int first, int count)> &take) {
    const AVPixelFormat format = AVPixelFormat(planes.format);
    if (!av_pix_fmt_desc_get(format)) return false;
    const uint8_t *from[4] = {};
    for (int i = 0; i < 4 && planes.strides[i] > 0; ++i)
        from[i] = memory + planes.offsets[i];
    // The scaler's band has rows padded for swscale; the filter takes them one by one.
    return state_->scaler.scale_in_bands(
        from, planes.strides, format, w, h, AV_PIX_FMT_BGR24,
        [&](const uint8_t *rows, size_t stride, int first, int count) {
            for (int i = 0; i < count; ++i)
                take(rows + size_t(i) * stride, first + i, 1);
        });
}
#else
struct DecodedConversion::State {};

DecodedConversion::DecodedConversion() = default;

bool DecodedConversion::to_editor_rows(
    const DecodedPlanes &, const uint8_t *, int, int,
    const std::function<void(const uint8_t *rows, int first, int count)> &) {
    return false; // nothing in this build leaves frames as decoded
}
#endif

DecodedConversion::~DecodedConversion() = default;
