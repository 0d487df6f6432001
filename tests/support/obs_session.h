// libobs started headless for the OBS filter's tests and benchmark: on the X display of the
// environment (Xvfb), through EGL with Mesa, with the graphics module from Debian's OBS package.
// The module under test is loaded by OBS's own module loading. A FrameFeed is an asynchronous
// source of the test's own, shown on an output channel so that OBS renders it and runs its
// filters, with a probe filter first in its chain that notes when a frame arrives and a capture
// filter last that copies every frame it is handed.
//
// One session a process, on the main thread; the feeds' frames are filtered on OBS's video thread.
#ifndef ORMELT_TESTS_OBS_SESSION_H
#define ORMELT_TESTS_OBS_SESSION_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <obs.h>

// Starts libobs and opens and initialises the modules at `module_paths` (each with its data
// folder, the same index in `data_paths`). Empty on success, else what failed.
std::string start_obs(const std::vector<std::string> &module_paths,
                      const std::vector<std::string> &data_paths);

// Shuts libobs down (which unloads its modules); then the count of its allocations still held,
// which OBS Studio reports as its "Number of memory leaks".
long stop_obs();

// What the capture filter last saw.
struct CapturedFrame {
    uint64_t timestamp = 0;
    enum video_format format = VIDEO_FORMAT_NONE;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> plane; // plane 0, rows packed
    double filter_seconds = 0;  // from the probe to the capture: the filters between
};

struct Probe;

class FrameFeed {
  public:
    // A source named `name`, shown on output channel `channel`.
    FrameFeed(const char *name, uint32_t channel);
    ~FrameFeed(); // takes the source off its channel and releases it, filters and all
    FrameFeed(const FrameFeed &) = delete;
    FrameFeed &operator=(const FrameFeed &) = delete;

    obs_source_t *source() const {
        return source_;
    }
    // Adds a filter before the capture filter; the caller releases what it holds of it.
    void add_filter(obs_source_t *filter);

    // Hands OBS the frame (timestamp set here, unique to the feed) and waits until the capture
    // filter has seen it, at most `seconds`; false when it has not.
    bool push(obs_source_frame2 frame, CapturedFrame *seen, double seconds = 30);
    // Hands OBS the frame without waiting; wait() then waits for it.
    uint64_t send(obs_source_frame2 frame);
    bool wait(uint64_t timestamp, CapturedFrame *seen, double seconds = 30);

    struct Capture {
        std::mutex lock;
        std::condition_variable seen;
        CapturedFrame last;
        uint64_t frames = 0;
        const Probe *probe = nullptr;
    };

  private:
    obs_source_t *source_ = nullptr;
    obs_source_t *probe_ = nullptr;
    obs_source_t *capture_ = nullptr;
    uint32_t channel_;
    uint64_t next_timestamp_ = 1;
};

#endif
