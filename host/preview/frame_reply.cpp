/*
 * Reads the page's frame request from query parameters and sends the frame on screen as one binary
 * reply. frame_request() checks each parameter into a FrameRequest. reply_current() takes each
 * view's frame from the session, cuts and sizes it with sent_part(), and, for deflate, packs it
 * through a shared scaling buffer. It then writes a length-prefixed JSON header followed by the
 * image bytes. The body's size is added to the shared FrameBytesWaiting count before the body is
 * allocated, and removed when httplib releases the reply.
 */
#include "host/preview/frame_reply.h"

#include <httplib.h>

#include <algorithm>
#include <cstdint>

#include "host/base/whole_number.h"
#include "host/preview/json.h"
#include "host/preview/parallel_deflate.h"
#include "host/preview/preview_session.h"
#include "host/preview/request_params.h"

namespace {

// The part of a w x h frame to send and its size. A part asked for is cut to the frame (the page
// may ask by an earlier frame's size), the whole frame when nothing of it is left; a size asked
// for shrinks with it, and is never larger than the part.
struct SentPart {
    FrameRegion region;
    FittedSize size;
};

// Example: a 1920x1080 frame and region {1800, 1000, 400, 200} give x1 = min(2200, 1920) = 1920
// and y1 = 1080, so the part is {1800, 1000, 120, 80}.
SentPart sent_part(const FrameRequest &wanted, int w, int h) {
    SentPart part{{0, 0, w, h}, {w, h}};
    if (wanted.has_region) {
        const int64_t x0 = std::min<int64_t>(wanted.region.x, w);
        const int64_t y0 = std::min<int64_t>(wanted.region.y, h);
        // x + w is summed in 64 bits so a large region cannot overflow int.
        const int64_t x1 = std::min<int64_t>(int64_t(wanted.region.x) + wanted.region.w, w);
        const int64_t y1 = std::min<int64_t>(int64_t(wanted.region.y) + wanted.region.h, h);
        // A region wholly off the frame, such as x at or past w, leaves the whole frame.
        if (x1 > x0 && y1 > y0) part.region = {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    }
    const FrameRegion &r = part.region;
    if (wanted.has_size) {
        // The size asked for matches the region asked for, not the cut one, so it is scaled by how
        // much of that region survived.
        const int asked_w = wanted.has_region ? wanted.region.w : w;
        const int asked_h = wanted.has_region ? wanted.region.h : h;
        const auto scaled = [](int side, int size, int asked) {
            // Rounds up: a part 120 wide, asked at 200 for a region 400 wide, gives (24000 + 399)
            // / 400 = 60; the clamp keeps it between 1 and the part's own width.
            const int64_t n = (int64_t(side) * size + asked - 1) / asked;
            return int(std::clamp<int64_t>(n, 1, side));
        };
        part.size = {scaled(r.w, wanted.size.w, asked_w), scaled(r.h, wanted.size.h, asked_h)};
    } else {
        part.size = fitted_size(r.w, r.h, wanted.fit_w, wanted.fit_h);
    }
    return part;
}

} // namespace

FrameRequest frame_request(const httplib::Request &request) {
    FrameRequest wanted;
    if (request.has_param("view")) {
        const std::string text = request.get_param_value("view");
        // Drops the default "output" so that only the views named are sent.
        wanted.views.clear();
        // Running to begin == size makes an empty text or a trailing comma yield an empty view,
        // which is refused; "input,output" yields both, in that order.
        for (size_t begin = 0; begin <= text.size();) {
            const size_t comma = std::min(text.find(',', begin), text.size());
            const std::string view = text.substr(begin, comma - begin);
            if (view != "input" && view != "output")
                throw usage_error("view is input, output or both, not '" + text + "'");
            if (std::count(wanted.views.begin(), wanted.views.end(), view))
                throw usage_error("view names " + view + " twice");
            wanted.views.push_back(view);
            begin = comma + 1;
        }
    }
    if (request.has_param("region")) {
        const std::vector<int> r = numbers(request, "region", 4, 0);
        // x and y may be 0, but the width and height must be at least 1.
        if (r[2] < 1 || r[3] < 1) throw usage_error("region wants a width and a height");
        wanted.has_region = true;
        wanted.region = {r[0], r[1], r[2], r[3]};
    }
    if (request.has_param("size")) {
        const std::vector<int> s = numbers(request, "size", 2, 1);
        wanted.has_size = true;
        wanted.size = {s[0], s[1]};
    }
    if (request.has_param("fit_w"))
        wanted.fit_w = parse_int(request.get_param_value("fit_w"), "fit_w");
    if (request.has_param("fit_h"))
        wanted.fit_h = parse_int(request.get_param_value("fit_h"), "fit_h");
    // 0 means no bound, so only negative values are refused.
    if (wanted.fit_w < 0 || wanted.fit_h < 0) throw usage_error("fit_w and fit_h are sizes");
    if (request.has_param("format")) {
        const std::string format = request.get_param_value("format");
        if (format != "rgb" && format != "rgba")
            throw usage_error("format is rgb or rgba, not '" + format + "'");
        wanted.rgba = format == "rgba";
    }
    if (request.has_param("encoding")) {
        const std::string encoding = request.get_param_value("encoding");
        if (encoding != "none" && encoding != "deflate-raw")
            throw usage_error("encoding is none or deflate-raw, not '" + encoding + "'");
        wanted.deflate = encoding == "deflate-raw";
    }
    if (request.has_param("seq")) wanted.seq = parse_int(request.get_param_value("seq"), "seq");
    return wanted;
}

void reply_current(httplib::Response &response, const PreviewSession &session,
                   const FrameRequest &wanted, const std::shared_ptr<FrameBytesWaiting> &waiting) {
    struct Image {
        const RgbFrame *frame;
        SentPart part;
        size_t raw_bytes;
        std::string packed; // deflated
    };
    const size_t channels = wanted.rgba ? 4 : 3;
    std::vector<Image> images;
    for (const std::string &view : wanted.views) {
        // The argument is true only for the input view.
        const RgbFrame *frame = session.image(view == "input");
        if (!frame) throw HostError("there is no frame to show: the last one could not be read");
        const SentPart part = sent_part(wanted, frame->w, frame->h);
        // Example: a part sent at 640x360 in RGBA is 640 * 360 * 4 = 921600 bytes.
        images.push_back({frame, part, size_t(part.size.w) * size_t(part.size.h) * channels, {}});
    }
    if (wanted.deflate) {
        // The scaled pixels, in one buffer kept between requests: the filter's lock makes the
        // replies one at a time here, however many threads the server runs.
        static std::vector<uint8_t> scaled;
        for (Image &image : images) {
            scaled.resize(image.raw_bytes);
            copy_scaled(*image.frame, image.part.region, image.part.size, int(channels),
                        scaled.data());
            append_deflate_raw(scaled.data(), scaled.size(), deflate_parts(), image.packed);
        }
    }

    Json json = {{"state", session.state()}};
    // seq is sent back only when the page gave one.
    if (wanted.seq) json["seq"] = *wanted.seq;
    Json &sent = json["images"] = Json::array();
    size_t bytes = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        const Image &image = images[i];
        const FrameRegion &r = image.part.region;
        // Each image's "bytes" is what it takes in the body, packed or raw.
        const size_t size = wanted.deflate ? image.packed.size() : image.raw_bytes;
        bytes += size;
        sent.push_back({{"view", wanted.views[i]},
                        {"region", {r.x, r.y, r.w, r.h}},
                        {"w", image.part.size.w},
                        {"h", image.part.size.h},
                        {"format", wanted.rgba ? "rgba" : "rgb"},
                        {"encoding", wanted.deflate ? "deflate-raw" : "none"},
                        {"bytes", size}});
    }
    const std::string text = json_text(json);

    // A client holds its reply until it has read it: however many clients ask at once, the
    // bytes waiting for them stay within a bound, and a reply that would pass it is refused
    // (the page asks again).
    const size_t body_bytes = 4 + text.size() + bytes;
    // The reply is refused only when other bytes are already waiting, so one larger than the limit
    // still goes out when nothing else is waiting. A failed compare_exchange reloads before and
    // checks again.
    size_t before = waiting->bytes.load();
    do {
        if (before > 0 && before + body_bytes > waiting->limit)
            throw ServerBusy("busy: other clients have not yet read the frames sent to them");
    } while (!waiting->bytes.compare_exchange_weak(before, before + body_bytes));
    auto owned = std::make_shared<std::string>();
    std::string &body = *owned;
    try {
        // If allocating fails, the bytes just reserved are handed back before the error goes on.
        body.resize(body_bytes);
    } catch (...) {
        waiting->bytes -= body_bytes;
        throw;
    }
    for (size_t i = 0; i < 4; ++i)
        body[i] = char((text.size() >> (8 * i)) & 0xff);
    text.copy(&body[4], text.size());
    size_t at = 4 + text.size();
    for (const Image &image : images) {
        if (wanted.deflate) {
            image.packed.copy(&body[at], image.packed.size());
            at += image.packed.size();
        } else {
            // Without deflate the pixels are scaled straight into the body, with no intermediate
            // buffer.
            copy_scaled(*image.frame, image.part.region, image.part.size, int(channels),
                        reinterpret_cast<uint8_t *>(&body[at]));
            at += image.raw_bytes;
        }
    }
    response.set_header("Cache-Control", "no-store");
    // Both callbacks hold owned, which keeps the body alive for as long as httplib still reads
    // from it.
    response.set_content_provider(
        body.size(), "application/octet-stream",
        [owned](size_t offset, size_t length, httplib::DataSink &sink) {
            return sink.write(owned->data() + offset, length);
        },
        [owned, body_bytes, waiting](bool) {
            owned->clear();
            owned->shrink_to_fit();
            waiting->bytes -= body_bytes;
        });
}
