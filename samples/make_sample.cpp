// Writes the frames of the bundled sample clip as raw RGB to standard output, for the ffmpeg
// program to encode: 1280 x 720 at 25 frames per second. The background has the filter's default
// key colour (115, 115, 115), flat on the left and noisy on the right, so that both are keyed.
// Coloured objects move across it; they hold holes of background colour large enough to be keyed
// and specks too small to be (below the default range threshold of 20 pixels), which stay.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kW = 1280, kH = 720, kFrames = 75;

struct Rgb {
    uint8_t r, g, b;
};

const Rgb kKey{115, 115, 115};

struct Object {
    int x0, y0, dx, dy, w, h;
    Rgb colour;
    bool round;
};

const Object kObjects[] = {
    {60, 120, 9, 1, 300, 220, {230, 120, 30}, false},
    {880, 380, -7, -1, 260, 260, {40, 90, 210}, true},
    {420, 420, 4, -2, 340, 180, {60, 180, 80}, false},
};

bool inside(const Object &o, int t, int x, int y, int &ox, int &oy) {
    ox = x - (o.x0 + o.dx * t);
    oy = y - (o.y0 + o.dy * t);
    if (ox < 0 || oy < 0 || ox >= o.w || oy >= o.h) return false;
    if (!o.round) return true;
    const long cx = 2 * ox - o.w, cy = 2 * oy - o.h;
    return cx * cx + cy * cy <= long(o.w) * o.w;
}

// Holes and specks on a grid inside each object: one hole of 8 x 8 pixels (64, keyed) and specks
// of 1, 2 x 2, 3 x 3 and 4 x 4 pixels (1 to 16, left as they are).
bool background_hole(int ox, int oy) {
    const int cell_x = ox % 60, cell_y = oy % 60;
    const int kind = (ox / 60 + oy / 60) % 5;
    const int size = kind == 0 ? 8 : kind; // 8, 1, 2, 3, 4
    return cell_x >= 26 && cell_x < 26 + size && cell_y >= 26 && cell_y < 26 + size;
}

} // namespace

int main() {
    // The noise is the same in every frame, as on a textured backdrop; it keeps the clip small.
    std::vector<Rgb> noise(size_t(kW) * kH);
    uint32_t state = 2024;
    for (Rgb &p : noise) {
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return int(state >> 24) % 37 - 18; // -18 to 18, inside the tolerance of 30
        };
        p = Rgb{uint8_t(kKey.r + next()), uint8_t(kKey.g + next()), uint8_t(kKey.b + next())};
    }
    std::vector<Rgb> frame(size_t(kW) * kH);
    for (int t = 0; t < kFrames; ++t) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                Rgb p = x < kW / 2 ? kKey : noise[size_t(y) * kW + x];
                for (const Object &o : kObjects) {
                    int ox, oy;
                    if (inside(o, t, x, y, ox, oy)) p = background_hole(ox, oy) ? kKey : o.colour;
                }
                frame[size_t(y) * kW + x] = p;
            }
        std::fwrite(frame.data(), sizeof(Rgb), frame.size(), stdout);
    }
    return 0;
}
