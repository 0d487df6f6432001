// The frame on screen as the page asks for it: which views, which part at what size, in which
// form; sent with the state in one reply, within a bound on the bytes waiting for slow clients.
#ifndef ORMELT_HOST_PREVIEW_FRAME_REPLY_H
#define ORMELT_HOST_PREVIEW_FRAME_REPLY_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/preview/nearest_scaling.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib
class PreviewSession;

// What the page asks to be sent of the frame on screen: which views (the frame as keyed, as it
// went in, or both), which part of it at what size, and in which form.
struct FrameRequest {
    std::vector<std::string> views{"output"};
    bool has_region = false;
    FrameRegion region{0, 0, 0, 0};
    bool has_size = false;
    FittedSize size{0, 0};
    int fit_w = 0; // the box the whole part must fit in (0: no bound), when no size is given
    int fit_h = 0;
    bool rgba = false;      // 4 bytes a pixel, the fourth opaque, as a canvas takes them
    bool deflate = false;   // raw deflate
    std::optional<int> seq; // the page's number for the request, given back as it came
};

// The frame request in `request`'s parameters view, region, size, fit_w, fit_h, format, encoding
// and seq. Throws a usage error for any of them malformed.
FrameRequest frame_request(const httplib::Request &request);

// Frame replies' bytes made and not yet read by their clients, and how many may be.
struct FrameBytesWaiting {
    std::atomic<size_t> bytes{0};
    size_t limit = 0;
};

// A request refused for now, to be asked again later (503).
struct ServerBusy : HostError {
    using HostError::HostError;
};

// A reply with the state and the frame on screen, in the views asked for: the JSON's length as 4
// bytes, little-endian; the JSON {"state": ..., "seq": ..., "images": [{"view", "region":
// [x, y, w, h], "w", "h", "format", "encoding", "bytes"}, ...]}; then each image's bytes in that
// order: its rows, top down, 3 bytes a pixel (red, green, blue) or 4 (and an opaque alpha), as
// they are or raw-deflated. One reply a change, no larger than the page shows the frame (the
// part in view, at the size on screen), ready for a canvas: a browser takes RGBA into a canvas
// as it is, and inflates faster than it moves the bytes inflated.
// The caller holds the filter's lock. Throws ServerBusy when the reply would take the bytes
// waiting for clients past their bound.
void reply_current(httplib::Response &response, const PreviewSession &session,
                   const FrameRequest &wanted, const std::shared_ptr<FrameBytesWaiting> &waiting);

#endif
