// libFuzzer target: the input is a script of editor calls that drives the filter only through the
// table from GetFilterTable: frames of any geometry, setting changes, window messages, shutdown,
// and more calls after it. Every keyed frame is checked against the reference keyer; every frame
// the filter must refuse, against the editor's images as they were; every pick, against the frame
// it was made on. Each input starts from the state of a freshly loaded module.
//
// Script: a sequence of operations, each an opcode byte followed by its operands; bytes past the
// end of the input read as zero.
//   0, 1, 2  frame: geometry byte g, then
//            g % 4 != 0: w = byte % 41, h = byte % 41, stride slack = byte % 9,
//                        max_h slack = byte (255: max_h is INT_MAX), palette of 4 colours (3 bytes
//                        each), then 2 bits of palette index per pixel
//            g % 4 == 0: w, h, max_w, max_h as four 32-bit ints, little-endian; then as above
//   3        setting: index byte (% (tracks + checks): the tracks, then the checks), value as a
//            32-bit int
//   4        setting: index byte (% (tracks + checks)), value byte
//   5        message: byte (odd: 1150, otherwise a 32-bit message), wparam 32 bits, lparam 32 bits
//   6        services: byte, bit 0 the filter is off, bit 1 the editor has no cached image
//   7        func_exit
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "interface/filter.h"
#include "tests/support/fake_editor.h"
#include "tests/support/pixel_frames.h"
#include "tests/support/reference_keyer.h"

extern "C" FILTER_DLL *GetFilterTable(void);

namespace {

class Script {
  public:
    Script(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool done() const {
        return at_ >= size_;
    }
    uint8_t byte() {
        return at_ < size_ ? data_[at_++] : 0;
    }
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return int32_t(v);
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "ormelt fuzz: %s\n", what.c_str());
    std::abort();
}

void check(bool condition, const std::string &what) {
    if (!condition) fail(what);
}

// Standard output goes to a scratch file, so that each call's trace lines can be read back.
long output_position() {
    std::fflush(stdout);
    return std::ftell(stdout);
}

std::string output_since(long start) {
    const long end = output_position();
    std::string text(size_t(end - start), '\0');
    if (!text.empty() && pread(fileno(stdout), &text[0], text.size(), start) != long(text.size()))
        fail("cannot read back standard output");
    return text;
}

// The editor's side: its record, settings and services, made afresh for each input.
const FILTER_DLL *table = nullptr;
std::optional<FakeEditor> editor;
bool no_cached_image = false;

// What the editor knows of the last frame the filter keyed: the pick must address it.
bool frame_keyed = false;
int keyed_w = 0, keyed_h = 0, keyed_stride = 0;
std::vector<PIXEL_YC> keyed_input; // the frame as it entered the filter, rows keyed_stride apart

void load() {
    table = GetFilterTable();
    check(table != nullptr && table->func_proc && table->func_exit && table->func_WndProc,
          "incomplete filter table");
    // A fresh module: no storage held, no frame keyed.
    table->func_exit(nullptr);
    editor.reset();
    editor.emplace(*table);
    no_cached_image = false;
    frame_keyed = false;
    keyed_input.clear();
}

Settings current_settings() {
    return editor->settings;
}

std::string geometry_text(int w, int h, int max_w, int max_h) {
    return std::to_string(w) + "x" + std::to_string(h) + " in " + std::to_string(max_w) + "x" +
           std::to_string(max_h);
}

// A geometry the filter must refuse with the editor's images untouched.
void refused_frame(int w, int h, int max_w, int max_h) {
    const std::string what = geometry_text(w, h, max_w, max_h);
    std::vector<PIXEL_YC> edit(4, outside_marker()), temp(4, outside_marker());
    FILTER_PROC_INFO fpip = frame_info(edit.data(), temp.data(), {w, h, max_w, max_h});
    const Settings before = current_settings();
    editor->conversions = 0;
    const long start = output_position();
    const BOOL returned = table->func_proc(&editor->fp, &fpip);
    const std::string trace = output_since(start);
    check(returned == FALSE, "accepted impossible frame " + what);
    check(fpip.ycp_edit == edit.data() && fpip.ycp_temp == temp.data(),
          "exchanged the images of refused frame " + what);
    check(editor->conversions == 0, "converted pixels of refused frame " + what);
    check(trace.empty(), "traced refused frame " + what);
    for (size_t i = 0; i < edit.size(); ++i)
        check(edit[i] == outside_marker() && temp[i] == outside_marker(),
              "wrote into refused frame " + what);
    const Settings after = current_settings();
    check(before.track == after.track && before.check == after.check, "changed the settings");
}

// A frame the editor can hold: keyed, and compared whole with the reference.
void keyed_frame(Script &script, int w, int h, int max_w, int max_h) {
    const std::string what = geometry_text(w, h, max_w, max_h);
    PIXEL palette[4];
    for (PIXEL &p : palette) {
        const int r = script.byte(), g = script.byte(), b = script.byte();
        p = rgb(r, g, b);
    }
    std::vector<PIXEL> frame(size_t(w) * size_t(h));
    for (size_t i = 0; i < frame.size(); i += 4) {
        const uint8_t bits = script.byte();
        for (size_t k = 0; k < 4 && i + k < frame.size(); ++k)
            frame[i + k] = palette[(bits >> (2 * k)) & 3];
    }

    // Both images hold exactly the rows the frame reaches, rows max_w apart.
    const size_t stride = size_t(max_w);
    const size_t image_size = h == 0 ? 1 : (size_t(h) - 1) * stride + size_t(w) + 1;
    std::vector<PIXEL_YC> edit(image_size, outside_marker()), temp(image_size, outside_marker());
    for (size_t y = 0; y < size_t(h); ++y)
        for (size_t x = 0; x < size_t(w); ++x)
            edit[y * stride + x] = carried_yc(frame[y * size_t(w) + x]);
    const std::vector<PIXEL_YC> input = edit;

    const Settings settings = current_settings();
    const ReferenceResult reference = reference_key(w, h, frame, settings);
    FILTER_PROC_INFO fpip = frame_info(edit.data(), temp.data(), {w, h, max_w, max_h});
    editor->conversions = 0;
    const long start = output_position();
    const BOOL returned = table->func_proc(&editor->fp, &fpip);
    const std::string trace = output_since(start);

    check(returned == TRUE, "refused frame " + what);
    check(fpip.ycp_edit == temp.data() && fpip.ycp_temp == edit.data(),
          "did not hand the keyed frame over in " + what);
    check(editor->conversions == 2 * h, "converted rows other than once each in " + what);
    check(trace == reference.trace, "trace differs from the reference in " + what + ":\n" + trace +
                                        "reference:\n" + reference.trace);
    check(edit == input, "wrote into the editor's frame in " + what);
    std::vector<PIXEL_YC> expected(image_size, outside_marker());
    for (size_t y = 0; y < size_t(h); ++y)
        for (size_t x = 0; x < size_t(w); ++x)
            expected[y * stride + x] = carried_yc(reference.pixels[y * size_t(w) + x]);
    check(temp == expected, "keyed frame differs from the reference in " + what);
    const Settings after = current_settings();
    check(settings.track == after.track && settings.check == after.check, "changed the settings");

    frame_keyed = true;
    keyed_w = w;
    keyed_h = h;
    keyed_stride = max_w;
    keyed_input.assign(size_t(max_w) * size_t(h), outside_marker());
    std::copy(input.begin(), input.begin() + std::min(input.size(), keyed_input.size()),
              keyed_input.begin());
}

void frame_call(Script &script) {
    const uint8_t mode = script.byte();
    int64_t w, h, max_w, max_h;
    if (mode % 4 != 0) {
        w = script.byte() % 41;
        h = script.byte() % 41;
        max_w = w + script.byte() % 9;
        const uint8_t slack = script.byte();
        max_h = slack == 255 ? INT_MAX : h + slack % 9;
    } else {
        w = script.int32();
        h = script.int32();
        max_w = script.int32();
        max_h = script.int32();
    }
    const bool possible = w >= 0 && h >= 0 && max_w >= 0 && w <= max_w && h <= max_h;
    if (!possible || w * h > INT_MAX) {
        refused_frame(int(w), int(h), int(max_w), int(max_h));
        return;
    }
    // Larger frames than the editor's images here can hold are left out; h = 0 touches no row.
    const bool holdable = h == 0 || (w <= 64 && h <= 64 && max_w - w <= 64);
    if (holdable) keyed_frame(script, int(w), int(h), int(max_w), int(max_h));
}

void set_value(int index, int value) {
    index %= kTrackCount + kCheckCount;
    if (index < kTrackCount)
        editor->settings.track[size_t(index)] = value;
    else
        editor->settings.check[size_t(index - kTrackCount)] = value;
}

void message_call(Script &script) {
    const uint8_t kind = script.byte();
    const UINT message = kind & 1 ? WM_FILTER_MAIN_MOUSE_DBLCLK : UINT(script.int32());
    const WPARAM wparam = WPARAM(uint32_t(script.int32()));
    const LPARAM lparam = LPARAM(script.int32());
    const int x = int(lparam & 0xFFFF), y = int((lparam >> 16) & 0xFFFF);
    const bool picks = message == WM_FILTER_MAIN_MOUSE_DBLCLK && editor->active && frame_keyed &&
                       x < keyed_w && y < keyed_h && !no_cached_image;
    // The cache holds exactly the image it is sized for, so that any read beyond it is caught.
    if (frame_keyed && !no_cached_image)
        editor->cache = keyed_input;
    else
        editor->cache.clear();
    editor->cache_w = keyed_stride;
    editor->cache_h = keyed_h;
    const Settings before = current_settings();
    const int updates = editor->window_updates;
    const long start = output_position();
    const BOOL returned =
        table->func_WndProc(nullptr, message, wparam, lparam, nullptr, &editor->fp);
    const std::string trace = output_since(start);
    const Settings after = current_settings();
    const std::string what = "message " + std::to_string(message) + " at " + std::to_string(x) +
                             ", " + std::to_string(y);
    if (!picks) {
        check(returned == FALSE, "accepted " + what);
        check(before.track == after.track && before.check == after.check,
              "declined " + what + " changed settings");
        check(trace.empty() && editor->window_updates == updates,
              "declined " + what + " had effects");
        return;
    }
    check(returned == TRUE, "declined " + what);
    const PIXEL p = carried_rgb(keyed_input[size_t(y) * size_t(keyed_stride) + size_t(x)]);
    check(after.track[TRACK_BG_R] == p.r && after.track[TRACK_BG_G] == p.g &&
              after.track[TRACK_BG_B] == p.b,
          what + " picked the wrong colour");
    for (size_t i = TRACK_BG_B + 1; i < after.track.size(); ++i)
        check(after.track[i] == before.track[i], what + " wrote track");
    check(after.check == before.check, what + " wrote a check box");
    check(editor->window_updates == updates + 1, what + " did not refresh the settings window");
    check(trace == reference_pick_line(editor->frame, x, y, p, editor->cache.data()),
          what + " traced " + trace);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::FILE *scratch = std::tmpfile();
    if (scratch == nullptr || dup2(fileno(scratch), STDOUT_FILENO) < 0) fail("no scratch file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::fflush(stdout);
    std::rewind(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0) fail("cannot clear standard output");
    load();
    Script script(data, size);
    while (!script.done()) {
        switch (script.byte() % 8) {
        case 0:
        case 1:
        case 2:
            frame_call(script);
            break;
        case 3: {
            const int index = script.byte();
            set_value(index, script.int32());
            break;
        }
        case 4: {
            const int index = script.byte();
            set_value(index, script.byte());
            break;
        }
        case 5:
            message_call(script);
            break;
        case 6: {
            const uint8_t flags = script.byte();
            editor->active = !(flags & 1);
            no_cached_image = flags & 2;
            break;
        }
        case 7:
            check(table->func_exit(&editor->fp) == TRUE, "func_exit declined");
            frame_keyed = false;
            break;
        }
    }
    return 0;
}
