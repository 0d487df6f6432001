// What the editor sees of the filter: its one export and the table that the export returns.
// Texts are Shift-JIS byte strings, as the editor shows them; each is spelt out beside its bytes.
#include "keying/frame_keying.h"
#include "plugin/colour_pick.h"
#include "plugin/filter.h"
#include "plugin/lifecycle.h"

#ifdef _WIN32
#define ORMELT_EXPORT __declspec(dllexport)
#else
#define ORMELT_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// One name a line, the Shift-JIS bytes beside what they read.
// clang-format off
const char *const track_names[10] = {
    "\x94\x77\x8C\x69\x90\x46" "R", // 背景色R: background colour
    "\x94\x77\x8C\x69\x90\x46" "G", // 背景色G
    "\x94\x77\x8C\x69\x90\x46" "B", // 背景色B
    "\x90\x46\x8D\xB7\x95\x9D" "R", // 色差幅R: tolerance around the background colour
    "\x90\x46\x8D\xB7\x95\x9D" "G", // 色差幅G
    "\x90\x46\x8D\xB7\x95\x9D" "B", // 色差幅B
    "\x92\x75\x8A\xB7\x90\x46" "R", // 置換色R: replacement colour
    "\x92\x75\x8A\xB7\x90\x46" "G", // 置換色G
    "\x92\x75\x8A\xB7\x90\x46" "B", // 置換色B
    "\x94\xCD\x88\xCD\xE8\x87\x92\x6C", // 範囲閾値: smallest region that is keyed, in pixels
};
// clang-format on
const int track_default[10] = {115, 115, 115, 30, 30, 30, 255, 0, 0, 20};
const int track_s[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const int track_e[10] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 10240};

const char *const check_names[2] = {
    "2\x92\x6C\x95\x5C\x8E\xA6", // 2値表示: show the black and white mask
    "2\x92\x6C\x94\xBD\x93\x5D", // 2値反転: invert the mask
};
const int check_default[2] = {0, 0};

const char information[] = "Ormelt version " ORMELT_VERSION " by the Ormelt developers";

const FILTER_DLL filter_table = {
    FILTER_FLAG_MAIN_MESSAGE | FILTER_FLAG_EX_INFORMATION,
    "Ormelt",
    10,
    track_names,
    track_default,
    track_s,
    track_e,
    2,
    check_names,
    check_default,
    func_proc,
    func_exit,
    nullptr, // func_init: settings are read afresh at every frame
    nullptr, // func_update
    func_WndProc,
    information,
    {},
};

} // namespace

// The editor's interface hands the table out as a writable pointer; the editor never writes it.
extern "C" ORMELT_EXPORT FILTER_DLL *GetFilterTable(void) {
    return const_cast<FILTER_DLL *>(&filter_table);
}
