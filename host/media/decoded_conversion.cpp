#include "host/media/decoded_conversion.h"

#ifdef ORMELT_HAVE_FFMPEG
#include <vector>

#include "host/media/ffmpeg_frame_conversion.h"
#include "host/media/ffmpeg_scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

bool planes_fit(const DecodedPlanes &planes, int w, int h, uint64_t bytes) {
    const AVPixelFormat format = AVPixelFormat(planes.format);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    const int count = av_pix_fmt_count_planes(format);
    if (!descriptor || count <= 0 || count > 4 || w <= 0 || h <= 0) return false;
    for (int i = 0; i < count; ++i) {
        const int row_bytes = av_image_get_linesize(format, w, i);
        const int rows = i == 1 || i == 2 ? -((-h) >> descriptor->log2_chroma_h) : h; // rounded up
        if (row_bytes <= 0 || planes.strides[i] < row_bytes) return false;
        // All in 64 bits: strides and rows are below 2^31, the offset is checked first.
        const uint64_t offset = planes.offsets[i];
        const uint64_t extent =
            uint64_t(planes.strides[i]) * uint64_t(rows - 1) + uint64_t(row_bytes);
        if (offset > bytes || extent > bytes - offset) return false;
    }
    return true;
}

// The same conversion as the reader's, so the pixels are the same wherever it is made.
struct DecodedConversion::State {
    Scaler scaler;
    std::vector<uint8_t> row; // a row swapped into the editor's order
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
    bool swap = false;
    const AVPixelFormat target = packed_target(format, h, true, 3, swap);
    if (swap) state_->row.resize(size_t(w) * 3);
    // The scaler's band has rows padded for swscale; the filter takes them one by one.
    return state_->scaler.scale_in_bands(
        from, planes.strides, format, w, h, target,
        [&](const uint8_t *rows, size_t stride, int first, int count) {
            for (int i = 0; i < count; ++i) {
                const uint8_t *row = rows + size_t(i) * stride;
                if (swap) {
                    unpack_row(row, 3, true, size_t(w), state_->row.data(), nullptr);
                    row = state_->row.data();
                }
                take(row, first + i, 1);
            }
        },
        FrameColour{planes.colour_space, planes.colour_range});
}
#else
bool planes_fit(const DecodedPlanes &, int, int, uint64_t) {
    return false; // nothing in this build leaves frames as decoded
}

struct DecodedConversion::State {};

DecodedConversion::DecodedConversion() = default;

bool DecodedConversion::to_editor_rows(
    const DecodedPlanes &, const uint8_t *, int, int,
    const std::function<void(const uint8_t *rows, int first, int count)> &) {
    return false; // nothing in this build leaves frames as decoded
}
#endif

DecodedConversion::~DecodedConversion() = default;
