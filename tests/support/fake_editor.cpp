/*
 * The editor services are plain functions with no editor argument, so they reach a FakeEditor
 * through the file-scope pointer `current`. Each editor makes itself current when built and
 * restores the one it replaced when destroyed, so nested editors form a stack. The constructor
 * wires every service into `services` and points the FILTER record at the editor's own settings
 * arrays and services; the table constructor then copies a FILTER_DLL's fields over that record.
 * The services count their calls and record cache sizes so a test can check what the filter asked
 * for. Helpers build a frame's FILTER_PROC_INFO, the marker for pixels outside a frame, and a
 * click's lparam.
 */
#include "tests/support/fake_editor.h"

#include "tests/support/pixel_frames.h"

namespace {

// The editor every service answers for; each service dereferences it, so services may only be
// called while some FakeEditor exists.
FakeEditor *current = nullptr;

// Returns the frame number the test set, whatever pointer is passed.
int get_frame(void *) {
    return current->frame;
}

BOOL is_filter_active(FILTER *) {
    return current->active ? TRUE : FALSE;
}

BOOL filter_window_update(FILTER *) {
    ++current->window_updates;
    return TRUE;
}

// Counts one per call whatever `count` is, so `conversions` counts calls, not pixels; with a count
// of 0 nothing is written.
BOOL carried_yc2rgb(PIXEL *out, const PIXEL_YC *in, int count) {
    ++current->conversions;
    for (int i = 0; i < count; ++i)
        out[i] = carried_rgb(in[i]);
    return TRUE;
}

BOOL carried_rgb2yc(PIXEL_YC *out, const PIXEL *in, int count) {
    ++current->conversions;
    for (int i = 0; i < count; ++i)
        out[i] = carried_yc(in[i]);
    return TRUE;
}

// Records every sizing call in order; cached_image compares its request against the last one only.
BOOL set_cache_size(FILTER *, int w, int h, int frames, int flag) {
    current->cache_sizes.push_back({w, h, frames, flag});
    return TRUE;
}

// Hands over the cache only when the last sizing call asked exactly cache_w x cache_h for one
// frame with flag 0: after set_cache_size(fp, 64, 32, 1, 0) with cache_w 64 and cache_h 32 it
// returns the cache, but a later call asking for 2 frames makes it return null. Every call counts
// in cache_reads, answered or not, and on null *w and *h are left untouched.
PIXEL_YC *cached_image(FILTER *, void *, int, int *w, int *h) {
    FakeEditor &editor = *current;
    ++editor.cache_reads;
    const std::array<int, 4> sized{editor.cache_w, editor.cache_h, 1, 0};
    if (editor.cache.empty() || editor.cache_sizes.empty() || editor.cache_sizes.back() != sized)
        return nullptr;
    *w = editor.cache_w;
    *h = editor.cache_h;
    return editor.cache.data();
}

} // namespace

// The record's track and check pointers point into this object's `settings` and exfunc into its
// `services`, which is why the class cannot be copied; become_current comes last, once the record
// is complete.
FakeEditor::FakeEditor() {
    services.get_frame = get_frame;
    services.is_filter_active = is_filter_active;
    services.filter_window_update = filter_window_update;
    services.yc2rgb = carried_yc2rgb;
    services.rgb2yc = carried_rgb2yc;
    services.set_ycp_filtering_cache_size = set_cache_size;
    services.get_ycp_filtering_cache_ex = cached_image;
    fp.track_n = kTrackCount;
    fp.check_n = kCheckCount;
    fp.track = settings.track.data();
    fp.check = settings.check.data();
    fp.exfunc = &services;
    become_current();
}

// Delegates first so services and the settings pointers are set; fp.track and fp.check keep
// pointing at `settings`, not at the table's arrays.
FakeEditor::FakeEditor(const FILTER_DLL &table) : FakeEditor() {
    fp.flag = table.flag;
    fp.name = table.name;
    fp.track_n = table.track_n;
    fp.track_name = table.track_name;
    fp.track_default = table.track_default;
    fp.track_s = table.track_s;
    fp.track_e = table.track_e;
    fp.check_n = table.check_n;
    fp.check_name = table.check_name;
    fp.check_default = table.check_default;
    fp.func_proc = table.func_proc;
    fp.func_exit = table.func_exit;
    fp.func_init = table.func_init;
    fp.func_update = table.func_update;
    fp.func_WndProc = table.func_WndProc;
    fp.information = table.information;
    // A table with other settings than these rows is not this filter's; it keeps the rows' values.
    if (table.track_n == kTrackCount)
        for (int i = 0; i < kTrackCount; ++i)
            settings.track[size_t(i)] = table.track_default[i];
    if (table.check_n == kCheckCount)
        for (int i = 0; i < kCheckCount; ++i)
            settings.check[size_t(i)] = table.check_default[i];
}

// Restores the editor that was current when this one was made, so editors must end in the reverse
// order of their making, as nested scopes do.
FakeEditor::~FakeEditor() {
    current = previous_;
}

void FakeEditor::become_current() {
    previous_ = current;
    current = this;
}

// Only the two image pointers and the four sizes are set; every other field is zeroed by the
// braces.
FILTER_PROC_INFO frame_info(PIXEL_YC *edit, PIXEL_YC *temp, const FrameGeometry &geometry) {
    FILTER_PROC_INFO info{};
    info.ycp_edit = edit;
    info.ycp_temp = temp;
    info.w = geometry.w;
    info.h = geometry.h;
    info.max_w = geometry.max_w;
    info.max_h = geometry.max_h;
    return info;
}

PIXEL_YC outside_marker() {
    PIXEL_YC marker;
    marker.y = -7777;
    marker.cb = 1234;
    marker.cr = -4321;
    return marker;
}

// Packs x into the low 16 bits and y above them: (3, 2) gives 3 + 2 * 65536 = 131075.
LPARAM click_at(int x, int y) {
    return LPARAM(x) | (LPARAM(y) << 16);
}
