#include "obs/frame_formats.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "keying/vector_clones.h"

namespace {

constexpr int kFraction = 16;

// Where a YUV format keeps a row's Y, U and V: the plane and the first byte of each (the steps
// along the row are yuv_row's).
struct YuvLayout {
    int y_plane, y_offset;
    int u_plane, u_offset;
    int v_plane, v_offset;
};

void make_tables(const obs_source_frame *frame, YUV_TABLES *t) {
    std::memcpy(t->matrix, frame->color_matrix, sizeof t->matrix);
    std::memcpy(t->range_min, frame->color_range_min, sizeof t->range_min);
    std::memcpy(t->range_max, frame->color_range_max, sizeof t->range_max);
    t->full_range = frame->full_range;
    t->made = true;
    double low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        const bool whole =
            frame->full_range || !(frame->color_range_max[k] > frame->color_range_min[k]);
        low[k] = whole ? 0.0 : frame->color_range_min[k];
        high[k] = whole ? 1.0 : frame->color_range_max[k];
    }
    const double scale = 255.0 * (1 << kFraction);
    int32_t(*parts[3])[256] = {t->from_y, t->from_u, t->from_v};
    for (int c = 0; c < 3; ++c) {
        const float *row = frame->color_matrix + 4 * c;
        for (int k = 0; k < 3; ++k)
            for (int value = 0; value < 256; ++value) {
                double level = value / 255.0;
                level = level < low[k] ? low[k] : level > high[k] ? high[k] : level;
                // The constant and the rounding half ride on Y's part.
                const double extra = k == 0 ? row[3] * scale + (1 << (kFraction - 1)) : 0.0;
                parts[k][c][value] = int32_t(std::lround(double(row[k]) * level * scale + extra));
            }
    }
}

bool tables_fit(const obs_source_frame *frame, const YUV_TABLES *t) {
    return t->made && t->full_range == frame->full_range &&
           std::memcmp(t->matrix, frame->color_matrix, sizeof t->matrix) == 0 &&
           std::memcmp(t->range_min, frame->color_range_min, sizeof t->range_min) == 0 &&
           std::memcmp(t->range_max, frame->color_range_max, sizeof t->range_max) == 0;
}

inline unsigned char level_of(int32_t sum) {
    const int32_t level = sum >> kFraction;
    return static_cast<unsigned char>(level < 0 ? 0 : level > 255 ? 255 : level);
}

// One row: Y every kYStep bytes, U and V every kChromaStep bytes, a chroma sample for every
// (1 << kChromaShift) pixels.
template <int kYStep, int kChromaStep, int kChromaShift>
void yuv_row(const unsigned char *y_row, const unsigned char *u_row, const unsigned char *v_row,
             int w, const YUV_TABLES &t, unsigned char *out) {
    for (int x = 0; x < w; ++x) {
        const int c = (x >> kChromaShift) * kChromaStep;
        const unsigned Y = y_row[x * kYStep], U = u_row[c], V = v_row[c];
        out[4 * x + 0] = level_of(t.from_y[0][Y] + t.from_u[0][U] + t.from_v[0][V]);
        out[4 * x + 1] = level_of(t.from_y[1][Y] + t.from_u[1][U] + t.from_v[1][V]);
        out[4 * x + 2] = level_of(t.from_y[2][Y] + t.from_u[2][U] + t.from_v[2][V]);
        out[4 * x + 3] = 255;
    }
}

template <int kYStep, int kChromaStep, int kChromaShift>
void yuv_frame(const obs_source_frame *f, const YuvLayout &l, int rows_per_chroma,
               const YUV_TABLES &t, uint32_t *rgba) {
    const int w = int(f->width), h = int(f->height);
    for (int y = 0; y < h; ++y) {
        const int cy = y / rows_per_chroma;
        const unsigned char *y_row = f->data[l.y_plane] + size_t(y) * f->linesize[l.y_plane];
        const unsigned char *u_row = f->data[l.u_plane] + size_t(cy) * f->linesize[l.u_plane];
        const unsigned char *v_row = f->data[l.v_plane] + size_t(cy) * f->linesize[l.v_plane];
        yuv_row<kYStep, kChromaStep, kChromaShift>(
            y_row + l.y_offset, u_row + l.u_offset, v_row + l.v_offset, w, t,
            reinterpret_cast<unsigned char *>(rgba + size_t(y) * w));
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

bool frame_to_rgba(const obs_source_frame *f, YUV_TABLES *tables, uint32_t *rgba) {
    const int w = int(f->width), h = int(f->height);
    switch (f->format) {
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_BGRA:
    case VIDEO_FORMAT_BGRX: {
        const int red = f->format == VIDEO_FORMAT_RGBA ? 0 : 2;
        const bool opaque = f->format == VIDEO_FORMAT_BGRX;
        for (int y = 0; y < h; ++y)
            four_byte_row(f->data[0] + size_t(y) * f->linesize[0], w, red, opaque,
                          reinterpret_cast<unsigned char *>(rgba + size_t(y) * w));
        return true;
    }
    default:
        break;
    }
    if (!frame_format_taken(f->format)) return false;
    if (!tables_fit(f, tables)) make_tables(f, tables);
    const YUV_TABLES &t = *tables;
    switch (f->format) {
    case VIDEO_FORMAT_I420:
        yuv_frame<1, 1, 1>(f, YuvLayout{0, 0, 1, 0, 2, 0}, 2, t, rgba);
        break;
    case VIDEO_FORMAT_NV12:
        yuv_frame<1, 2, 1>(f, YuvLayout{0, 0, 1, 0, 1, 1}, 2, t, rgba);
        break;
    case VIDEO_FORMAT_I422:
        yuv_frame<1, 1, 1>(f, YuvLayout{0, 0, 1, 0, 2, 0}, 1, t, rgba);
        break;
    case VIDEO_FORMAT_I444:
        yuv_frame<1, 1, 0>(f, YuvLayout{0, 0, 1, 0, 2, 0}, 1, t, rgba);
        break;
    case VIDEO_FORMAT_YUY2: // Y0 U Y1 V
        yuv_frame<2, 4, 1>(f, YuvLayout{0, 0, 0, 1, 0, 3}, 1, t, rgba);
        break;
    case VIDEO_FORMAT_YVYU: // Y0 V Y1 U
        yuv_frame<2, 4, 1>(f, YuvLayout{0, 0, 0, 3, 0, 1}, 1, t, rgba);
        break;
    case VIDEO_FORMAT_UYVY: // U Y0 V Y1
        yuv_frame<2, 4, 1>(f, YuvLayout{0, 1, 0, 0, 0, 2}, 1, t, rgba);
        break;
    default:
        return false;
    }
    return true;
}

void rgba_to_bgra_frame(const uint32_t *rgba, obs_source_frame *bgra) {
    const int w = int(bgra->width), h = int(bgra->height);
    for (int y = 0; y < h; ++y)
        swap_red_blue_row(reinterpret_cast<const unsigned char *>(rgba + size_t(y) * w), w,
                          bgra->data[0] + size_t(y) * bgra->linesize[0]);
}
