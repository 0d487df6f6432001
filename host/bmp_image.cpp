/*
 * Writes a frame as a 24-bit uncompressed BMP: the 14-byte file header and 40-byte info header,
 * then 4-byte-padded rows, bottom row first, with each pixel's bytes reversed.
 */
#include "host/bmp_image.h"

#include <cstdint>

namespace {

// Writes `value` little-endian into `bytes` bytes at `at`; the string must already be that long.
void put_le(std::string &out, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[at + size_t(i)] = char((value >> (8 * i)) & 0xff);
}

} // namespace

std::string encode_bmp(const RgbFrame &frame) {
    constexpr size_t kHeaders = 14 + 40;
    const size_t w = size_t(frame.w);
    const size_t h = size_t(frame.h);
    // Each row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 16.
    const size_t row_bytes = (w * 3 + 3) / 4 * 4;
    std::string out(kHeaders + row_bytes * h, '\0');

    out[0] = 'B';
    out[1] = 'M';
    put_le(out, 2, uint32_t(out.size()), 4);
    put_le(out, 10, uint32_t(kHeaders), 4);
    put_le(out, 14, 40, 4);
    put_le(out, 18, uint32_t(w), 4);
    put_le(out, 22, uint32_t(h), 4); // positive: rows from the bottom up
    put_le(out, 26, 1, 2);           // planes
    put_le(out, 28, 24, 2);          // bits per pixel, uncompressed
    put_le(out, 34, uint32_t(row_bytes * h), 4);
    put_le(out, 38, 2835, 4); // 72 dpi
    put_le(out, 42, 2835, 4);

    for (size_t y = 0; y < h; ++y) {
        const uint8_t *in = &frame.rgb[y * w * 3];
        // Frame row y goes to file row h - 1 - y, so the frame's top row is written last.
        char *row = &out[kHeaders + (h - 1 - y) * row_bytes];
        for (size_t x = 0; x < w; ++x) {
            row[3 * x] = char(in[3 * x + 2]);
            row[3 * x + 1] = char(in[3 * x + 1]);
            row[3 * x + 2] = char(in[3 * x]);
        }
    }
    return out;
}
