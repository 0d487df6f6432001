// OBS Studio's own key filters inside libobs (headless, on Xvfb with Mesa) for the quality
// benchmark: every frame of a raw RGB file keyed with every setting of a list, written as RGBA.
//
// OBS keys on the GPU when a source is drawn, so each frame is shown once by a test source and
// drawn once per setting, with that setting's filter alone switched on, into a texture that is
// read back. Blending is off while drawing: what is read is the filter's own straight colour and
// alpha. Before a frame's keyed draws count, a draw with every filter off must give back its RGB
// exactly (the source shows this frame, not the last).
//
// Usage (on a display; xvfb-run -a gives one):
//   obs_key WIDTH HEIGHT FRAMES.rgb SETTINGS OUT_PREFIX
// SETTINGS has a line a setting: the filter's id, a space, its settings as JSON. The RGBA frames
// of line i go to OUT_PREFIX.i.rgba.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <graphics/graphics.h>
#include <graphics/vec4.h>
#include <obs.h>

#include "tests/support/frei0r_plugin.h"
#include "tests/support/obs_frames.h"
#include "tests/support/obs_session.h"

namespace {

struct Target {
    gs_texrender_t *render = nullptr;
    gs_stagesurf_t *stage = nullptr;
};

// Draws the source into the target and reads the w x h RGBA pixels back; false when it could not.
bool draw(obs_source_t *source, uint32_t w, uint32_t h, const Target &target,
          std::vector<uint8_t> *rgba) {
    bool read = false;
    obs_enter_graphics();
    gs_texrender_reset(target.render);
    if (gs_texrender_begin(target.render, w, h)) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, float(w), 0.0f, float(h), -100.0f, 100.0f);
        gs_blend_state_push();
        gs_enable_blending(false);
        obs_source_video_render(source);
        gs_blend_state_pop();
        gs_texrender_end(target.render);
        gs_stage_texture(target.stage, gs_texrender_get_texture(target.render));
        uint8_t *data = nullptr;
        uint32_t line = 0;
        if (gs_stagesurface_map(target.stage, &data, &line)) {
            for (uint32_t y = 0; y < h; ++y)
                memcpy(rgba->data() + size_t(y) * w * 4, data + size_t(y) * line, size_t(w) * 4);
            gs_stagesurface_unmap(target.stage);
            read = true;
        }
    }
    obs_leave_graphics();
    return read;
}

bool same_rgb(const std::vector<uint8_t> &rgba, const std::vector<Rgba> &picture) {
    for (size_t p = 0; p < picture.size(); ++p)
        if (rgba[4 * p] != picture[p].r || rgba[4 * p + 1] != picture[p].g ||
            rgba[4 * p + 2] != picture[p].b)
            return false;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT FRAMES.rgb SETTINGS OUT_PREFIX\n", argv[0]);
        return 2;
    }
    const int w = atoi(argv[1]), h = atoi(argv[2]);
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        fprintf(stderr, "bad size %sx%s\n", argv[1], argv[2]);
        return 2;
    }
    const size_t pixels = size_t(w) * size_t(h);
    std::ifstream in(argv[3], std::ios::binary);
    std::vector<std::vector<Rgba>> frames;
    std::vector<uint8_t> rgb(pixels * 3);
    while (in.read(reinterpret_cast<char *>(rgb.data()), std::streamsize(rgb.size()))) {
        std::vector<Rgba> picture(pixels);
        for (size_t p = 0; p < pixels; ++p)
            picture[p] = Rgba{rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2], 255};
        frames.push_back(std::move(picture));
    }
    std::ifstream list(argv[4]);
    std::vector<std::pair<std::string, std::string>> settings;
    for (std::string line; std::getline(list, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        settings.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
    if (frames.empty() || settings.empty()) {
        fprintf(stderr, "no frames or no settings\n");
        return 2;
    }

    const std::string failed = start_obs({ORMELT_OBS_FILTERS_MODULE}, {ORMELT_OBS_FILTERS_DATA});
    if (!failed.empty()) {
        fprintf(stderr, "libobs did not start: %s\n", failed.c_str());
        return 1;
    }
    int status = 0;
    {
        FrameFeed feed("frames", 0);
        std::vector<obs_source_t *> filters;
        for (size_t i = 0; i < settings.size(); ++i) {
            obs_data_t *data = obs_data_create_from_json(settings[i].second.c_str());
            obs_source_t *filter =
                data ? obs_source_create_private(settings[i].first.c_str(), "key", data) : nullptr;
            obs_data_release(data);
            if (!filter) {
                fprintf(stderr, "no filter for setting %zu: %s %s\n", i, settings[i].first.c_str(),
                        settings[i].second.c_str());
                return 1;
            }
            obs_source_set_enabled(filter, false);
            obs_source_filter_add(feed.source(), filter);
            filters.push_back(filter);
        }
        std::vector<FILE *> outputs;
        for (size_t i = 0; i < settings.size(); ++i) {
            const std::string path = std::string(argv[5]) + "." + std::to_string(i) + ".rgba";
            outputs.push_back(fopen(path.c_str(), "wb"));
            if (!outputs.back()) {
                perror(path.c_str());
                return 1;
            }
        }
        Target target;
        obs_enter_graphics();
        target.render = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
        target.stage = gs_stagesurface_create(uint32_t(w), uint32_t(h), GS_RGBA);
        obs_leave_graphics();
        std::vector<uint8_t> rgba(pixels * 4);
        for (size_t f = 0; f < frames.size() && status == 0; ++f) {
            const TestFrame frame = obs_frame(
                {VIDEO_FORMAT_BGRA, VIDEO_CS_DEFAULT, VIDEO_RANGE_DEFAULT}, w, h, frames[f]);
            CapturedFrame seen;
            if (!feed.push(frame.frame, &seen)) {
                fprintf(stderr, "frame %zu did not come through\n", f);
                status = 1;
                break;
            }
            // The source's texture takes the frame on a later tick of OBS's video thread.
            bool shown = false;
            for (int tries = 0; tries < 200 && !shown; ++tries) {
                shown = draw(feed.source(), uint32_t(w), uint32_t(h), target, &rgba) &&
                        same_rgb(rgba, frames[f]);
                if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!shown) {
                fprintf(stderr, "frame %zu is not what the source shows\n", f);
                status = 1;
                break;
            }
            for (size_t i = 0; i < filters.size(); ++i) {
                obs_source_set_enabled(filters[i], true);
                const bool drawn = draw(feed.source(), uint32_t(w), uint32_t(h), target, &rgba);
                obs_source_set_enabled(filters[i], false);
                if (!drawn || fwrite(rgba.data(), 1, rgba.size(), outputs[i]) != rgba.size()) {
                    fprintf(stderr, "setting %zu of frame %zu was not drawn or not written\n", i,
                            f);
                    status = 1;
                    break;
                }
            }
        }
        for (FILE *out : outputs)
            if (fclose(out) != 0) status = 1;
        obs_enter_graphics();
        gs_stagesurface_destroy(target.stage);
        gs_texrender_destroy(target.render);
        obs_leave_graphics();
        for (obs_source_t *filter : filters) {
            obs_source_filter_remove(feed.source(), filter);
            obs_source_release(filter);
        }
    }
    stop_obs();
    return status;
}
