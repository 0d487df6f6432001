// The frei0r filter's matte and its soft key against its plain key, on the same 1080p frames:
//   plain  the editor module's defaults, but for the key colour
//   matte  islands, two more key colours, an edge offset of 2 and a feather of 4 on
//   soft   the soft key by chroma distance (limits 24 and 48, shadow 50) with spill removal 50
// The frames are the benchmark's five kinds with their key-coloured pixels moved from the grey
// of 115 +- 30 to a magenta of 200, 40, 190 +- 30 (the same pixels fall in the box, so the plain
// key does the same work), since spill removal has nothing to take from a grey key. The three are
// timed in turns, frame by frame, each first in every third round, so that whatever else the
// machine does falls on all alike; only the filter's call is timed, into an output buffer made
// once, and every output is compared with the first one of its side before its time counts.
// Prints the medians and the ratios to the plain key for each kind of frame, and fails (exit 1)
// where the matte takes more than twice the plain key's time or the soft key more than 1.5 times.
// Usage: frei0r_matte_bench [ROUNDS [KIND [SIDE]]]   (default 15 rounds, every kind)
// For a profiler such as callgrind: KIND names one kind (e.g. studio), SIDE (plain, matte or
// soft) runs that side alone, and then only its median is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "tests/support/frei0r_plugin.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kKey[3] = {200, 40, 190};

f0r_param_color_t colour(int r, int g, int b) {
    return f0r_param_color_t{float(r / 255.0), float(g / 255.0), float(b / 255.0)};
}

// The bench frame with the pixels of the grey key's box moved by the same step into the
// magenta's: nothing else falls into either box but by chance in the noise.
std::vector<Rgba> magenta_screen(const std::vector<PIXEL> &grey) {
    std::vector<Rgba> frame = opaque(grey);
    for (Rgba &p : frame)
        if (p.r >= 85 && p.r <= 145 && p.g >= 85 && p.g <= 145 && p.b >= 85 && p.b <= 145) {
            p.r = static_cast<unsigned char>(p.r + kKey[0] - 115);
            p.g = static_cast<unsigned char>(p.g + kKey[1] - 115);
            p.b = static_cast<unsigned char>(p.b + kKey[2] - 115);
        }
    return frame;
}

void key_magenta(Frei0rInstance &instance) {
    instance.set(0, colour(kKey[0], kKey[1], kKey[2]));
}

void switch_matte_on(Frei0rInstance &instance) {
    key_magenta(instance);
    instance.set(7, 64 / 10240.0); // minimum island
    const int boxes[2][3] = {{100, 140, 100}, {140, 100, 140}};
    for (int b = 0; b < 2; ++b) {
        const int first = 9 + 5 * b; // key colour 2, then 3
        instance.set(first, colour(boxes[b][0], boxes[b][1], boxes[b][2]));
        for (int c = 0; c < 3; ++c)
            instance.set(first + 1 + c, 20 / 255.0);
        instance.set(first + 4, 1.0);
    }
    instance.set(24, (2 + 50) / 100.0); // edge offset 2
    instance.set(25, 4 / 100.0);        // feather 4
}

void switch_soft_on(Frei0rInstance &instance) {
    key_magenta(instance);
    instance.set(27, "chroma");
    instance.set(29, 24 / 255.0); // inner limit
    instance.set(30, 48 / 255.0); // outer limit
    instance.set(37, 0.5);        // shadow 50
    instance.set(38, 0.5);        // spill removal 50
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Side {
    const char *name;
    void (*set_up)(Frei0rInstance &);
    double most; // times the plain key's
};

const Side sides[] = {
    {"plain", key_magenta, 1.0}, {"matte", switch_matte_on, 2.0}, {"soft", switch_soft_on, 1.5}};
constexpr int kSides = 3;

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    Frei0rPlugin plugin(ORMELT_FREI0R_PATH);
    if (!plugin.error().empty()) {
        std::fprintf(stderr, "cannot load the frei0r filter: %s\n", plugin.error().c_str());
        return 2;
    }
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string side_alone = argc > 3 ? argv[3] : "";
    int alone = -1;
    for (int side = 0; side < kSides; ++side)
        if (side_alone == sides[side].name) alone = side;
    if (!side_alone.empty() && alone < 0) {
        std::fprintf(stderr, "SIDE is plain, matte or soft, not %s\n", side_alone.c_str());
        return 2;
    }
    bool within = true;
    std::printf("%-8s %10s %10s %10s %7s %7s   (1080p, medians of %d rounds in turns)\n", "frame",
                "plain ms", "matte ms", "soft ms", "matte", "soft", rounds);
    for (const FrameKind kind : all_frame_kinds()) {
        if (!only.empty() && frame_kind_name(kind) != only) continue;
        const std::vector<Rgba> frame = magenta_screen(make_frame(kind, kW, kH));
        Frei0rInstance plain(plugin, kW, kH), matte(plugin, kW, kH), soft(plugin, kW, kH);
        Frei0rInstance *instances[kSides] = {&plain, &matte, &soft};
        for (int side = 0; side < kSides; ++side)
            sides[side].set_up(*instances[side]);
        std::vector<Rgba> first[kSides];
        std::vector<double> ms[kSides];
        std::vector<Rgba> out(frame.size());
        for (int round = 0; round <= rounds; ++round) { // round 0 warms up and gives the outputs
            // Each side first in every third round, so that none always runs in another's wake.
            for (int turn = 0; turn < kSides; ++turn) {
                const int side = (turn + round) % kSides;
                if (alone >= 0 && side != alone) continue;
                std::fill(out.begin(), out.end(), Rgba{1, 2, 3, 4});
                const auto start = std::chrono::steady_clock::now();
                instances[side]->update_into(frame, out);
                const double elapsed = std::chrono::duration<double, std::milli>(
                                           std::chrono::steady_clock::now() - start)
                                           .count();
                if (round == 0) {
                    first[side] = out;
                    continue;
                }
                if (!(out == first[side])) {
                    std::fprintf(stderr, "%s: the %s output changed between rounds\n",
                                 frame_kind_name(kind).c_str(), sides[side].name);
                    return 2;
                }
                ms[side].push_back(elapsed);
            }
        }
        if (alone >= 0) {
            std::printf("%-8s %s %.2f ms\n", frame_kind_name(kind).c_str(), sides[alone].name,
                        median(ms[alone]));
            continue;
        }
        if (kind == FrameKind::Studio)
            for (int side = 1; side < kSides; ++side)
                if (first[side] == first[0]) {
                    std::fprintf(stderr, "studio: the %s key changed nothing\n", sides[side].name);
                    return 2;
                }
        std::printf("%-8s %10.2f %10.2f %10.2f", frame_kind_name(kind).c_str(), median(ms[0]),
                    median(ms[1]), median(ms[2]));
        std::string over;
        for (int side = 1; side < kSides; ++side) {
            const double ratio = median(ms[side]) / median(ms[0]);
            std::printf(" %7.2f", ratio);
            if (ratio > sides[side].most) {
                within = false;
                over += std::string("  ") + sides[side].name + " over";
            }
        }
        std::printf("%s\n", over.c_str());
    }
    return within ? 0 : 1;
}
