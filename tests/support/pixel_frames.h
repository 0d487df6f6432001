// Small frames for tests: pixel helpers, ASCII drawings, and pass-through conversions that carry
// RGB bytes in the YC values (y = red, cb = green, cr = blue), so that fixtures stay readable.
#ifndef ORMELT_TESTS_PIXEL_FRAMES_H
#define ORMELT_TESTS_PIXEL_FRAMES_H

#include <ostream>
#include <string>
#include <vector>

#include "interface/filter.h"

inline PIXEL rgb(int r, int g, int b) {
    PIXEL p;
    p.r = static_cast<unsigned char>(r);
    p.g = static_cast<unsigned char>(g);
    p.b = static_cast<unsigned char>(b);
    return p;
}

inline bool operator==(const PIXEL &a, const PIXEL &b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}
inline std::ostream &operator<<(std::ostream &os, const PIXEL &p) {
    return os << "rgb(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << ")";
}

inline bool operator==(const PIXEL_YC &a, const PIXEL_YC &b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}
inline std::ostream &operator<<(std::ostream &os, const PIXEL_YC &p) {
    return os << "yc(" << p.y << "," << p.cb << "," << p.cr << ")";
}

inline PIXEL_YC carried_yc(PIXEL p) {
    PIXEL_YC yc;
    yc.y = p.r;
    yc.cb = p.g;
    yc.cr = p.b;
    return yc;
}

inline PIXEL carried_rgb(PIXEL_YC yc) {
    return rgb(yc.y, yc.cb, yc.cr);
}

// Rows of equal length; each character is looked up in `palette`.
template <typename Palette>
std::vector<PIXEL> draw(const std::vector<std::string> &rows, Palette palette) {
    std::vector<PIXEL> pixels;
    for (const std::string &row : rows)
        for (char c : row)
            pixels.push_back(palette(c));
    return pixels;
}

#endif
