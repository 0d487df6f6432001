/*
 * Turns the arguments of `ormelt-host run` into a RunOptions and builds the run's help text.
 * parse_run_options registers every option with a CommandLine and lets it separate options from
 * positional arguments. It then parses the collected strings: settings into name/value pairs,
 * picks and area picks into Pick records, and the frame range and job count into numbers, raising
 * a usage error for anything malformed. runs_frei0r is applied to the finished options to choose
 * between the editor module and the frei0r plug-in, and to refuse requests the chosen filter
 * cannot follow.
 */
#include "host/cli/run_options.h"

#include <cctype>

#include "host/base/host_error.h"
#include "host/base/whole_number.h"
#include "host/cli/command_line.h"
#include "host/editor/text_encoding.h"
#include "interface/settings_table.h"

// The fixed part of the help; run_help appends the track bar and check box rows of the settings
// table after it.
const char *const kRunHelp =
    R"(usage: ormelt-host run INPUT OUTPUT [options]

Runs the filter module on every frame of INPUT and writes the result to OUTPUT.

INPUT    a video file, an image, or a numbered image sequence such as in_%04d.png
         (numbers starting at 0 to 4). PPM and PAM images are read by the host itself.
OUTPUT   chosen by its name: .mkv is lossless FFV1, .mp4 and .mov are H.264, other
         video containers use their usual codec; an image name writes one frame, a
         numbered pattern such as out_%04d.png writes one image per frame, from 1.
         null: runs the filter and writes nothing.
         Every frame keeps its time, the picture is turned upright and keeps its
         pixel shape, audio and transparency are kept where the container takes
         them (one line says what is left out). OUTPUT is written into a folder of
         the run's own and put in place only when complete, all images of a pattern
         together; it may not name INPUT.

options:
  --track NAME|INDEX=VALUE   sets a track bar (repeatable): its English name, the name
                             in the settings window or its index, as 'info' shows them
  --check NAME|INDEX=on|off  sets a check box (repeatable), named the same ways
  --pick X,Y[@FRAME]         double-clicks the image at X,Y of frame FRAME (default: the
                             first frame of the run), after the filter has processed
                             that frame once; that frame is then processed again, so
                             its output and all later ones use what the pick set
  --pick-area X,Y,W,H[@FRAME]
                             picks over the box of W x H pixels whose top left pixel
                             is X,Y (as --pick counts them), on frame FRAME as
                             --pick does: the background colour becomes the box's
                             median per channel, and each colour difference width
                             reaches from it to the box's 2nd and 98th percentiles,
                             so stray pixels (under 2% each side) do not widen it.
                             The box must lie inside the frame. On one frame, the
                             --pick double-clicks come first, then the areas.
                             With the frei0r plug-in, the box sets its soft key: the
                             key colour (the median), the chroma distance, an inner
                             limit that takes 99% of the box, an outer limit beyond
                             it, the shadow and spill removal, from that frame on
  --frames FIRST-LAST        runs frames FIRST to LAST only (counted from 0, LAST
                             included; FIRST- runs to the end)
  -y                         replaces an OUTPUT (or trace FILE) that is there already
  -n                         never replaces one: stops at once when one is there
                             Without either, the run asks on a terminal and stops
                             elsewhere; a file that appears during the run is never
                             replaced without -y.
  --module PATH              the filter module (default: ormelt.auf beside this program)
  --filter module|frei0r     which filter keys: the editor module, or the frei0r plug-in
                             (default: the module, unless --param or --transparent asks
                             for what only the plug-in does); the module's --track and
                             --check settings are carried over to the plug-in
  --param NAME|INDEX=VALUE   sets a parameter of the frei0r plug-in (repeatable); names
                             as 'info --filter frei0r' shows them, in any case, '-' for a
                             space.
                             Numbers 0 to 1 (or a fraction: "minimum island=20/10240"),
                             colours #rrggbb, switches on/off
  --transparent              keys into alpha (the plug-in's output "transparent"); the
                             output must hold it: PNG, .mkv (FFV1), .mov (ProRes 4444)
                             or .webm (VP9)
  --frei0r PATH              the frei0r plug-in (default: frei0r/ormelt.so beside this
                             program); it keys in this process
  --trace FILE               writes the filter's trace lines into FILE, as they are,
                             put in place with OUTPUT; a device, FIFO or /dev/stdout
                             is written into, not replaced. FILE may not name INPUT
                             or OUTPUT. -: to standard output, even on a terminal
  --jobs N                   keys N frames at once, each in a copy of the filter of its
                             own (default: three for every four cores left free by
                             other work and the encoder, as memory allows; 1: one copy)
  --progress                 progress as lines ("frame N of M") when standard error is
                             not a terminal, for a program that follows the run
  --help                     shows this text

The filter's trace lines go to standard output unchanged (Shift-JIS) when it is a pipe or
a file. On a terminal they are only counted, in the progress line and at the end, unless
asked for with --trace -, which shows them as UTF-8. The host's messages and a progress line
(while standard error is a terminal) go to standard error.
Interrupting a run (Ctrl-C, SIGTERM) stops it after the frame in hand and leaves no output.
Exit status: 0 done, 1 the input, output or module could not be used, 2 a bad command line,
130 interrupted.
)";

namespace {

// One setting of Ormelt's for the help: "  red-key (背景色R)  0-255, default 115" and its meaning.
template <typename Row> std::string setting_help(const Row &row, const std::string &values) {
    // row.name is Shift-JIS in the table, so it is converted before joining; the meaning follows
    // on its own line, indented six spaces.
    return "  " + std::string(row.english) + " (" + shift_jis_to_utf8(row.name) + ")  " + values +
           "\n      " + row.meaning + "\n";
}

} // namespace

std::string run_help() {
    std::string text = kRunHelp;
    // Built from the same track_rows and check_rows that FilterHost uses to give a module's
    // controls their English names.
    text += "\nOrmelt's track bars ('ormelt-host info' shows any module's):\n";
    for (const TRACK_ROW &row : track_rows)
        text += setting_help(row, std::to_string(row.minimum) + "-" + std::to_string(row.maximum) +
                                      ", default " + std::to_string(row.default_value));
    text += "Ormelt's check boxes:\n";
    for (const CHECK_ROW &row : check_rows)
        text += setting_help(row, std::string("default ") + (row.default_value ? "on" : "off"));
    return text;
}

namespace {

std::pair<std::string, std::string> split_setting(const std::string &text,
                                                  const std::string &option) {
    // The last '=' splits, so a name may itself hold one: 'a=b=3' gives name 'a=b' and value '3'.
    // Both sides must be non-empty, so '=3' and 'gain=' are refused; the value stays text for the
    // caller to check.
    const size_t equals = text.rfind('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw usage_error(option + " wants NAME=VALUE or INDEX=VALUE, not '" + text + "'");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

int64_t parse_frame(const std::string &text, const std::string &what) {
    // Frames count from 0; parse_int's int is widened to the int64_t that RunOptions' frame fields
    // use.
    const int value = parse_int(text, what);
    if (value < 0) throw usage_error(what + " must not be negative");
    return value;
}

Pick parse_pick(const std::string &text) {
    const std::string what = "--pick " + text;
    const size_t comma = text.find(',');
    const size_t at = text.find('@');
    // An optional @FRAME must come after the comma: '3@4' (no comma) and '3@4,5' are both refused.
    if (comma == std::string::npos || (at != std::string::npos && at < comma))
        throw usage_error("--pick wants X,Y or X,Y@FRAME, not '" + text + "'");
    Pick pick;
    pick.x = parse_int(text.substr(0, comma), what);
    // Y runs from after the comma up to the '@' or to the end: for '10,20@5', comma is 2 and at is
    // 5, so Y is the 2 characters '20' and the frame text is '5'.
    pick.y = parse_int(text.substr(comma + 1, at == std::string::npos ? at : at - comma - 1), what);
    // -1 marks that no @FRAME was given.
    pick.frame = at == std::string::npos ? -1 : parse_frame(text.substr(at + 1), what);
    // Only negative coordinates can be refused here; the frame size is not known until an input is
    // opened.
    if (pick.x < 0 || pick.y < 0) throw usage_error("pick " + text + " is outside the frame");
    return pick;
}

Pick parse_pick_area(const std::string &text) {
    const std::string what = "--pick-area " + text;
    const size_t at = text.find('@');
    // With no '@', at is npos and substr takes the whole text as the box. The box is then split at
    // every comma, so '1,2,3' and '1,2,3,4,5' both fail the count of four.
    const std::string box = text.substr(0, at);
    std::vector<std::string> parts;
    for (size_t begin = 0;;) {
        const size_t comma = box.find(',', begin);
        parts.push_back(box.substr(begin, comma == std::string::npos ? comma : comma - begin));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    if (parts.size() != 4)
        throw usage_error("--pick-area wants X,Y,W,H or X,Y,W,H@FRAME, not '" + text + "'");
    Pick pick;
    // area tells this pick apart from a double-click, which runs_frei0r relies on.
    pick.area = true;
    pick.x = parse_int(parts[0], what);
    pick.y = parse_int(parts[1], what);
    pick.w = parse_int(parts[2], what);
    pick.h = parse_int(parts[3], what);
    pick.frame = at == std::string::npos ? -1 : parse_frame(text.substr(at + 1), what);
    if (pick.x < 0 || pick.y < 0)
        throw usage_error(what + ": the box's corner is outside the frame");
    // The fit inside the frame is checked once a frame is known, as pick_area does.
    if (pick.w <= 0 || pick.h <= 0)
        throw usage_error(what + ": the box is empty; W and H must be at least 1");
    return pick;
}

} // namespace

// Lower-cases a copy through unsigned char, so bytes above 127 never reach tolower as negative
// values. 'Yes' and 'YES' give true; anything else, including an empty value, is a usage error.
bool parse_switch(const std::string &given, const std::string &what) {
    std::string text = given;
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (text == "on" || text == "1" || text == "true" || text == "yes") return true;
    if (text == "off" || text == "0" || text == "false" || text == "no") return false;
    throw usage_error(what + ": '" + given + "' is neither on nor off");
}

RunOptions parse_run_options(const std::vector<std::string> &args) {
    RunOptions options;
    CommandLine line("run");
    // Repeated and numeric options are gathered as raw strings and parsed only after the help
    // check, so 'run --help' with a malformed --pick still shows the help.
    std::vector<std::string> tracks, checks, picks, area_picks;
    std::string frames, jobs;
    line.repeated("--track", tracks);
    line.repeated("--check", checks);
    line.repeated("--pick", picks);
    line.repeated("--pick-area", area_picks);
    line.option("--frames", frames);
    line.option("--module", options.module);
    std::vector<std::string> params;
    line.repeated("--param", params);
    line.option("--filter", options.filter);
    line.option("--frei0r", options.frei0r);
    line.flag("--transparent", options.transparent);
    line.option("--trace", options.trace);
    line.option("--jobs", jobs);
    line.flag("--progress", options.progress_lines);
    bool always = false, never = false;
    line.flag("-y", always);
    line.flag("-n", never);
    const std::vector<std::string> positional = line.parse_known(args);
    if (line.help()) {
        options.help = true;
        return options;
    }
    // Giving both flags is refused; giving neither leaves Replacing::ask.
    if (always && never) throw line.refusal("-y and -n ask for opposite things");
    options.replacing = always ? Replacing::always : never ? Replacing::never : Replacing::ask;
    // Names and values stay text here: which control a name means, and whether its value fits,
    // depends on the module loaded later.
    for (const std::string &track : tracks)
        options.tracks.push_back(split_setting(track, "--track"));
    for (const std::string &check : checks)
        options.checks.push_back(split_setting(check, "--check"));
    for (const std::string &param : params)
        options.params.push_back(split_setting(param, "--param"));
    // --filter is checked only when given; left empty, the choice falls to runs_frei0r.
    if (line.given("--filter") && options.filter != "module" && options.filter != "frei0r")
        throw usage_error("--filter " + options.filter + ": 'module' or 'frei0r'");
    // Double-click picks are appended before area picks, so in options.picks every --pick precedes
    // every --pick-area, whatever their order on the command line.
    for (const std::string &pick : picks)
        options.picks.push_back(parse_pick(pick));
    for (const std::string &area : area_picks)
        options.picks.push_back(parse_pick_area(area));
    // jobs stays 0 (automatic) unless --jobs is given; a given value must be 1 to 64, so '--jobs
    // 0' is refused.
    if (line.given("--jobs")) {
        options.jobs = parse_int(jobs, "--jobs");
        if (options.jobs < 1 || options.jobs > 64)
            throw usage_error("--jobs " + jobs + ": from 1 to 64 copies of the filter");
    }
    if (line.given("--frames")) {
        // Accepts 'N' (first and last both N), 'N-M', and 'N-' (last stays -1, to the end). '3-7'
        // runs frames 3 to 7; '7-3' is refused below, and the check is skipped when last is -1.
        const size_t dash = frames.find('-');
        const std::string what = "--frames " + frames;
        options.first_frame = parse_frame(frames.substr(0, dash), what);
        if (dash == std::string::npos)
            options.last_frame = options.first_frame;
        else if (dash + 1 < frames.size())
            options.last_frame = parse_frame(frames.substr(dash + 1), what);
        if (options.last_frame >= 0 && options.last_frame < options.first_frame)
            throw usage_error(what + ": the last frame comes before the first");
    }
    // Checked last, so a bad option value is reported before a missing INPUT or OUTPUT.
    if (positional.size() != 2) throw line.refusal("run wants an INPUT and an OUTPUT");
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

bool runs_frei0r(const RunOptions &options) {
    // Collects the requests only the plug-in serves: any --param, --transparent, or a --frei0r
    // path.
    const bool wanted = !options.params.empty() || options.transparent || !options.frei0r.empty();
    // With --filter module, such a request is a contradiction; the message names the first one
    // found, in the order params, transparency, path.
    if (options.filter == "module") {
        if (wanted)
            throw usage_error(std::string("--filter module: ") +
                              (!options.params.empty() ? "--param sets the frei0r plug-in"
                               : options.transparent   ? "--transparent needs the frei0r plug-in"
                                                       : "--frei0r names the frei0r plug-in") +
                              "; leave out --filter, or name --filter frei0r");
        return false;
    }
    // The plug-in runs when named, or when any of those requests is made; with an empty filter and
    // none of them, the module runs.
    const bool frei0r = wanted || options.filter == "frei0r";
    // A plain --pick is a double-click message that only the editor module takes, so it is refused
    // with the plug-in; area picks pass with either filter.
    for (const Pick &pick : options.picks)
        if (frei0r && !pick.area)
            throw usage_error("--pick is a double-click for the editor module, which the frei0r "
                              "plug-in does not take: drag a box with --pick-area, or set its key "
                              "colour with --param \"key colour=#rrggbb\"");
    return frei0r;
}
