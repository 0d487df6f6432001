/*
 * Starts libobs headless, registers three private source types and runs test frames through them.
 * start_obs must come first: it sets the log handler, opens the display, resets 64x64 NV12 video,
 * registers the test types, then opens the modules; stop_obs shuts down, counts held allocations
 * and closes the display. A FrameFeed owns one async source with the probe first and the capture
 * filter last in its chain, the capture holding the probe's data so it can time the filters
 * between. Frames go in through send on the caller's thread and come out in capture_video on OBS's
 * video thread, which passes them to wait through the capture's mutex and condition variable.
 */
#include "tests/support/obs_session.h"

#include <X11/Xlib.h>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <obs-nix-platform.h>
#include <util/base.h>
#include <util/bmem.h>

// First in the chain: when the frame reached the filters.
struct Probe {
    // Set by probe_video and read by capture_video for the same frame; their difference is the
    // filters' time.
    std::chrono::steady_clock::time_point entered;
};

namespace {

Display *display = nullptr;
// Read once at static initialisation, so setting the variable after the process starts has no
// effect.
bool log_quiet = getenv("ORMELT_OBS_LOG") == nullptr;

// libobs's log, to standard error when ORMELT_OBS_LOG is set, else warnings and errors alone.
void log_line(int level, const char *format, va_list args, void *) {
    char line[4096];
    vsnprintf(line, sizeof line, format, args);
    if (!log_quiet || level <= LOG_WARNING) fprintf(stderr, "[libobs] %s\n", line);
}

const char *test_source_name(void *) {
    return "Ormelt test frames";
}
void *test_source_create(obs_data_t *, obs_source_t *source) {
    return source;
}
void test_source_destroy(void *) {}

const char *probe_name(void *) {
    return "Ormelt test probe";
}
void *probe_create(obs_data_t *, obs_source_t *) {
    return new Probe;
}
void probe_destroy(void *data) {
    delete static_cast<Probe *>(data);
}
obs_source_frame *probe_video(void *data, obs_source_frame *frame) {
    static_cast<Probe *>(data)->entered = std::chrono::steady_clock::now();
    return frame;
}

const char *capture_name(void *) {
    return "Ormelt test capture";
}
void *capture_create(obs_data_t *, obs_source_t *) {
    return new FrameFeed::Capture;
}
void capture_destroy(void *data) {
    delete static_cast<FrameFeed::Capture *>(data);
}
// Copies plane 0 of whatever comes, as its width in bytes says.
obs_source_frame *capture_video(void *data, obs_source_frame *frame) {
    auto *capture = static_cast<FrameFeed::Capture *>(data);
    const auto left = std::chrono::steady_clock::now();
    // Packed four-byte formats keep exactly width times four bytes a row, dropping padding: a
    // 64-wide BGRA frame with a 269-byte line keeps 256; other formats keep their whole first
    // linesize.
    size_t row = frame->linesize[0];
    switch (frame->format) {
    case VIDEO_FORMAT_BGRA:
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_BGRX:
        row = size_t(frame->width) * 4;
        break;
    default:
        break;
    }
    // Taken after timing and before writing last, so a waiter never sees a half-copied frame.
    std::lock_guard<std::mutex> lock(capture->lock);
    CapturedFrame &last = capture->last;
    last.timestamp = frame->timestamp;
    // Zero when the capture has no probe; the FrameFeed constructor links one.
    last.filter_seconds =
        capture->probe ? std::chrono::duration<double>(left - capture->probe->entered).count() : 0;
    last.format = frame->format;
    last.width = frame->width;
    last.height = frame->height;
    last.plane.resize(row * frame->height);
    for (uint32_t y = 0; y < frame->height; ++y)
        std::memcpy(last.plane.data() + row * y, frame->data[0] + size_t(frame->linesize[0]) * y,
                    row);
    ++capture->frames;
    capture->seen.notify_all();
    return frame;
}

void register_test_types() {
    obs_source_info source = {};
    source.id = "ormelt_test_frames";
    source.type = OBS_SOURCE_TYPE_INPUT;
    source.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    source.get_name = test_source_name;
    source.create = test_source_create;
    source.destroy = test_source_destroy;
    obs_register_source(&source);

    obs_source_info probe = {};
    probe.id = "ormelt_test_probe";
    probe.type = OBS_SOURCE_TYPE_FILTER;
    probe.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC;
    probe.get_name = probe_name;
    probe.create = probe_create;
    probe.destroy = probe_destroy;
    probe.filter_video = probe_video;
    obs_register_source(&probe);

    obs_source_info capture = {};
    capture.id = "ormelt_test_capture";
    capture.type = OBS_SOURCE_TYPE_FILTER;
    capture.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_ASYNC;
    capture.get_name = capture_name;
    capture.create = capture_create;
    capture.destroy = capture_destroy;
    capture.filter_video = capture_video;
    obs_register_source(&capture);
}

} // namespace

std::string start_obs(const std::vector<std::string> &module_paths,
                      const std::vector<std::string> &data_paths) {
    base_set_log_handler(log_line, nullptr);
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return "no X display (DISPLAY is not set or cannot be opened)";
    // The platform and display must be set before obs_startup, which reads them.
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display);
    if (!obs_startup("en-US", nullptr, nullptr)) return "obs_startup failed";
    obs_video_info video = {};
    video.graphics_module = "libobs-opengl";
    video.fps_num = 60;
    video.fps_den = 1;
    video.base_width = video.output_width = 64;
    video.base_height = video.output_height = 64;
    video.output_format = VIDEO_FORMAT_NV12;
    video.gpu_conversion = true;
    video.colorspace = VIDEO_CS_709;
    video.range = VIDEO_RANGE_PARTIAL;
    video.scale_type = OBS_SCALE_BILINEAR;
    const int reset = obs_reset_video(&video);
    if (reset != OBS_VIDEO_SUCCESS) return "obs_reset_video failed (" + std::to_string(reset) + ")";
    // Test types are registered before the modules are opened, and both before any FrameFeed
    // creates sources from them.
    register_test_types();
    for (size_t i = 0; i < module_paths.size(); ++i) {
        obs_module_t *module = nullptr;
        // data_paths must have at least as many entries as module_paths; each module gets the
        // folder at its own index.
        const int opened = obs_open_module(&module, module_paths[i].c_str(), data_paths[i].c_str());
        if (opened != MODULE_SUCCESS)
            return "obs_open_module(" + module_paths[i] + ") failed (" + std::to_string(opened) +
                   ")";
        if (!obs_init_module(module)) return "obs_init_module(" + module_paths[i] + ") failed";
    }
    return "";
}

long stop_obs() {
    obs_shutdown();
    // Counted after shutdown, so every allocation still held is one that libobs or a module never
    // freed.
    const long leaks = bnum_allocs();
    if (display != nullptr) XCloseDisplay(display);
    display = nullptr;
    return leaks;
}

FrameFeed::FrameFeed(const char *name, uint32_t channel) : channel_(channel) {
    source_ = obs_source_create_private("ormelt_test_frames", name, nullptr);
    // Unbuffered, OBS shows each frame at once instead of holding it for its timestamp, so frames
    // one second apart are not delayed.
    obs_source_set_async_unbuffered(source_, true);
    probe_ = obs_source_create_private("ormelt_test_probe", "probe", nullptr);
    capture_ = obs_source_create_private("ormelt_test_capture", "capture", nullptr);
    // Each filter's data is owned by its source; both sources live until the destructor releases
    // them together.
    static_cast<Capture *>(obs_obj_get_data(capture_))->probe =
        static_cast<Probe *>(obs_obj_get_data(probe_));
    obs_source_filter_add(source_, probe_);
    obs_source_filter_add(source_, capture_);
    obs_set_output_source(channel_, source_);
}

FrameFeed::~FrameFeed() {
    // Taken off the channel first so that OBS stops rendering the source before its filters are
    // removed and released.
    obs_set_output_source(channel_, nullptr);
    obs_source_filter_remove(source_, capture_);
    obs_source_filter_remove(source_, probe_);
    obs_source_release(capture_);
    obs_source_release(probe_);
    obs_source_release(source_);
}

// OBS runs a source's filters in the order they were added: the capture filter goes back to the
// end of the chain.
void FrameFeed::add_filter(obs_source_t *filter) {
    obs_source_filter_remove(source_, capture_);
    obs_source_filter_add(source_, filter);
    obs_source_filter_add(source_, capture_);
}

uint64_t FrameFeed::send(obs_source_frame2 frame) {
    frame.timestamp = next_timestamp_;
    // Nanoseconds one second apart from 1, so a feed's timestamps are distinct and rising: 1,
    // 1000001, 2000001.
    next_timestamp_ += 1000000;
    obs_source_output_video2(source_, &frame);
    return frame.timestamp;
}

bool FrameFeed::wait(uint64_t timestamp, CapturedFrame *seen, double seconds) {
    auto *capture = static_cast<Capture *>(obs_obj_get_data(capture_));
    std::unique_lock<std::mutex> lock(capture->lock);
    // Ends on any captured frame at or past the timestamp, so a later frame that overtakes the
    // awaited one ends the wait, and the return is then false.
    const bool came = capture->seen.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return capture->frames > 0 && capture->last.timestamp >= timestamp;
    });
    // Copied under the lock, so seen is whole even when the return is false.
    if (came && seen != nullptr) *seen = capture->last;
    return came && capture->last.timestamp == timestamp;
}

bool FrameFeed::push(obs_source_frame2 frame, CapturedFrame *seen, double seconds) {
    return wait(send(frame), seen, seconds);
}
