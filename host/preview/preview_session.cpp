/*
 * Keeps one filter and one input source in step with the preview page. Requested control values
 * and frame numbers are checked, written into the FilterHost, and the frame is processed. render,
 * pick and pick_area all end in key, which reads the frame, runs the filter while capturing its
 * standard output as a trace, and raises the revision. state gathers the result into JSON. A pick
 * needs the filter's last processed frame to be the clicked one, so the frame is keyed first when
 * nothing has been shown yet or a different frame was.
 */
#include "host/preview/preview_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "host/base/host_error.h"
#include "host/editor/stdout_capture.h"
#include "host/editor/text_encoding.h"
#include "host/editor/trace_text.h"

namespace {

// A frame with hundreds of thousands of regions traces as many lines; the page shows the first.
constexpr size_t kTraceLinesShown = 1000;

// Pairs each control's description with its current value by index, so `values` must hold at least
// as many entries as `controls`; tracks() and checks() build them from the same lists.
Json controls_json(const std::vector<ControlInfo> &controls, const std::vector<int> &values) {
    Json out = Json::array();
    for (size_t i = 0; i < controls.size(); ++i) {
        const ControlInfo &c = controls[i];
        out.push_back({{"name", c.name},
                       {"english", c.english},
                       {"meaning", c.meaning},
                       {"min", c.minimum},
                       {"max", c.maximum},
                       {"default", c.default_value},
                       {"value", values[i]}});
    }
    return out;
}

} // namespace

// Only references are kept, so the host and the source must outlive the session.
PreviewSession::PreviewSession(FilterHost &host, FrameSource &source, std::string input_name)
    : host_(host), source_(source), input_name_(std::move(input_name)) {}

// Values come out in the order of host_.tracks(), matching what check_values expects.
std::vector<int> PreviewSession::tracks() const {
    std::vector<int> values;
    for (size_t i = 0; i < host_.tracks().size(); ++i)
        values.push_back(host_.track(int(i)));
    return values;
}

std::vector<int> PreviewSession::checks() const {
    std::vector<int> values;
    for (size_t i = 0; i < host_.checks().size(); ++i)
        values.push_back(host_.check(int(i)));
    return values;
}

// Throws before anything is written, so a rejected request leaves the filter as it was. For check
// boxes only the count is tested. For example, 300 for a track bar with range 0-255 throws.
void PreviewSession::check_values(const std::vector<int> &tracks,
                                  const std::vector<int> &checks) const {
    const std::vector<ControlInfo> &infos = host_.tracks();
    if (tracks.size() != infos.size() || checks.size() != host_.checks().size())
        throw usage_error("the filter has " + std::to_string(infos.size()) + " track bars and " +
                          std::to_string(host_.checks().size()) + " check boxes, not " +
                          std::to_string(tracks.size()) + " and " + std::to_string(checks.size()));
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] < infos[i].minimum || tracks[i] > infos[i].maximum)
            throw usage_error("value " + std::to_string(tracks[i]) + " for " +
                              control_label(infos[i]) + " is outside its range " +
                              std::to_string(infos[i].minimum) + "-" +
                              std::to_string(infos[i].maximum));
}

// With an empty input every frame is rejected, and the message then gives the range as 0--1.
void PreviewSession::check_frame(int64_t frame) const {
    if (frame < 0 || frame >= source_.frame_count())
        throw usage_error("frame " + std::to_string(frame) + " is outside the input (0-" +
                          std::to_string(source_.frame_count() - 1) + ")");
}

// Any nonzero check value turns the box on.
void PreviewSession::set_values(const std::vector<int> &tracks, const std::vector<int> &checks) {
    check_values(tracks, checks);
    for (size_t i = 0; i < tracks.size(); ++i)
        host_.set_track(int(i), tracks[i]);
    for (size_t i = 0; i < checks.size(); ++i)
        host_.set_check(int(i), checks[i] != 0);
}

// Both the values and the frame are checked before any value is set, so an out-of-range frame
// changes no setting. The last pick is dropped because this picture no longer follows from it.
void PreviewSession::render(int64_t frame, const std::vector<int> &tracks,
                            const std::vector<int> &checks) {
    check_values(tracks, checks);
    check_frame(frame);
    set_values(tracks, checks);
    last_pick_ = nullptr;
    key(frame, "");
}

void PreviewSession::pick(int64_t frame, int x, int y, const PreviewValues *values) {
    if (values) check_values(values->tracks, values->checks);
    check_frame(frame);
    // The filter reads the frame it processed last, which must be the one the user clicked on.
    if (revision_ == 0 || frame != frame_) key(frame, "");
    // The point is tested against the size of the frame keyed above. In a 720x576 frame, x=719
    // passes and x=720 throws.
    if (x < 0 || y < 0 || x >= shown_w_ || y >= shown_h_)
        throw usage_error("point " + std::to_string(x) + "," + std::to_string(y) +
                          " is outside frame " + std::to_string(frame) + " (" +
                          std::to_string(shown_w_) + "x" + std::to_string(shown_h_) + ")");
    if (values) set_values(values->tracks, values->checks);
    // Comparing the filter's window update count before and after tells the page whether the pick
    // changed the filter's window.
    const int updates = host_.window_updates();
    bool taken = false;
    const std::string pick_trace = capture_stdout([&] { taken = host_.pick(x, y); });
    last_pick_ = {{"x", x},
                  {"y", y},
                  {"frame", frame},
                  {"taken", taken},
                  {"window_updated", host_.window_updates() != updates}};
    // The frame is processed again so the page shows the pick's effect, with the pick's own output
    // placed ahead of that trace.
    key(frame, pick_trace);
}

void PreviewSession::pick_area(int64_t frame, const PickBox &box, const PreviewValues *values) {
    if (values) check_values(values->tracks, values->checks);
    check_frame(frame);
    // Rejected before any keying, so a filter that cannot take an area costs no frame read.
    if (!filter_takes_area_picks(host_))
        throw usage_error("the filter " + host_.name() +
                          " has no background colour and colour difference track bars to set "
                          "from an area");
    if (box.w <= 0 || box.h <= 0)
        throw usage_error("area " + box_text(box) + " is empty: it needs a width and a height");
    if (revision_ == 0 || frame != frame_) key(frame, "");
    // The width and height are compared with the space left rather than summed with x and y, which
    // avoids overflow. With x=700 in a 720-wide frame, w=20 fits and w=21 throws.
    if (box.x < 0 || box.y < 0 || box.x >= shown_w_ || box.y >= shown_h_ ||
        box.w > shown_w_ - box.x || box.h > shown_h_ - box.y)
        throw usage_error("area " + box_text(box) + " is not inside frame " +
                          std::to_string(frame) + " (" + std::to_string(shown_w_) + "x" +
                          std::to_string(shown_h_) + ")");
    if (values) set_values(values->tracks, values->checks);
    const bool taken = ::pick_area(host_, box);
    last_pick_ = {{"x", box.x},     {"y", box.y},     {"w", box.w},  {"h", box.h},
                  {"frame", frame}, {"taken", taken}, {"area", true}};
    key(frame, "");
}

void PreviewSession::key(int64_t number, const std::string &prefix) {
    // Reading may fail half way, leaving no frame worth showing.
    input_image_ = nullptr;
    const RgbFrame &frame = source_.frame(number);
    // Timed from here: what a change of a setting costs, without reading the frame.
    const auto start = std::chrono::steady_clock::now();
    // output_image_ points at the image the host returns, so it stays valid only as long as the
    // host keeps that image.
    const std::string trace =
        prefix + capture_stdout([&] { output_image_ = &host_.process(frame, int(number)); });
    input_image_ = &frame;
    frame_ = number;
    shown_w_ = frame.w;
    shown_h_ = frame.h;
    // Each successful key raises the revision, so a revision of 0 means no frame has been shown;
    // pick and pick_area rely on this.
    ++revision_;
    render_ms_ =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    // Only the lines shown are converted, in one piece: a frame of noise traces megabytes.
    trace_.clear();
    // Counts every line of the raw trace, not only the lines that are shown.
    trace_lines_ = std::count(trace.begin(), trace.end(), '\n');
    size_t shown_end = 0;
    // Leaves shown_end just past the 1000th newline, or at the end of the trace if it has fewer
    // lines.
    for (size_t n = 0; n < kTraceLinesShown && shown_end < trace.size(); ++n) {
        const size_t end = trace.find('\n', shown_end);
        shown_end = end == std::string::npos ? trace.size() : end + 1;
    }
    const std::string shown = trace_for_people(trace.substr(0, shown_end));
    size_t begin = 0;
    // A final newline adds no empty entry, because begin then equals the size and the loop stops.
    while (begin < shown.size()) {
        size_t end = shown.find('\n', begin);
        if (end == std::string::npos) end = shown.size();
        trace_.push_back(shown.substr(begin, end - begin));
        begin = end + 1;
    }
    // An unterminated last line still counts: "a\nb" gives 2.
    if (!trace.empty() && trace.back() != '\n') ++trace_lines_;
}

Json PreviewSession::state() const {
    // A pixel as wide as it is tall unless the input says otherwise.
    Rational aspect = source_.info().pixel_aspect;
    if (aspect.num <= 0 || aspect.den <= 0) aspect = Rational{};
    // render_ms is rounded to one decimal place, so 12.345 becomes 12.3.
    return {{"filter", host_.name()},
            {"information", host_.information()},
            {"input", input_name_},
            {"frames", source_.frame_count()},
            {"width", shown_w_},
            {"height", shown_h_},
            {"pixel_aspect", {aspect.num, aspect.den}},
            {"frame", frame_},
            {"revision", revision_},
            {"render_ms", std::round(render_ms_ * 10) / 10},
            {"tracks", controls_json(host_.tracks(), tracks())},
            {"checks", controls_json(host_.checks(), checks())},
            {"trace", trace_},
            {"trace_lines", trace_lines_},
            {"pick", last_pick_}};
}

std::string PreviewSession::state_json() const {
    return json_text(state());
}
