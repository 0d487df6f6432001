// The editor's side of the filter contract: builds the FILTER record from a module's table, holds
// the track and check values, offers the seven services, and drives func_proc, func_WndProc and
// func_exit. Knows nothing of any particular filter's settings: everything comes from the table,
// but for the English names and meanings of Ormelt's own settings, which the editor's table does
// not carry: those come from the table the module is built from, matched by their text.
#ifndef ORMELT_HOST_EDITOR_FILTER_HOST_H
#define ORMELT_HOST_EDITOR_FILTER_HOST_H

#include <string>
#include <vector>

#include "host/base/area_statistics.h"
#include "host/base/rgb_frame.h"
#include "host/editor/aligned_storage.h"
#include "interface/filter.h"

struct ControlInfo {
    std::string name; // UTF-8
    int default_value;
    int minimum;
    int maximum;
    std::string english; // a name in kebab-case; empty for a setting the host does not know
    std::string meaning; // one line; empty as `english` is
};

// How messages name a control: "red-tolerance (色差幅R)", or the name alone when it has no
// English one.
std::string control_label(const ControlInfo &control);

class FilterHost {
  public:
    // Checks the table and takes the defaults. Throws HostError for a table the host cannot drive.
    explicit FilterHost(const FILTER_DLL *table);
    ~FilterHost();
    FilterHost(const FilterHost &) = delete;
    FilterHost &operator=(const FilterHost &) = delete;

    std::string name() const;
    std::string information() const;
    const std::vector<ControlInfo> &tracks() const {
        return tracks_;
    }
    const std::vector<ControlInfo> &checks() const {
        return checks_;
    }

    // Index of the control named by `key`: its UTF-8 name, its English name or its index. Throws
    // a usage error that lists what there is.
    int track_index(const std::string &key) const;
    int check_index(const std::string &key) const;
    int track(int index) const {
        return track_values_[size_t(index)];
    }
    int check(int index) const {
        return check_values_[size_t(index)];
    }
    // Throws a usage error for a value outside the track bar's range.
    void set_track(int index, int value);
    // A value the filter itself gave the track bar, on another copy: kept as it is, as the
    // filter's own changes are, whatever the range.
    void take_track_from_filter(int index, int value) {
        track_values_[size_t(index)] = value;
    }
    void set_check(int index, bool on);

    // Runs func_proc once on `frame` as frame number `frame_number`; returns the filter's result,
    // in the frame's pixel order, valid until the next call. Its storage is reused from frame to
    // frame.
    const RgbFrame &process(const RgbFrame &frame, int frame_number);
    // As above, with the result put in `out`, whose storage is reused.
    void process(const RgbFrame &frame, int frame_number, RgbFrame &out);
    // As above on bare pixels, 3 bytes each, rows of `w` pixels; `out` may be `in`, or null when
    // the result is not wanted.
    void process_pixels(const uint8_t *in, bool bgr, int w, int h, int frame_number, uint8_t *out);
    // The same in steps, for a frame whose rows come a few at a time: begin_frame(), then
    // take_rows() for every row in order, `rows` 3 * w bytes apart in the editor's order, then
    // key_frame() with `out` as above.
    void begin_frame(int w, int h);
    void take_rows(const uint8_t *rows, int first, int count);
    void key_frame(int frame_number, bool bgr, uint8_t *out);
    // Makes the images for frames of w x h now rather than at the first such frame.
    void prepare(int w, int h) {
        ensure_capacity(w, h);
    }
    // Whether frames are kept for the input cache that a pick reads; without picks, a copy of
    // every frame is saved.
    void keep_inputs_for_picks(bool keep) {
        keep_inputs_ = keep;
    }
    // A double-click at (x, y) on the image of the frame processed last. Returns the filter's
    // answer.
    bool pick(int x, int y);
    // Counts the colours of the box at (x, y), w x h, of the frame processed last, as the filter
    // sees them (the editor's image converted back to RGB, as a pick reads it). False, counting
    // nothing, when no such frame is kept or the box is not wholly inside it.
    bool count_input_colours(int x, int y, int w, int h, ChannelHistograms &histograms) const;
    // The size of the frame processed last; 0 x 0 before the first.
    int last_frame_w() const {
        return frame_number_ >= 0 ? frame_w_ : 0;
    }
    int last_frame_h() const {
        return frame_number_ >= 0 ? frame_h_ : 0;
    }
    // Calls func_exit once; further calls do nothing.
    void finish();
    // How often the filter has asked for the settings window to show new values.
    int window_updates() const {
        return window_updates_;
    }

  private:
    struct Record {
        FILTER fp; // first member: the services find the host from the record they are handed
        FilterHost *host;
    };
    static FilterHost &from(FILTER *fp);
    static BOOL service_is_filter_active(FILTER *fp);
    static BOOL service_filter_window_update(FILTER *fp);
    static int service_get_frame(void *editp);
    static BOOL service_set_cache_size(FILTER *fp, int w, int h, int frames, int flag);
    static PIXEL_YC *service_get_cache(FILTER *fp, void *editp, int frame, int *w, int *h);

    void ensure_capacity(int w, int h);

    const FILTER_DLL *table_;
    std::vector<ControlInfo> tracks_;
    std::vector<ControlInfo> checks_;
    std::vector<int> track_values_;
    std::vector<int> check_values_;
    EXFUNC services_{};
    Record record_{};
    bool finished_ = false;
    int window_updates_ = 0;

    // Both images of one capacity in pixels; a frame's rows are max_w_ pixels apart, and max_h_
    // such rows fit.
    int max_w_ = 0;
    int max_h_ = 0;
    std::vector<PIXEL_YC, CacheLineAllocator<PIXEL_YC>> images_[2];
    std::vector<PIXEL> row_;
    RgbFrame output_;

    // The frame processed last, as it entered the filter, rows frame_w_ apart.
    bool keep_inputs_ = true;
    int frame_number_ = -1;
    int frame_w_ = 0;
    int frame_h_ = 0;
    std::vector<PIXEL_YC> input_;
    // The cache that get_ycp_filtering_cache_ex hands out, rows cache_w_ apart.
    int cache_w_ = 0;
    int cache_h_ = 0;
    std::vector<PIXEL_YC> cache_;
};

#endif
