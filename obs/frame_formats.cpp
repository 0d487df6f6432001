#include "obs/frame_formats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "keying/vector_clones.h"

namespace {

// Where a YUV format keeps a row's Y, U and V: the plane and the first byte of each (the steps
// along the row are unpack_row's).
struct YuvLayout {
    int y_plane, y_offset;
    int u_plane, u_offset;
    int v_plane, v_offset;
};

void make_conversion(const obs_source_frame *frame, YUV_TO_RGB *t) {
    std::memcpy(t->matrix, frame->color_matrix, sizeof t->matrix);
    std::memcpy(t->range_min, frame->color_range_min, sizeof t->range_min);
    std::memcpy(t->range_max, frame->color_range_max, sizeof t->range_max);
    t->full_range = frame->full_range;
    t->made = true;
    for (int k = 0; k < 3; ++k) {
        const bool whole =
            frame->full_range || !(frame->color_range_max[k] > frame->color_range_min[k]);
        t->low[k] = whole ? 0.0f : 255.0f * frame->color_range_min[k];
        t->high[k] = whole ? 255.0f : 255.0f * frame->color_range_max[k];
    }
    for (int c = 0; c < 3; ++c) {
        const float *row = frame->color_matrix + 4 * c;
        for (int k = 0; k < 3; ++k)
            t->from[c][k] = row[k];
        t->constant[c] = 255.0f * row[3] + 0.5f;
    }
}

bool conversion_fits(const obs_source_frame *frame, const YUV_TO_RGB *t) {
    return t->made && t->full_range == frame->full_range &&
           std::memcmp(t->matrix, frame->color_matrix, sizeof t->matrix) == 0 &&
           std::memcmp(t->range_min, frame->color_range_min, sizeof t->range_min) == 0 &&
           std::memcmp(t->range_max, frame->color_range_max, sizeof t->range_max) == 0;
}

// A row's U and V, one each a pixel, from a chroma sample every kChromaStep bytes for every
// (1 << kChromaShift) pixels; and its Y, every kYStep bytes, where they are not side by side
// already. A loop over chroma samples, so that the compiler can vectorise it; with an odd width
// it writes one pixel past the row.
template <int kYStep, int kChromaStep, int kChromaShift>
const unsigned char *unpack_row(const unsigned char *y_row, const unsigned char *u_row,
                                const unsigned char *v_row, int w, YUV_ROWS rows) {
    constexpr int kPixels = 1 << kChromaShift;
    const int samples = (w + kPixels - 1) >> kChromaShift;
    for (int i = 0; i < samples; ++i) {
        const unsigned char u = u_row[i * kChromaStep], v = v_row[i * kChromaStep];
        for (int j = 0; j < kPixels; ++j) {
            rows.u[i * kPixels + j] = u;
            rows.v[i * kPixels + j] = v;
        }
    }
    if (kYStep == 1) return y_row;
    for (int x = 0; x < w; ++x)
        rows.y[x] = y_row[x * kYStep];
    return rows.y;
}

inline float held(float value, float low, float high) {
    return std::min(std::max(value, low), high);
}

// Where each of R, G, B and A goes in a 32-bit pixel of RGBA bytes, on this machine's byte order:
// whole pixels are stored at once, so that the loop vectorises.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned kRedShift = 24, kGreenShift = 16, kBlueShift = 8, kAlphaShift = 0;
#else
constexpr unsigned kRedShift = 0, kGreenShift = 8, kBlueShift = 16, kAlphaShift = 24;
#endif

inline uint32_t level_of(float value) {
    return uint32_t(int(held(value, 0.0f, 255.0f)));
}

// Each level rounded to nearest: the constants carry the half, and the sums are cut at 0 and 255
// before they are truncated.
ORMELT_VECTOR_CLONES
void convert_row(const YUV_TO_RGB &t, const unsigned char *luma, YUV_ROWS rows, int w,
                 uint32_t *out) {
    const float low_y = t.low[0], low_u = t.low[1], low_v = t.low[2];
    const float high_y = t.high[0], high_u = t.high[1], high_v = t.high[2];
    const float ry = t.from[0][0], ru = t.from[0][1], rv = t.from[0][2], rc = t.constant[0];
    const float gy = t.from[1][0], gu = t.from[1][1], gv = t.from[1][2], gc = t.constant[1];
    const float by = t.from[2][0], bu = t.from[2][1], bv = t.from[2][2], bc = t.constant[2];
    const uint32_t opaque = 255u << kAlphaShift;
    for (int x = 0; x < w; ++x) {
        const float y = held(float(luma[x]), low_y, high_y);
        const float u = held(float(rows.u[x]), low_u, high_u);
        const float v = held(float(rows.v[x]), low_v, high_v);
        out[x] = level_of(ry * y + ru * u + rv * v + rc) << kRedShift |
                 level_of(gy * y + gu * u + gv * v + gc) << kGreenShift |
                 level_of(by * y + bu * u + bv * v + bc) << kBlueShift | opaque;
    }
}

template <int kYStep, int kChromaStep, int kChromaShift>
void yuv_frame(const obs_source_frame *f, const YuvLayout &l, int rows_per_chroma,
               const YUV_TO_RGB &t, YUV_ROWS rows, uint32_t *rgba, int first_row, int end_row) {
    const int w = int(f->width);
    for (int y = first_row; y < end_row; ++y) {
        const int cy = y / rows_per_chroma;
        const unsigned char *y_row = f->data[l.y_plane] + size_t(y) * f->linesize[l.y_plane];
        const unsigned char *u_row = f->data[l.u_plane] + size_t(cy) * f->linesize[l.u_plane];
        const unsigned char *v_row = f->data[l.v_plane] + size_t(cy) * f->linesize[l.v_plane];
        const unsigned char *luma = unpack_row<kYStep, kChromaStep, kChromaShift>(
            y_row + l.y_offset, u_row + l.u_offset, v_row + l.v_offset, w, rows);
        convert_row(t, luma, rows, w, rgba + size_t(y) * w);
    }
}

// Four bytes a pixel in, RGBA out: `red` is the byte that holds red (0 or 2), blue the other of
// the two; `opaque` sets the fourth byte to 255.
ORMELT_VECTOR_CLONES
void four_byte_row(const unsigned char *in, int w, int red, bool opaque, unsigned char *out) {
    const int blue = 2 - red;
    const unsigned char alpha_or = opaque ? 255 : 0;
    for (int x = 0; x < w; ++x) {
        out[4 * x + 0] = in[4 * x + red];
        out[4 * x + 1] = in[4 * x + 1];
        out[4 * x + 2] = in[4 * x + blue];
        out[4 * x + 3] = static_cast<unsigned char>(in[4 * x + 3] | alpha_or);
    }
}

ORMELT_VECTOR_CLONES
void swap_red_blue_row(const unsigned char *in, int w, unsigned char *out) {
    for (int x = 0; x < w; ++x) {
        const unsigned char r = in[4 * x + 0], g = in[4 * x + 1], b = in[4 * x + 2],
                            a = in[4 * x + 3];
        out[4 * x + 0] = b;
        out[4 * x + 1] = g;
        out[4 * x + 2] = r;
        out[4 * x + 3] = a;
    }
}

} // namespace

bool frame_format_taken(enum video_format format) {
    switch (format) {
    case VIDEO_FORMAT_I420:
    case VIDEO_FORMAT_NV12:
    case VIDEO_FORMAT_I422:
    case VIDEO_FORMAT_I444:
    case VIDEO_FORMAT_YUY2:
    case VIDEO_FORMAT_YVYU:
    case VIDEO_FORMAT_UYVY:
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_BGRA:
    case VIDEO_FORMAT_BGRX:
        return true;
    default:
        return false;
    }
}

namespace {

// Rows first_row to end_row (not included) of the frame; `t` made for it.
void band_to_rgba(const obs_source_frame *f, const YUV_TO_RGB &t, YUV_ROWS rows, uint32_t *rgba,
                  int first_row, int end_row) {
    const int w = int(f->width);
    switch (f->format) {
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_BGRA:
    case VIDEO_FORMAT_BGRX: {
        const int red = f->format == VIDEO_FORMAT_RGBA ? 0 : 2;
        const bool opaque = f->format == VIDEO_FORMAT_BGRX;
        for (int y = first_row; y < end_row; ++y)
            four_byte_row(f->data[0] + size_t(y) * f->linesize[0], w, red, opaque,
                          reinterpret_cast<unsigned char *>(rgba + size_t(y) * w));
        break;
    }
    case VIDEO_FORMAT_I420:
        yuv_frame<1, 1, 1>(f, YuvLayout{0, 0, 1, 0, 2, 0}, 2, t, rows, rgba, first_row, end_row);
        break;
    case VIDEO_FORMAT_NV12:
        yuv_frame<1, 2, 1>(f, YuvLayout{0, 0, 1, 0, 1, 1}, 2, t, rows, rgba, first_row, end_row);
        break;
    case VIDEO_FORMAT_I422:
        yuv_frame<1, 1, 1>(f, YuvLayout{0, 0, 1, 0, 2, 0}, 1, t, rows, rgba, first_row, end_row);
        break;
    case VIDEO_FORMAT_I444:
        yuv_frame<1, 1, 0>(f, YuvLayout{0, 0, 1, 0, 2, 0}, 1, t, rows, rgba, first_row, end_row);
        break;
    case VIDEO_FORMAT_YUY2: // Y0 U Y1 V
        yuv_frame<2, 4, 1>(f, YuvLayout{0, 0, 0, 1, 0, 3}, 1, t, rows, rgba, first_row, end_row);
        break;
    case VIDEO_FORMAT_YVYU: // Y0 V Y1 U
        yuv_frame<2, 4, 1>(f, YuvLayout{0, 0, 0, 3, 0, 1}, 1, t, rows, rgba, first_row, end_row);
        break;
    case VIDEO_FORMAT_UYVY: // U Y0 V Y1
        yuv_frame<2, 4, 1>(f, YuvLayout{0, 1, 0, 0, 0, 2}, 1, t, rows, rgba, first_row, end_row);
        break;
    default:
        break;
    }
}

// `band(i, first_row, end_row)` for each of `bands` bands of h rows, the first on this thread.
template <typename Band> void in_bands(int h, int bands, Band band) {
    bands = std::max(1, std::min(bands, h));
    std::thread helpers[kMostConversionBands];
    const auto first_row = [&](int i) { return int(int64_t(h) * i / bands); };
    int started = 1;
    for (; started < bands; ++started) {
        const int i = started;
        try {
            helpers[i] = std::thread(
                [&band, i, from = first_row(i), to = first_row(i + 1)] { band(i, from, to); });
        } catch (...) { // no thread to be had: this thread keys the rest
            break;
        }
    }
    band(0, first_row(0), first_row(1));
    for (int i = started; i < bands; ++i)
        band(i, first_row(i), first_row(i + 1));
    for (int i = 1; i < started; ++i)
        helpers[i].join();
}

} // namespace

bool frame_to_rgba(const obs_source_frame *f, YUV_TO_RGB *conversion, const YUV_ROWS *rows,
                   int bands, uint32_t *rgba) {
    if (!frame_format_taken(f->format)) return false;
    const bool yuv = f->format != VIDEO_FORMAT_RGBA && f->format != VIDEO_FORMAT_BGRA &&
                     f->format != VIDEO_FORMAT_BGRX;
    if (yuv && !conversion_fits(f, conversion)) make_conversion(f, conversion);
    const YUV_TO_RGB &t = *conversion;
    in_bands(int(f->height), bands,
             [&](int i, int from, int to) { band_to_rgba(f, t, rows[i], rgba, from, to); });
    return true;
}

void rgba_to_bgra_frame(const uint32_t *rgba, obs_source_frame *bgra, int bands) {
    const int w = int(bgra->width);
    in_bands(int(bgra->height), bands, [&](int, int from, int to) {
        for (int y = from; y < to; ++y)
            swap_red_blue_row(reinterpret_cast<const unsigned char *>(rgba + size_t(y) * w), w,
                              bgra->data[0] + size_t(y) * bgra->linesize[0]);
    });
}

KeyMatrix frame_key_matrix(const obs_source_frame *frame) {
    if (!format_is_yuv(frame->format)) {
        obs_video_info video{};
        return obs_get_video_info(&video) && video.colorspace == VIDEO_CS_601 ? MATRIX_BT601
                                                                              : MATRIX_BT709;
    }
    // Red from V: 1.402 in BT.601 and 1.5748 in BT.709 at full range, both larger at partial
    // range; the frame's own value is nearer one of the two made for its range.
    float bt601[16], bt709[16], low[3], high[3];
    const video_range_type range = frame->full_range ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL;
    if (!video_format_get_parameters(VIDEO_CS_601, range, bt601, low, high) ||
        !video_format_get_parameters(VIDEO_CS_709, range, bt709, low, high))
        return MATRIX_BT709;
    const float red_from_v = frame->color_matrix[2];
    return std::fabs(red_from_v - bt601[2]) < std::fabs(red_from_v - bt709[2]) ? MATRIX_BT601
                                                                               : MATRIX_BT709;
}
