// The frei0r filter's matte against its plain key: the same 1080p frames keyed at the editor
// module's defaults, and with islands, two more key colours, an edge offset of 2 and a feather
// of 4 on. The two are timed in turns, frame by frame, so that whatever else the machine does
// falls on both alike; only the filter's call is timed, into an output buffer made once, and
// every output is compared with the first one of its side before its time counts. Prints the
// medians and their ratio for each kind of frame, and fails (exit 1) where the matte takes more
// than twice the plain key's time.
// Usage: frei0r_matte_bench [ROUNDS [KIND [SIDE]]]   (default 15 rounds, every kind)
// For a profiler such as callgrind: KIND names one kind (e.g. studio), SIDE (plain or matte) runs
// that side alone, and then only its median is printed.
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

f0r_param_color_t colour(int r, int g, int b) {
    return f0r_param_color_t{float(r / 255.0), float(g / 255.0), float(b / 255.0)};
}

void switch_matte_on(Frei0rInstance &instance) {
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

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    Frei0rPlugin plugin(ORMELT_FREI0R_PATH);
    if (!plugin.error().empty()) {
        std::fprintf(stderr, "cannot load the frei0r filter: %s\n", plugin.error().c_str());
        return 2;
    }
    bool within = true;
    std::printf("%-8s %12s %12s %7s   (1080p, medians of %d paired rounds)\n", "frame", "plain ms",
                "matte ms", "ratio", rounds);
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string side_alone = argc > 3 ? argv[3] : "";
    const char *side_names[2] = {"plain", "matte"};
    if (!side_alone.empty() && side_alone != side_names[0] && side_alone != side_names[1]) {
        std::fprintf(stderr, "SIDE is plain or matte, not %s\n", side_alone.c_str());
        return 2;
    }
    for (const FrameKind kind : all_frame_kinds()) {
        if (!only.empty() && frame_kind_name(kind) != only) continue;
        const std::vector<Rgba> frame = opaque(make_frame(kind, kW, kH));
        Frei0rInstance plain(plugin, kW, kH), matte(plugin, kW, kH);
        switch_matte_on(matte);
        std::vector<Rgba> first_plain, first_matte;
        std::vector<double> plain_ms, matte_ms;
        std::vector<Rgba> out(frame.size());
        for (int round = 0; round <= rounds; ++round) { // round 0 warms up and gives the outputs
            // In turns, plain first in odd rounds and matte first in even ones, so that neither
            // side always runs in the other's wake.
            for (int turn = 0; turn < 2; ++turn) {
                const int side = round % 2 == 1 ? turn : 1 - turn;
                if (!side_alone.empty() && side_alone != side_names[side]) continue;
                Frei0rInstance &instance = side == 0 ? plain : matte;
                std::fill(out.begin(), out.end(), Rgba{1, 2, 3, 4});
                const auto start = std::chrono::steady_clock::now();
                instance.update_into(frame, out);
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
                std::vector<Rgba> &first = side == 0 ? first_plain : first_matte;
                if (round == 0) {
                    first = out;
                    continue;
                }
                if (!(out == first)) {
                    std::fprintf(stderr, "%s: the output changed between rounds\n",
                                 frame_kind_name(kind).c_str());
                    return 2;
                }
                (side == 0 ? plain_ms : matte_ms).push_back(ms);
            }
        }
        if (!side_alone.empty()) {
            const std::vector<double> &times = side_alone == "plain" ? plain_ms : matte_ms;
            std::printf("%-8s %s %.2f ms\n", frame_kind_name(kind).c_str(), side_alone.c_str(),
                        times.empty() ? 0.0 : median(times));
            continue;
        }
        if (first_plain == first_matte && kind == FrameKind::Studio) {
            std::fprintf(stderr, "%s: the matte changed nothing\n", frame_kind_name(kind).c_str());
            return 2;
        }
        const double ratio = median(matte_ms) / median(plain_ms);
        within = within && ratio <= 2.0;
        std::printf("%-8s %12.2f %12.2f %7.2f%s\n", frame_kind_name(kind).c_str(), median(plain_ms),
                    median(matte_ms), ratio, ratio <= 2.0 ? "" : "  over 2");
    }
    return within ? 0 : 1;
}
