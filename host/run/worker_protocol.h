// What `ormelt-host run` and its worker processes say to each other. Each worker holds one copy
// of the filter module, whose state is the process's own. Descriptors: 3 is the memory the frames
// are exchanged in, one slot a frame, shared by the run and every worker; 4 brings commands; 5
// takes replies, each followed by the trace bytes the filter wrote for it. A worker ends when its
// commands end.
#ifndef ORMELT_HOST_RUN_WORKER_PROTOCOL_H
#define ORMELT_HOST_RUN_WORKER_PROTOCOL_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "host/base/decoded_planes.h"

constexpr int kWorkerFramesFd = 3;
constexpr int kWorkerCommandsFd = 4;
constexpr int kWorkerRepliesFd = 5;
constexpr int kWorkerControls = 64; // as many as the host drives

struct WorkerCommand {
    enum Op : int32_t { process = 1, pick = 2, finish = 3, pick_area = 4 };
    int32_t op = process;
    int32_t slot = 0;     // process: the frame's slot; its result replaces it
    int64_t frame = 0;    // the frame's number
    int32_t w = 0, h = 0; // process: the frame's size; its result is pixels of 3 bytes in the
                          // editor's order
    int32_t x = 0, y = 0; // pick: the point double-clicked on the frame processed last;
                          // pick_area: the box's corner
    int32_t area_w = 0, area_h = 0; // pick_area: the box's size
    int32_t keep_input = 0;         // process: a pick may follow
    int32_t keep_result = 1;        // process: the result is wanted in the slot (not so for null:)
    DecodedPlanes planes;           // process: how the slot holds the frame, where not as pixels
    int32_t tracks[kWorkerControls] = {};
    int32_t checks[kWorkerControls] = {};
    uint64_t slot_bytes = 0;
};

struct WorkerReply {
    int32_t ok = 1;             // 0: `message` says what failed
    int32_t taken = 0;          // pick: the filter took it
    int32_t window_updates = 0; // pick: times the filter asked to show new values
    int32_t tracks[kWorkerControls] = {};
    uint64_t trace_bytes = 0;
    char message[480] = {};
};

// All `size` bytes through a pipe, whatever the pieces it comes in; false at its end or on an
// error.
inline bool read_whole(int fd, void *data, size_t size) {
    auto *at = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

inline bool write_whole(int fd, const void *data, size_t size) {
    const auto *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= size_t(n);
    }
    return true;
}

#endif
