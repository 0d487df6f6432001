#include "host/preview/run_request.h"

#include "host/base/host_error.h"
#include "host/editor/filter_host.h"
#include "host/preview/export_target.h"

namespace {

// How a command line names control `index`: by its English name, which anyone can type, or its
// name in the settings window, whichever finds it first; by its index when each would find
// another control or none.
std::string control_key(const std::vector<ControlInfo> &controls, size_t index,
                        int (FilterHost::*find)(const std::string &) const,
                        const FilterHost &filter) {
    for (const std::string *name : {&controls[index].english, &controls[index].name}) {
        try {
            if (!name->empty() && (filter.*find)(*name) == int(index)) return *name;
        } catch (const HostError &) {
        }
    }
    return std::to_string(index);
}

} // namespace

RunCommand run_command(const PreviewSettings &settings, const FilterHost &filter,
                       const RunRequest &request) {
    std::vector<std::string> shown;
    RunCommand command;
    const auto both = [&](const std::string &as_shown, const std::string &as_run) {
        shown.push_back(as_shown);
        command.arguments.push_back(as_run);
    };
    const auto same = [&](const std::string &word) { both(word, word); };
    both(settings.program_shown, settings.program);
    both("run", "run");
    // A name that starts with '-' would be read as an option.
    const auto as_file = [](const std::string &path) {
        return !path.empty() && path[0] == '-' ? "./" + path : path;
    };
    both(as_file(settings.input), settings.input_path);
    both(as_file(request.output_shown), request.output_real);
    // Without it, a file that appears before the run puts its output in place is kept.
    if (request.replace) same("-y");
    // The run loads the very module the preview loaded, wherever it starts from.
    if (!settings.module.empty()) shown.insert(shown.end(), {"--module", settings.module});
    command.arguments.insert(command.arguments.end(), {"--module", settings.module_path});

    const std::vector<ControlInfo> &tracks = filter.tracks();
    for (size_t i = 0; i < tracks.size(); ++i) {
        const int value = request.values.tracks.at(i);
        if (value == tracks[i].default_value) continue;
        same("--track");
        same(control_key(tracks, i, &FilterHost::track_index, filter) + "=" +
             std::to_string(value));
    }
    const std::vector<ControlInfo> &checks = filter.checks();
    for (size_t i = 0; i < checks.size(); ++i) {
        const bool on = request.values.checks.at(i) != 0;
        if (on == (checks[i].default_value != 0)) continue;
        same("--check");
        same(control_key(checks, i, &FilterHost::check_index, filter) + (on ? "=on" : "=off"));
    }
    if (request.frei0r) {
        same("--filter");
        same("frei0r");
        // The run loads the very plug-in the preview loaded; the line shown names it as the
        // user did.
        if (!settings.frei0r.empty()) shown.insert(shown.end(), {"--frei0r", settings.frei0r});
        command.arguments.insert(command.arguments.end(), {"--frei0r", request.frei0r_path});
        for (const auto &[name, value] : request.frei0r_params) {
            same("--param");
            same(name + "=" + value);
        }
    }
    // Its progress lines move the page's bar.
    command.arguments.push_back("--progress");

    for (const std::string &word : shown)
        command.shown += (command.shown.empty() ? "" : " ") + shell_word(word);
    return command;
}
