// The editor's side of the filter interface, as the tests, the fuzzer and the benchmark drive the
// filter: the FILTER record with the settings the editor holds, every service the filter may call,
// and a frame's FILTER_PROC_INFO.
#ifndef ORMELT_TESTS_FAKE_EDITOR_H
#define ORMELT_TESTS_FAKE_EDITOR_H

#include <array>
#include <vector>

#include "interface/filter.h"
#include "tests/support/filter_settings.h"

struct FrameGeometry {
    int w, h, max_w, max_h;
};

// The services take no editor of their own, so they answer for the editor made last that is still
// there: one editor at a time, or editors nested in scopes. Not to be copied: `fp` points into it.
class FakeEditor {
  public:
    // A record with the settings' defaults from the settings rows and nothing else of a table.
    FakeEditor();
    // The record the editor builds from `table`: the table's fields and its defaults.
    explicit FakeEditor(const FILTER_DLL &table);
    ~FakeEditor();
    FakeEditor(const FakeEditor &) = delete;
    FakeEditor &operator=(const FakeEditor &) = delete;

    // What the editor holds.
    Settings settings; // the values the filter reads; a pick writes into them
    EXFUNC services{}; // each service below; the conversions may be replaced
    FILTER fp{};

    // What the services answer. The cached image is handed over only once the filter has sized the
    // cache to cache_w x cache_h, and never when it is empty.
    int frame = 42;
    bool active = true;
    std::vector<PIXEL_YC> cache;
    int cache_w = 0, cache_h = 0;

    // What the filter asked of them.
    std::vector<std::array<int, 4>> cache_sizes; // each call's width, height, frames and flag
    int cache_reads = 0;
    int window_updates = 0;
    int conversions = 0; // calls of the conversions that carry RGB in the YC values

  private:
    void become_current();
    FakeEditor *previous_ = nullptr;
};

// The frame of `geometry` in `edit`, with `temp` as the scratch image.
FILTER_PROC_INFO frame_info(PIXEL_YC *edit, PIXEL_YC *temp, const FrameGeometry &geometry);

// A value no conversion makes, for the image pixels outside a frame, so that stray reads and
// writes show.
PIXEL_YC outside_marker();

// The lparam of a double-click at (x, y).
LPARAM click_at(int x, int y);

#endif
