/*
 * Implements "info". It parses --filter and --frei0r and prints its help text when asked.
 * Otherwise it loads either a frei0r plug-in or a filter module and prints its name, information
 * and settings, with the indexes that run's options take.
 */
#include <cstdio>
#include <iostream>

#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/editor/filter_host.h"
#include "host/editor/filter_table_lookup.h"
#include "host/editor/module_loader.h"
#ifdef ORMELT_HAVE_FREI0R_HOST
#include "host/editor/frei0r_host.h"
#endif

namespace {

const char *const kInfoHelp = R"(usage: ormelt-host info [MODULE]
       ormelt-host info --filter frei0r [--frei0r PATH]

Shows the filter in MODULE (default: ormelt.auf beside this program): its name, its
information text and its settings window: each track bar with its index, name, default
and range, and each check box with its index, name and default. Ormelt's settings also
have an English name, shown first with what the setting does. The English names, the
settings window's names and the indexes are what 'ormelt-host run --track' and '--check'
take.

With --filter frei0r, shows the frei0r plug-in (default: frei0r/ormelt.so beside this
program, or PATH) as it describes itself: each parameter with its index, name, type,
default and explanation, as 'ormelt-host run --param' takes them.
)";

#ifdef ORMELT_HAVE_FREI0R_HOST
// Prints the name, path and any explanation, then numbers the parameters from 0 in the plug-in's
// own order.
void show_frei0r(const std::string &path) {
    const Frei0rPlugin plugin(frei0r_plugin_path_or_default(path));
    std::cout << plugin.name() << " (frei0r plug-in " << plugin.path() << ")\n";
    if (!plugin.explanation().empty()) std::cout << plugin.explanation() << "\n";
    std::cout << "\nparameters:\n";
    for (size_t i = 0; i < plugin.parameters().size(); ++i) {
        const Frei0rParameter &p = plugin.parameters()[i];
        std::cout << "  " << i << "  " << p.name << "  " << frei0r_type_name(p.type) << ", default "
                  << p.default_value << "\n      " << p.explanation << "\n";
    }
    std::cout.flush();
}
#endif

} // namespace

int info_command(const std::vector<std::string> &args) {
    CommandLine line("info");
    std::string filter, frei0r;
    line.option("--filter", filter);
    line.option("--frei0r", frei0r);
    // parse() rather than parse_known(): an undeclared "--name" stays in `rest` and is refused by
    // the checks below.
    const std::vector<std::string> rest = line.parse(args);
    if (line.help()) {
        std::cout << kInfoHelp;
        return EXIT_OK;
    }
    // given() is needed because an empty value is also the unset default. A bare "--filter=" is
    // refused here, while "--filter module" falls through to the module path.
    if (line.given("--filter") && filter != "module" && filter != "frei0r")
        throw usage_error("--filter " + filter + ": 'module' or 'frei0r'");
    // Giving --frei0r selects the plug-in even without --filter, or with --filter module.
    if (filter == "frei0r" || line.given("--frei0r")) {
        if (!rest.empty()) throw line.refusal("info --filter frei0r takes no MODULE");
#ifdef ORMELT_HAVE_FREI0R_HOST
        show_frei0r(frei0r);
        return EXIT_OK;
#else
        throw usage_error("this build of the host cannot load frei0r plug-ins");
#endif
    }
    // A lone "-" is taken as a module name; any longer word beginning with '-', such as an unknown
    // option, is refused.
    if (rest.size() > 1 || (rest.size() == 1 && rest[0].size() > 1 && rest[0][0] == '-'))
        throw line.refusal("info takes one MODULE at most");
    // An empty path leaves the choice of module to module_path_or_default.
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
        // Any nonzero default is shown as on.
        std::cout << "  " << i << "  " << control_label(c) << "  default "
                  << (c.default_value ? "on" : "off") << "\n";
        if (!c.meaning.empty()) std::cout << "     " << c.meaning << "\n";
    }
    std::cout.flush();
    return EXIT_OK;
}
