/*
 * Builds the benchmark's test frames. make_frame fills a w by h row-major vector with grey 115,
 * then paints one kind's pattern over it. Each kind draws from its own fixed-seed generator, so a
 * kind and size give the same pixels on every run. Studio paints the ellipses before the specks
 * because each speck reads the colour under it.
 */
#include "bench/bench_frames.h"

#include <cstdint>
#include <random>

namespace {

PIXEL pixel(int r, int g, int b) {
    // Jitter can push a channel out of range, so it is clamped: 250 + 12 gives 262, stored as 255.
    auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    PIXEL p;
    p.r = clamp(r);
    p.g = clamp(g);
    p.b = clamp(b);
    return p;
}

const PIXEL kOther = pixel(20, 200, 40);

void studio(std::vector<PIXEL> &frame, int w, int h) {
    std::mt19937 random(1080);
    // random() % 25 gives 0 to 24, so each channel lands within base ± 12.
    auto jitter = [&](int base) { return base + int(random() % 25) - 12; };
    for (PIXEL &p : frame)
        p = pixel(jitter(115), jitter(115), jitter(115));
    // Large shapes: a figure of ellipses and rectangles, in colours well away from the key.
    struct Ellipse {
        double cx, cy, rx, ry;
        PIXEL colour;
    };
    const Ellipse shapes[] = {
        {0.50, 0.30, 0.08, 0.12, pixel(224, 172, 140)}, // head
        {0.50, 0.68, 0.16, 0.30, pixel(40, 60, 150)},   // body
        {0.22, 0.75, 0.09, 0.20, pixel(170, 40, 40)},   // chair
        {0.80, 0.55, 0.07, 0.35, pixel(30, 30, 30)},    // stand
    };
    for (const Ellipse &e : shapes)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Coordinates are scaled by the radii, so a pixel lies inside when dx² + dy² ≤ 1.
                // Later shapes overwrite earlier ones where they overlap.
                const double dx = (x / double(w) - e.cx) / e.rx, dy = (y / double(h) - e.cy) / e.ry;
                if (dx * dx + dy * dy <= 1.0) {
                    const PIXEL c = e.colour;
                    frame[size_t(y) * w + x] = pixel(jitter(c.r), jitter(c.g), jitter(c.b));
                }
            }
    // Specks: small patches of key colour inside the shapes, and dark dust on the background.
    for (int i = 0; i < 2000; ++i) {
        const int size = 1 + int(random() % 3);
        // The offsets run from 0 to w - size - 1, so the whole patch stays inside the frame.
        const int x0 = int(random() % unsigned(w - size)), y0 = int(random() % unsigned(h - size));
        // Only the jittered background (red 103 to 127) falls in 91 to 139. No shape's jittered
        // red does, and neither does earlier dust at 10.
        const bool dust = frame[size_t(y0) * w + x0].r > 90 && frame[size_t(y0) * w + x0].r < 140;
        for (int y = y0; y < y0 + size; ++y)
            for (int x = x0; x < x0 + size; ++x)
                frame[size_t(y) * w + x] =
                    dust ? pixel(10, 10, 10) : pixel(jitter(115), jitter(115), jitter(115));
    }
}

} // namespace

const std::vector<FrameKind> &all_frame_kinds() {
    static const std::vector<FrameKind> kinds = {FrameKind::Studio, FrameKind::Flat,
                                                 FrameKind::Noise, FrameKind::Checker,
                                                 FrameKind::Stripes};
    return kinds;
}

std::string frame_kind_name(FrameKind kind) {
    switch (kind) {
    case FrameKind::Studio:
        return "studio";
    case FrameKind::Flat:
        return "flat";
    case FrameKind::Noise:
        return "noise";
    case FrameKind::Checker:
        return "checker";
    case FrameKind::Stripes:
        return "stripes";
    }
    // Reached only for a value outside the five enumerators.
    return "?";
}

std::vector<PIXEL> make_frame(FrameKind kind, int w, int h) {
    // Every kind starts from the background, so Flat needs no further work.
    std::vector<PIXEL> frame(size_t(w) * h, pixel(115, 115, 115));
    std::mt19937 random(7);
    switch (kind) {
    case FrameKind::Studio:
        studio(frame, w, h);
        break;
    case FrameKind::Flat:
        break;
    case FrameKind::Noise:
        for (PIXEL &p : frame)
            p = pixel(random() & 255, random() & 255, random() & 255);
        break;
    case FrameKind::Checker:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if ((x + y) % 2) frame[size_t(y) * w + x] = kOther;
        break;
    case FrameKind::Stripes:
        for (int y = 0; y < h; ++y)
            for (int x = 1; x < w; x += 2)
                frame[size_t(y) * w + x] = kOther;
        break;
    }
    return frame;
}
