// ormelt-host: the stand-in editor. Loads a filter module and runs it on images and videos.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/cli/commands.h"
#include "host/cli/reported_errors.h"
#include "host/cli/standard_streams.h"
#include "host/editor/text_encoding.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const char *const kHelp = R"(usage: ormelt-host COMMAND [arguments]

The stand-in editor: loads a filter module and runs it on images and videos.

commands:
  info [MODULE]            shows the filter's name, information and settings
  run INPUT OUTPUT [...]   runs the filter on every frame of INPUT into OUTPUT
  preview INPUT [...]      shows the filter's windows in a browser, to tune it by eye
  --version                shows the host's version

'ormelt-host COMMAND --help' tells more.
)";

} // namespace

int main(int argc, char **argv) {
    keep_standard_streams_open();
#ifdef _WIN32
    // The filter's trace lines are bytes: in text mode the C runtime, which the module shares,
    // would turn each "\n" into "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // The first argument picks the command and is taken off, so each command sees only its own
    // arguments: 'ormelt-host run a.mp4 b.mkv' gives the command "run" and the arguments a.mp4 and
    // b.mkv.
    std::vector<std::string> args = utf8_arguments(argc, argv);
    const std::string command = args.empty() ? "" : args.front();
    if (!args.empty()) args.erase(args.begin());
    // A HostError thrown by any command becomes one line on standard error and the exit status it
    // carries; any other std::exception exits with EXIT_FAILED.
    return with_errors_reported([&]() -> int {
        if (command == "run") return run_command(args);
        if (command == "info") return info_command(args);
#ifndef _WIN32
        // Only outside Windows; there, "worker" falls through to the unknown-command message.
        if (command == "worker") return worker_command(args);
#endif
        if (command == "preview") {
#ifdef ORMELT_HAVE_PREVIEW
            return preview_command(args);
#else
            // Named as a usage error rather than falling through to "unknown command".
            throw usage_error("this build has no preview: it was built without cpp-httplib");
#endif
        }
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << kHelp;
            return EXIT_OK;
        }
        if (command == "--version" || command == "version") {
            std::cout << "ormelt-host " << ORMELT_VERSION << "\n";
            return EXIT_OK;
        }
        // With no arguments at all, only the help goes to standard error, still with EXIT_USAGE.
        if (!command.empty()) std::cerr << "ormelt-host: unknown command '" << command << "'\n\n";
        std::cerr << kHelp;
        return EXIT_USAGE;
    });
}
