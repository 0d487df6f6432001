#include <cstdio>
#include <iostream>

#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/editor/filter_host.h"
#include "host/editor/filter_table_lookup.h"
#include "host/editor/module_loader.h"

namespace {

const char *const kInfoHelp = R"(usage: ormelt-host info [MODULE]

Shows the filter in MODULE (default: ormelt.auf beside this program): its name, its
information text and its settings window: each track bar with its index, name, default
and range, and each check box with its index, name and default. Ormelt's settings also
have an English name, shown first with what the setting does. The English names, the
settings window's names and the indexes are what 'ormelt-host run --track' and '--check'
take.
)";

} // namespace

int info_command(const std::vector<std::string> &args) {
    CommandLine line("info");
    const std::vector<std::string> rest = line.parse(args);
    if (line.help()) {
        std::cout << kInfoHelp;
        return EXIT_OK;
    }
    if (rest.size() > 1 || (rest.size() == 1 && rest[0].size() > 1 && rest[0][0] == '-'))
        throw line.refusal("info takes one MODULE at most");
    const std::string module_path = rest.empty() ? "" : rest[0];
    LoadedModule module(module_path_or_default(module_path));
    FilterHost host(filter_table_of(module));
    std::cout << host.name() << "\n";
    if (!host.information().empty()) std::cout << host.information() << "\n";
    std::cout << "\ntrack bars:\n";
    if (host.tracks().empty()) std::cout << "  (none)\n";
    for (size_t i = 0; i < host.tracks().size(); ++i) {
        const ControlInfo &t = host.tracks()[i];
        std::cout << "  " << i << "  " << control_label(t) << "  default " << t.default_value
                  << ", range " << t.minimum << "-" << t.maximum << "\n";
        if (!t.meaning.empty()) std::cout << "     " << t.meaning << "\n";
    }
    std::cout << "check boxes:\n";
    if (host.checks().empty()) std::cout << "  (none)\n";
    for (size_t i = 0; i < host.checks().size(); ++i) {
        const ControlInfo &c = host.checks()[i];
        std::cout << "  " << i << "  " << control_label(c) << "  default "
                  << (c.default_value ? "on" : "off") << "\n";
        if (!c.meaning.empty()) std::cout << "     " << c.meaning << "\n";
    }
    std::cout.flush();
    return EXIT_OK;
}
