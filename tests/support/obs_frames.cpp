#include "tests/support/obs_frames.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int kPad = 13; // bytes past each row

// Four-byte formats: the picture as it is (BGRX's fourth byte is junk the filter must not read
// as alpha).
static void four_byte_frame(const FormatCase &fc, int w, int h, const std::vector<Rgba> &picture,
                            TestFrame *t) {
    const size_t line = size_t(w) * 4 + kPad;
    t->planes[0].assign(line * h, 0xcd);
    t->rgb = picture;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba &p = picture[size_t(y) * w + x];
            uint8_t *q = &t->planes[0][line * y + 4 * x];
            const bool bgr = fc.format != VIDEO_FORMAT_RGBA;
            q[0] = bgr ? p.b : p.r;
            q[1] = p.g;
            q[2] = bgr ? p.r : p.b;
            q[3] = fc.format == VIDEO_FORMAT_BGRX ? uint8_t(x * 31 + y) : p.a;
            if (fc.format == VIDEO_FORMAT_BGRX) t->rgb[size_t(y) * w + x].a = 255;
        }
    t->frame.linesize[0] = uint32_t(line);
}

// YUV formats: each pixel's Y, and each chroma block's U and V from its top-left pixel, by the
// BT.709 equations whatever the frame's colour space says (any YUV will do); the RGB the frame
// holds is then what the frame's own matrix makes of them, worked out here in double. Where a
// channel falls within a hair of a half level, two exact ways of rounding may part, so that
// pixel's Y moves by one and it is worked out again.
static void yuv_frame(const FormatCase &fc, int w, int h, const std::vector<Rgba> &picture,
                      TestFrame *t) {
    float matrix[16], low[3], high[3];
    if (!video_format_get_parameters_for_format(fc.colorspace, fc.range, fc.format, matrix, low,
                                                high)) {
        fprintf(stderr, "libobs has no colour matrix for %s\n", get_video_format_name(fc.format));
        abort();
    }
    std::memcpy(t->frame.color_matrix, matrix, sizeof matrix);
    std::memcpy(t->frame.color_range_min, low, sizeof low);
    std::memcpy(t->frame.color_range_max, high, sizeof high);
    int h_shift = 1, v_shift = 0;
    if (fc.format == VIDEO_FORMAT_I420 || fc.format == VIDEO_FORMAT_NV12) v_shift = 1;
    if (fc.format == VIDEO_FORMAT_I444) h_shift = 0;
    const int cw = (w + (1 << h_shift) - 1) >> h_shift, ch = (h + (1 << v_shift) - 1) >> v_shift;
    std::vector<uint8_t> Y(size_t(w) * h), U(size_t(cw) * ch), V(size_t(cw) * ch);
    auto to_byte = [](double v) {
        return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba &p = picture[size_t(y) * w + x];
            const double luma = 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b;
            Y[size_t(y) * w + x] = to_byte(16 + luma * 219 / 255);
            if ((x & ((1 << h_shift) - 1)) == 0 && (y & ((1 << v_shift) - 1)) == 0) {
                const size_t c = size_t(y >> v_shift) * cw + (x >> h_shift);
                U[c] = to_byte(128 + (p.b - luma) / 1.8556 * 224 / 255);
                V[c] = to_byte(128 + (p.r - luma) / 1.5748 * 224 / 255);
            }
        }
    // The last row sweeps Y, U and V over all their values, past the ends of a partial range.
    for (int x = 0; x < w; ++x)
        Y[size_t(h - 1) * w + x] = static_cast<uint8_t>(x * 255 / (w - 1));
    for (int x = 0; x < cw; ++x) {
        U[size_t((h - 1) >> v_shift) * cw + x] = static_cast<uint8_t>(255 - x * 255 / (cw - 1));
        V[size_t((h - 1) >> v_shift) * cw + x] = static_cast<uint8_t>(x * 255 / (cw - 1));
    }
    t->rgb.assign(size_t(w) * h, Rgba{});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t c = size_t(y >> v_shift) * cw + (x >> h_shift);
            uint8_t &luma = Y[size_t(y) * w + x];
            for (int attempt = 0;; ++attempt) {
                const double yuv[3] = {luma / 255.0, U[c] / 255.0, V[c] / 255.0};
                double clamped[3];
                for (int k = 0; k < 3; ++k)
                    clamped[k] = yuv[k] < low[k] ? low[k] : yuv[k] > high[k] ? high[k] : yuv[k];
                unsigned char rgb[3];
                bool tie = false;
                for (int k = 0; k < 3; ++k) {
                    const float *m = matrix + 4 * k;
                    double v = double(m[0]) * clamped[0] + double(m[1]) * clamped[1] +
                               double(m[2]) * clamped[2] + double(m[3]);
                    v *= 255;
                    tie |= v > -0.5 && v < 255.5 && std::fabs(v - std::floor(v) - 0.5) < 1e-3;
                    rgb[k] = static_cast<unsigned char>(v < 0     ? 0
                                                        : v > 255 ? 255
                                                                  : std::floor(v + 0.5));
                }
                if (!tie || attempt == 4) {
                    t->rgb[size_t(y) * w + x] = Rgba{rgb[0], rgb[1], rgb[2], 255};
                    break;
                }
                luma = static_cast<uint8_t>(luma < 128 ? luma + 1 : luma - 1);
            }
        }
    // Into the format's planes.
    auto plane = [&](int index, size_t width_bytes, int rows) {
        const size_t line = width_bytes + kPad;
        t->planes[index].assign(line * rows, 0xcd);
        t->frame.linesize[index] = uint32_t(line);
        return line;
    };
    switch (fc.format) {
    case VIDEO_FORMAT_I420:
    case VIDEO_FORMAT_I422:
    case VIDEO_FORMAT_I444: {
        const size_t l0 = plane(0, w, h), l1 = plane(1, cw, ch), l2 = plane(2, cw, ch);
        for (int y = 0; y < h; ++y)
            std::memcpy(&t->planes[0][l0 * y], &Y[size_t(y) * w], w);
        for (int y = 0; y < ch; ++y) {
            std::memcpy(&t->planes[1][l1 * y], &U[size_t(y) * cw], cw);
            std::memcpy(&t->planes[2][l2 * y], &V[size_t(y) * cw], cw);
        }
        break;
    }
    case VIDEO_FORMAT_NV12: {
        const size_t l0 = plane(0, w, h), l1 = plane(1, size_t(cw) * 2, ch);
        for (int y = 0; y < h; ++y)
            std::memcpy(&t->planes[0][l0 * y], &Y[size_t(y) * w], w);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                t->planes[1][l1 * y + 2 * x] = U[size_t(y) * cw + x];
                t->planes[1][l1 * y + 2 * x + 1] = V[size_t(y) * cw + x];
            }
        break;
    }
    default: { // packed 4:2:2, a macropixel of two pixels in four bytes
        const size_t l0 = plane(0, size_t(cw) * 4, h);
        int y0 = 0, y1 = 2, u = 1, v = 3; // YUY2
        if (fc.format == VIDEO_FORMAT_YVYU) u = 3, v = 1;
        if (fc.format == VIDEO_FORMAT_UYVY) u = 0, y0 = 1, v = 2, y1 = 3;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < cw; ++x) {
                uint8_t *q = &t->planes[0][l0 * y + 4 * x];
                q[y0] = Y[size_t(y) * w + 2 * x];
                q[y1] = 2 * x + 1 < w ? Y[size_t(y) * w + 2 * x + 1] : 16;
                q[u] = U[size_t(y) * cw + x];
                q[v] = V[size_t(y) * cw + x];
            }
        break;
    }
    }
}

TestFrame obs_frame(const FormatCase &fc, int w, int h, const std::vector<Rgba> &picture) {
    TestFrame t;
    if (is_yuv(fc.format))
        yuv_frame(fc, w, h, picture, &t);
    else
        four_byte_frame(fc, w, h, picture, &t);
    for (int i = 0; i < 3; ++i)
        t.frame.data[i] = t.planes[i].empty() ? nullptr : t.planes[i].data();
    t.frame.width = uint32_t(w);
    t.frame.height = uint32_t(h);
    t.frame.format = fc.format;
    t.frame.range = is_yuv(fc.format) ? fc.range : VIDEO_RANGE_FULL;
    return t;
}
