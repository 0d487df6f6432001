// The OBS filter's time per frame inside libobs (headless, on Xvfb with Mesa), at 1080p and 4K
// for each input format, against OBS's own colour key filter on the same frames and against the
// frame period at 30 fps.
//
// The filter's time is taken on OBS's video thread, from a probe filter just before it to the
// capture filter just after it. OBS's colour key runs on the GPU when the source is drawn: its
// time is that of drawing the source through it into a texture and reading the texture back
// (which waits for the GPU, here Mesa's llvmpipe on the processor), with the same draw without
// the colour key beside it. Turns are interleaved, a frame of each at a time; medians. Outputs
// are checked: the filter's frames exactly against the frei0r filter on the RGB the frames hold,
// and the share of pixels each keys transparent.
//
// Usage (on a display; xvfb-run -a gives one): obs_filter_bench [FRAMES]   (default 15 per case)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <graphics/graphics.h>
#include <graphics/vec4.h>
#include <obs.h>

#include "bench/bench_frames.h"
#include "obs/region_key_filter.h"
#include "tests/support/frei0r_plugin.h"
#include "tests/support/obs_frames.h"
#include "tests/support/obs_session.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string load_average() {
    char text[128] = "?";
    if (FILE *f = fopen("/proc/loadavg", "r")) {
        if (fgets(text, sizeof text, f) == nullptr) std::strcpy(text, "?");
        fclose(f);
    }
    text[strcspn(text, "\n")] = 0;
    return text;
}

// Draws `source` into a w x h texture and reads it back; the seconds it took, and the share of
// pixels with alpha below 128.
struct Drawn {
    double seconds;
    double transparent;
};
Drawn draw_and_read(obs_source_t *source, uint32_t w, uint32_t h, gs_texrender_t *target,
                    gs_stagesurf_t *stage) {
    Drawn drawn{0, 0};
    obs_enter_graphics();
    const auto start = Clock::now();
    gs_texrender_reset(target);
    if (gs_texrender_begin(target, w, h)) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, float(w), 0.0f, float(h), -100.0f, 100.0f);
        obs_source_video_render(source);
        gs_texrender_end(target);
    }
    gs_stage_texture(stage, gs_texrender_get_texture(target));
    uint8_t *data = nullptr;
    uint32_t line = 0;
    size_t clear_pixels = 0;
    if (gs_stagesurface_map(stage, &data, &line)) {
        drawn.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (uint32_t y = 0; y < h; y += 4)
            for (uint32_t x = 0; x < w; x += 4)
                clear_pixels += data[size_t(y) * line + 4 * x + 3] < 128;
        gs_stagesurface_unmap(stage);
        drawn.transparent = double(clear_pixels) / (double((h + 3) / 4) * ((w + 3) / 4));
    }
    obs_leave_graphics();
    return drawn;
}

double transparent_share(const std::vector<Rgba> &frame) {
    size_t clear = 0;
    for (const Rgba &p : frame)
        clear += p.a < 128;
    return double(clear) / double(frame.size());
}

} // namespace

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
    Frei0rPlugin frei0r(ORMELT_FREI0R_PATH);
    if (!frei0r.error().empty()) {
        fprintf(stderr, "the frei0r filter did not load: %s\n", frei0r.error().c_str());
        return 1;
    }
    std::vector<std::string> modules{ORMELT_OBS_MODULE}, data{ORMELT_OBS_DATA};
#ifdef ORMELT_OBS_FILTERS_MODULE
    modules.push_back(ORMELT_OBS_FILTERS_MODULE);
    data.push_back(ORMELT_OBS_FILTERS_DATA);
#endif
    const std::string failed = start_obs(modules, data);
    if (!failed.empty()) {
        fprintf(stderr, "libobs did not start: %s\n", failed.c_str());
        return 1;
    }
    const bool have_colour_key = obs_get_source_output_flags("color_key_filter_v2") != 0;
    printf("load average before: %s\n", load_average().c_str());
    printf("%d frames a case, medians; frame period at 30 fps: 33.3 ms\n", frames);
    printf("%-6s %-5s | %9s %8s | %11s %9s %9s | %8s %8s | %s\n", "size", "input", "ormelt ms",
           "/period", "colour key", "plain ms", "ck-plain", "ormelt/", "ormelt/", "checks");
    printf("%-6s %-5s | %9s %8s | %11s %9s %9s | %8s %8s |\n", "", "", "", "", "draw ms", "draw",
           "ms", "ck", "ck-plain");
    int bad = 0;
    struct Size {
        const char *name;
        int w, h;
        double target; // of the frame period
    };
    const Size sizes[] = {{"1080p", 1920, 1080, 1.0 / 3}, {"4K", 3840, 2160, 1.0}};
    const enum video_format formats[] = {VIDEO_FORMAT_NV12, VIDEO_FORMAT_I420, VIDEO_FORMAT_YUY2,
                                         VIDEO_FORMAT_UYVY, VIDEO_FORMAT_BGRA, VIDEO_FORMAT_RGBA,
                                         VIDEO_FORMAT_BGRX};
    for (const Size &size : sizes) {
        std::vector<Rgba> picture = opaque(make_frame(FrameKind::Studio, size.w, size.h));
        FrameFeed ours("ormelt", 0), keyed("colour key", 1), plain("plain", 2);
        obs_source_t *region_key =
            obs_source_create_private(ORMELT_OBS_FILTER_ID, "region key", nullptr);
        ours.add_filter(region_key);
        obs_source_t *colour_key = nullptr;
        if (have_colour_key) {
            obs_data_t *settings = obs_data_create();
            obs_data_set_string(settings, "key_color_type", "custom");
            obs_data_set_int(settings, "key_color", 0xff737373);
            colour_key = obs_source_create_private("color_key_filter_v2", "colour key", settings);
            obs_data_release(settings);
            obs_source_filter_add(keyed.source(), colour_key);
        }
        // The colour key's source shows the picture itself, as BGRA.
        const TestFrame bgra = obs_frame({VIDEO_FORMAT_BGRA, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT},
                                         size.w, size.h, picture);
        CapturedFrame seen;
        if (!keyed.push(bgra.frame, &seen) || !plain.push(bgra.frame, &seen)) {
            fprintf(stderr, "frames did not come through\n");
            return 1;
        }
        obs_enter_graphics();
        gs_texrender_t *target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
        gs_stagesurf_t *stage = gs_stagesurface_create(uint32_t(size.w), uint32_t(size.h), GS_RGBA);
        obs_leave_graphics();
        for (enum video_format format : formats) {
            const TestFrame frame =
                obs_frame({format, VIDEO_CS_709, VIDEO_RANGE_PARTIAL}, size.w, size.h, picture);
            std::vector<double> ormelt_times, keyed_times, plain_times;
            double keyed_share = 0;
            std::string check = "exact";
            for (int i = 0; i < frames; ++i) {
                if (!ours.push(frame.frame, &seen) || seen.format != VIDEO_FORMAT_BGRA) {
                    fprintf(stderr, "the filter's frame did not come through\n");
                    return 1;
                }
                ormelt_times.push_back(seen.filter_seconds);
                if (i == 0) {
                    std::vector<Rgba> got(frame.rgb.size());
                    for (size_t p = 0; p < got.size(); ++p)
                        got[p] = Rgba{seen.plane[4 * p + 2], seen.plane[4 * p + 1],
                                      seen.plane[4 * p], seen.plane[4 * p + 3]};
                    Frei0rInstance f(frei0r, size.w, size.h);
                    f.set(6, "transparent");
                    const std::vector<Rgba> want = f.update(frame.rgb);
                    if (!(got == want)) check = "DIFFERS from frei0r", ++bad;
                    char share[64];
                    snprintf(share, sizeof share, ", %.1f%% keyed", 100 * transparent_share(got));
                    check += share;
                }
                if (colour_key) {
                    const Drawn k = draw_and_read(keyed.source(), size.w, size.h, target, stage);
                    keyed_times.push_back(k.seconds);
                    keyed_share = k.transparent;
                    plain_times.push_back(
                        draw_and_read(plain.source(), size.w, size.h, target, stage).seconds);
                }
            }
            const double ms = 1000 * median(ormelt_times), period = 1000.0 / 30;
            const double ck = 1000 * median(keyed_times), pl = 1000 * median(plain_times);
            char colour[128] = "not timed";
            if (colour_key)
                snprintf(colour, sizeof colour, "%11.2f %9.2f %9.2f | %8.2f %8.2f", ck, pl, ck - pl,
                         ms / ck, ms / (ck - pl));
            printf("%-6s %-5s | %9.2f %8.3f | %s | %s; colour key %.1f%% keyed%s\n", size.name,
                   get_video_format_name(format), ms, ms / period, colour, check.c_str(),
                   100 * keyed_share, ms / period <= size.target ? "" : "; OVER TARGET");
            fflush(stdout);
        }
        obs_enter_graphics();
        gs_stagesurface_destroy(stage);
        gs_texrender_destroy(target);
        obs_leave_graphics();
        obs_source_filter_remove(ours.source(), region_key);
        obs_source_release(region_key);
        if (colour_key) {
            obs_source_filter_remove(keyed.source(), colour_key);
            obs_source_release(colour_key);
        }
    }
    printf("load average after: %s\n", load_average().c_str());
    printf("targets: at most 1/3 of the period at 1080p, at most one period at 4K\n");
    const long leaks = stop_obs();
    if (leaks != 0) fprintf(stderr, "libobs holds %ld allocations after shutdown\n", leaks), ++bad;
    return bad == 0 ? 0 : 1;
}
