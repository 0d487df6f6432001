/*
 * Hosts an editor filter module inside this process. The constructor checks the module's filter
 * table and copies its controls into ControlInfo lists. It builds the FILTER record the module's
 * callbacks receive, whose track and check arrays and service table point back into this object.
 * Each frame passes through begin_frame, take_rows and key_frame: rows are converted into the YC
 * edit image at a stride rounded up to 64 pixels, func_proc keys it, and the result is converted
 * back. When inputs are kept, the last frame's converted input serves picks through the cache
 * service and count_input_colours.
 */
#include "host/editor/filter_host.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/base/host_error.h"
#include "host/editor/text_encoding.h"
#include "host/editor/yc_convert.h"
#include "interface/settings_table.h"

namespace {

// More controls than any settings window shows means the table is not what it claims to be.
constexpr int kMaxControls = 64;
// Frames whose editor image is larger than this have their conversions written around the cache
// (some 2560 x 1440 and up): measured faster at 3840 x 2160, no different at 1920 x 1080.
constexpr size_t kPastCacheBytes = size_t(16) << 20;

std::string text_of(const char *shift_jis) {
    return shift_jis ? shift_jis_to_utf8(shift_jis) : std::string();
}

// A digits-only key is an index and nothing else: '70' on a table of 20 controls is an error, not
// a name lookup. Keys under six digits cannot overflow std::stoi.
bool is_index(const std::string &key) {
    return !key.empty() && key.size() < 6 &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int find_control(const std::vector<ControlInfo> &controls, const std::string &key,
                 const char *kind) {
    if (is_index(key)) {
        const int index = std::stoi(key);
        if (index < int(controls.size())) return index;
    } else {
        // The editor's own names first: an English name can never hide one.
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i].name == key) return int(i);
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i].english == key) return int(i);
    }
    // The error lists each control by its index and name, then the English names, so either form
    // can be retried.
    std::string known, english;
    for (size_t i = 0; i < controls.size(); ++i) {
        known += (i ? ", " : "") + std::to_string(i) + " " + controls[i].name;
        if (!controls[i].english.empty())
            english += (english.empty() ? "" : ", ") + controls[i].english;
    }
    if (!english.empty()) known += "; in English: " + english;
    throw usage_error(std::string("the filter has no ") + kind + " '" + key + "'" +
                      (known.empty() ? std::string(" (it has none)") : " (it has: " + known + ")"));
}

// The English words of the row of `rows` whose text is `shift_jis`, when there is one.
template <typename Row, size_t N>
void add_words(ControlInfo &control, const char *shift_jis, const Row (&rows)[N]) {
    // Matched on the raw Shift-JIS bytes, before conversion, so a name must equal the table's byte
    // for byte.
    if (!shift_jis) return;
    for (const Row &row : rows)
        if (std::strcmp(row.name, shift_jis) == 0) {
            control.english = row.english;
            control.meaning = row.meaning;
            return;
        }
}

} // namespace

std::string control_label(const ControlInfo &control) {
    return control.english.empty() ? control.name : control.english + " (" + control.name + ")";
}

FilterHost::FilterHost(const FILTER_DLL *table) : table_(table) {
    if (!table) throw HostError("the module's GetFilterTable returned no table");
    if (!table->func_proc) throw HostError("the module's filter table has a null func_proc");
    if ((table->flag & FILTER_FLAG_MAIN_MESSAGE) && !table->func_WndProc)
        throw HostError("the module's filter table asks for main-window messages but has a null "
                        "func_WndProc");
    // A negative count or more than kMaxControls is refused before anything is sized from it.
    if (table->track_n < 0 || table->track_n > kMaxControls || table->check_n < 0 ||
        table->check_n > kMaxControls)
        throw HostError("the module's filter table declares " + std::to_string(table->track_n) +
                        " track bars and " + std::to_string(table->check_n) + " check boxes");
    if (table->track_n > 0 && (!table->track_name || !table->track_default))
        throw HostError("the module's filter table has track bars without names or defaults");
    if (table->check_n > 0 && !table->check_name)
        throw HostError("the module's filter table has check boxes without names");

    for (int i = 0; i < table->track_n; ++i) {
        // A table without track_s or track_e gets a range of 0 to 255.
        ControlInfo info{text_of(table->track_name[i]),
                         table->track_default[i],
                         table->track_s ? table->track_s[i] : 0,
                         table->track_e ? table->track_e[i] : 255,
                         "",
                         ""};
        if (info.minimum > info.maximum)
            throw HostError("the module's track bar " + std::to_string(i) + " has an empty range");
        add_words(info, table->track_name[i], track_rows);
        tracks_.push_back(info);
        track_values_.push_back(info.default_value);
    }
    for (int i = 0; i < table->check_n; ++i) {
        const int value = table->check_default ? table->check_default[i] : 0;
        ControlInfo info{text_of(table->check_name[i]), value, 0, 1, "", ""};
        add_words(info, table->check_name[i], check_rows);
        checks_.push_back(info);
        check_values_.push_back(value);
    }
    // Arrays of zero controls still get a valid address.
    track_values_.reserve(1);
    check_values_.reserve(1);

    services_.get_frame = service_get_frame;
    services_.is_filter_active = service_is_filter_active;
    services_.filter_window_update = service_filter_window_update;
    services_.yc2rgb = yc2rgb;
    services_.rgb2yc = rgb2yc;
    services_.set_ycp_filtering_cache_size = service_set_cache_size;
    services_.get_ycp_filtering_cache_ex = service_get_cache;

    FILTER &fp = record_.fp;
    fp.flag = table->flag;
    fp.name = table->name;
    fp.track_n = table->track_n;
    fp.track_name = table->track_name;
    fp.track_default = table->track_default;
    fp.track_s = table->track_s;
    fp.track_e = table->track_e;
    fp.check_n = table->check_n;
    fp.check_name = table->check_name;
    fp.check_default = table->check_default;
    fp.func_proc = table->func_proc;
    fp.func_exit = table->func_exit;
    fp.func_init = table->func_init;
    fp.func_update = table->func_update;
    fp.func_WndProc = table->func_WndProc;
    fp.information = table->information;
    // fp.track and fp.check point into the value vectors, which nothing resizes after this point,
    // so set_track and set_check change what the filter reads on its next frame.
    fp.track = track_values_.data();
    fp.check = check_values_.data();
    fp.exfunc = &services_;
    // Lets the static service callbacks, which receive only the FILTER pointer, reach this host
    // through from().
    record_.host = this;

    // func_init runs last, on a complete record; if it declines, the constructor throws, so
    // neither the destructor nor func_exit runs.
    if (fp.func_init && !fp.func_init(&fp))
        throw HostError("the filter's func_init declined to start");
}

FilterHost::~FilterHost() {
    finish();
}

std::string FilterHost::name() const {
    return text_of(table_->name);
}

std::string FilterHost::information() const {
    return text_of(table_->information);
}

int FilterHost::track_index(const std::string &key) const {
    return find_control(tracks_, key, "track bar");
}

int FilterHost::check_index(const std::string &key) const {
    return find_control(checks_, key, "check box");
}

void FilterHost::set_track(int index, int value) {
    const ControlInfo &info = tracks_[size_t(index)];
    if (value < info.minimum || value > info.maximum)
        throw usage_error(
            "value " + std::to_string(value) + " for track bar " + std::to_string(index) + " " +
            info.name + " is outside its range " + std::to_string(info.minimum) + "-" +
            std::to_string(info.maximum) +
            (info.english.empty() ? "" : " (" + info.english + ": " + info.meaning + ")"));
    track_values_[size_t(index)] = value;
}

void FilterHost::set_check(int index, bool on) {
    check_values_[size_t(index)] = on ? 1 : 0;
}

void FilterHost::ensure_capacity(int w, int h) {
    // Rows a multiple of 64 pixels apart, as the editor keeps them: the stride rarely equals w.
    // The images hold the largest frame so far counted in pixels, not the widest by the tallest,
    // so that a wide frame followed by a tall one cannot multiply into a square neither needs.
    max_w_ = (w + 63) / 64 * 64;
    const size_t needed = size_t(max_w_) * size_t(h);
    if (needed > images_[0].size())
        for (auto &image : images_) {
            // Nothing of the old image is kept, so nothing is copied into the new one.
            image.clear();
            image.resize(needed);
        }
    // max_h_ is how many rows the images hold at the current stride, which can exceed h: images
    // sized for 1920x1080 (2073600 pixels) give a 1280-wide frame a max_h_ of 1620.
    max_h_ = int(std::min<size_t>(images_[0].size() / size_t(max_w_), size_t(INT_MAX)));
}

const RgbFrame &FilterHost::process(const RgbFrame &frame, int frame_number) {
    process(frame, frame_number, output_);
    return output_;
}

void FilterHost::process(const RgbFrame &frame, int frame_number, RgbFrame &out) {
    out.w = frame.w;
    out.h = frame.h;
    out.bgr = frame.bgr;
    out.pts = frame.pts;
    out.alpha = frame.alpha; // the filter sees colours only
    // Three bytes per pixel, every one written by process_pixels.
    out.rgb.resize(size_t(frame.w) * size_t(frame.h) * 3);
    process_pixels(frame.rgb.data(), frame.bgr, frame.w, frame.h, frame_number, out.rgb.data());
}

void FilterHost::process_pixels(const uint8_t *in, bool bgr, int w, int h, int frame_number,
                                uint8_t *out) {
    begin_frame(w, h);
    const size_t width = size_t(w);
    const size_t row_bytes = width * 3;
    // BGR rows already have PIXEL's byte order and go in whole; RGB rows are reversed pixel by
    // pixel into row_ and taken one at a time.
    if (bgr) {
        take_rows(in, 0, h);
    } else {
        row_.resize(width);
        for (size_t y = 0; y < size_t(h); ++y) {
            const uint8_t *row = in + y * row_bytes;
            for (size_t x = 0; x < width; ++x)
                row_[x] = PIXEL{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
            take_rows(reinterpret_cast<const uint8_t *>(row_.data()), int(y), 1);
        }
    }
    key_frame(frame_number, bgr, out);
}

void FilterHost::begin_frame(int w, int h) {
    // func_exit has already run, so the filter must not be called again.
    if (finished_) throw HostError("the filter was already shut down");
    ensure_capacity(w, h);
    // Images this large are long out of the cache by the time they are read again.
    write_yc_past_cache(size_t(max_w_) * size_t(h) * sizeof(PIXEL_YC) > kPastCacheBytes);
    frame_w_ = w;
    frame_h_ = h;
    // input_ keeps the converted input at the frame's own width, with no stride padding.
    if (keep_inputs_) input_.resize(size_t(w) * size_t(h));
}

void FilterHost::take_rows(const uint8_t *rows, int first, int count) {
    const size_t width = size_t(frame_w_);
    PIXEL_YC *edit = images_[0].data();
    for (size_t i = 0; i < size_t(count); ++i) {
        const size_t y = size_t(first) + i;
        rgb2yc(edit + y * size_t(max_w_), reinterpret_cast<const PIXEL *>(rows + i * width * 3),
               frame_w_);
        if (keep_inputs_) std::copy_n(edit + y * size_t(max_w_), width, &input_[y * width]);
    }
}

void FilterHost::key_frame(int frame_number, bool bgr, uint8_t *out) {
    const int w = frame_w_, h = frame_h_;
    const size_t width = size_t(w);
    const size_t row_bytes = width * 3;
    frame_number_ = frame_number;

    // The filter receives both images and may leave its result in either, reporting which through
    // info.ycp_edit.
    FILTER_PROC_INFO info{};
    info.ycp_edit = images_[0].data();
    info.ycp_temp = images_[1].data();
    info.w = w;
    info.h = h;
    info.max_w = max_w_;
    info.max_h = max_h_;
    if (!record_.fp.func_proc(&record_.fp, &info))
        throw HostError("the filter declined frame " + std::to_string(frame_number) + " (" +
                        std::to_string(w) + "x" + std::to_string(h) + ")");
    if (info.ycp_edit != images_[0].data() && info.ycp_edit != images_[1].data())
        throw HostError("the filter handed back an image the host did not give it");

    // A null out runs the filter without converting its result back.
    for (size_t y = 0; out && y < size_t(h); ++y) {
        uint8_t *o = out + y * row_bytes;
        const PIXEL_YC *result = info.ycp_edit + y * size_t(max_w_);
        if (bgr) {
            yc2rgb(reinterpret_cast<PIXEL *>(o), result, w);
            continue;
        }
        row_.resize(width);
        yc2rgb(row_.data(), result, w);
        for (size_t x = 0; x < width; ++x) {
            o[3 * x] = row_[x].r;
            o[3 * x + 1] = row_[x].g;
            o[3 * x + 2] = row_[x].b;
        }
    }
}

bool FilterHost::pick(int x, int y) {
    if (finished_ || !record_.fp.func_WndProc) return false;
    // x in the low 16 bits and y in the high 16: x 100 and y 50 give 0x00320064. `this` goes as
    // editp, so service_get_frame answers with this frame's number.
    const LPARAM position = LPARAM((uint32_t(y & 0xffff) << 16) | uint32_t(x & 0xffff));
    return record_.fp.func_WndProc(nullptr, WM_FILTER_MAIN_MOUSE_DBLCLK, 0, position, this,
                                   &record_.fp) != FALSE;
}

bool FilterHost::count_input_colours(int x, int y, int w, int h,
                                     ChannelHistograms &histograms) const {
    // Refused unless inputs are kept, a frame has been processed, the box lies inside that frame
    // (tested without x + w overflowing), and input_ still matches that frame's size.
    if (!keep_inputs_ || frame_number_ < 0 || x < 0 || y < 0 || w <= 0 || h <= 0 ||
        w > frame_w_ - x || h > frame_h_ - y ||
        input_.size() != size_t(frame_w_) * size_t(frame_h_))
        return false;
    static_assert(sizeof(PIXEL) == 3, "pixels are counted as 3 bytes each");
    std::vector<PIXEL> row(static_cast<size_t>(w));
    for (int i = 0; i < h; ++i) {
        // Each row of the box is converted back from the kept YC to RGB before counting.
        yc2rgb(row.data(), &input_[size_t(y + i) * size_t(frame_w_) + size_t(x)], w);
        histograms.add(reinterpret_cast<const uint8_t *>(row.data()), row.size(), 2, 0);
    }
    return true;
}

void FilterHost::finish() {
    // Makes finish safe to call twice, once by hand and again from the destructor, with func_exit
    // run at most once.
    if (finished_) return;
    finished_ = true;
    if (record_.fp.func_exit) record_.fp.func_exit(&record_.fp);
}

FilterHost &FilterHost::from(FILTER *fp) {
    // Every FILTER the module is given is record_.fp, so the cast recovers the Record around it
    // and, with it, the host.
    return *reinterpret_cast<Record *>(fp)->host;
}

BOOL FilterHost::service_is_filter_active(FILTER *) {
    return TRUE;
}

BOOL FilterHost::service_filter_window_update(FILTER *fp) {
    ++from(fp).window_updates_;
    return TRUE;
}

int FilterHost::service_get_frame(void *editp) {
    // editp is the host passed with a double-click in pick; without one the answer is 0.
    return editp ? static_cast<FilterHost *>(editp)->frame_number_ : 0;
}

BOOL FilterHost::service_set_cache_size(FILTER *fp, int w, int h, int, int) {
    FilterHost &host = from(fp);
    // The cache is never larger than the host's own images. A size refused leaves no cache at
    // all: a filter that goes on to ask for it gets none, rather than one smaller than it asked.
    const bool fits = w > 0 && h > 0 && int64_t(w) * int64_t(h) <= int64_t(host.images_[0].size());
    host.cache_w_ = fits ? w : 0;
    host.cache_h_ = fits ? h : 0;
    return fits ? TRUE : FALSE;
}

PIXEL_YC *FilterHost::service_get_cache(FILTER *fp, void *, int frame, int *w, int *h) {
    FilterHost &host = from(fp);
    // Only the frame processed last is kept, which is the one a pick looks at.
    if (!host.keep_inputs_ || frame != host.frame_number_ || host.cache_w_ <= 0 ||
        host.cache_h_ <= 0)
        return nullptr;
    // The kept input is copied at the cache's stride, cut to the smaller of frame and cache; the
    // rest stays zero from assign, and w and h report only the part filled.
    const int rows = std::min(host.frame_h_, host.cache_h_);
    const int columns = std::min(host.frame_w_, host.cache_w_);
    host.cache_.assign(size_t(host.cache_w_) * size_t(host.cache_h_), PIXEL_YC{});
    for (int y = 0; y < rows; ++y)
        std::copy_n(&host.input_[size_t(y) * size_t(host.frame_w_)], size_t(columns),
                    &host.cache_[size_t(y) * size_t(host.cache_w_)]);
    if (w) *w = columns;
    if (h) *h = rows;
    return host.cache_.data();
}
