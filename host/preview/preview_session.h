// What the preview page shows and changes: one filter, one input, the frame on screen, the filter's
// settings, and the images and trace lines of the last time the frame was keyed. Not thread-safe:
// the server holds one lock around every call, as the editor never runs two callbacks at once.
#ifndef ORMELT_HOST_PREVIEW_PREVIEW_SESSION_H
#define ORMELT_HOST_PREVIEW_PREVIEW_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/editor/area_pick.h"
#include "host/editor/filter_host.h"
#include "host/media/frame_source.h"
#include "host/preview/json.h"

// Every track bar's and check box's value, in table order.
struct PreviewValues {
    std::vector<int> tracks;
    std::vector<int> checks;
};

class PreviewSession {
  public:
    PreviewSession(FilterHost &host, FrameSource &source, std::string input_name);

    // Sets every track bar and check box, in table order, then keys frame `frame`. Throws a usage
    // error for a value outside its range or the wrong number of values, changing nothing.
    void render(int64_t frame, const std::vector<int> &tracks, const std::vector<int> &checks);
    // Sets every track bar and check box as render() does, without keying.
    void set_values(const std::vector<int> &tracks, const std::vector<int> &checks);
    // Throws the usage error render() would for these values.
    void check_values(const std::vector<int> &tracks, const std::vector<int> &checks) const;
    // A double-click at (x, y) on frame `frame`, as the user saw it: the frame is keyed first when
    // it is not the one the filter processed last, as the editor shows a frame before the user
    // can click on it. `values`, when given, are set just before the double-click. Then the frame
    // is keyed again with whatever the pick set. Throws a usage error for a frame outside the
    // input, a point outside the frame or values render() refuses, changing no value.
    void pick(int64_t frame, int x, int y, const PreviewValues *values = nullptr);
    // An area pick over `box` of frame `frame` (host/editor/area_pick.h), made as pick() makes a
    // double-click: the frame keyed first when needed, the values set, the frame keyed again.
    // Throws a usage error, changing no value, where pick() does, for an empty box, a box not
    // wholly inside the frame, and a filter without the settings an area sets.
    void pick_area(int64_t frame, const PickBox &box, const PreviewValues *values = nullptr);

    // Everything the page shows but the images.
    Json state() const;
    // The same as JSON text.
    std::string state_json() const;
    // The frame on screen: as the filter gave it back, or as it went in; null before the first
    // keying. Valid until the next call that keys.
    const RgbFrame *image(bool input) const {
        return input ? input_image_ : output_image_;
    }
    const FilterHost &filter() const {
        return host_;
    }
    // How many frames the input holds, and so a whole-input run writes.
    int64_t frame_count() const {
        return source_.frame_count();
    }
    // The frame on screen (the last one keyed).
    int64_t frame() const {
        return frame_;
    }
    std::vector<int> tracks() const;
    std::vector<int> checks() const;

  private:
    // Keys frame `number`, which becomes the frame on screen; `prefix` is trace output to show
    // before the frame's own lines.
    void key(int64_t number, const std::string &prefix);
    void check_frame(int64_t frame) const;

    FilterHost &host_;
    FrameSource &source_;
    std::string input_name_;
    int64_t frame_ = 0;
    int shown_w_ = 0;
    int shown_h_ = 0;
    int revision_ = 0;
    double render_ms_ = 0;
    std::vector<std::string> trace_; // UTF-8, at most kTraceLinesShown
    int64_t trace_lines_ = 0;
    Json last_pick_;                         // null until a pick
    const RgbFrame *input_image_ = nullptr;  // held by source_
    const RgbFrame *output_image_ = nullptr; // held by host_
};

#endif
