/*
 * Runs the preview command. It parses the options, loads the filter module, opens the input and
 * keys its first frame, then binds an HTTP server, adds the page's routes with the session, the
 * export job and the settings, and serves until stopped. SIGINT and SIGTERM are blocked before any
 * other thread starts, so only the stopper thread takes them through sigwait: the first stops the
 * server, and each later one ends a page's run at once. After the server returns, the export job
 * is cancelled and awaited, the stopper is woken and joined, and the filter host is finished, in
 * that order.
 */
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "host/base/host_error.h"
#include "host/base/whole_number.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "host/editor/filter_host.h"
#include "host/editor/filter_table_lookup.h"
#include "host/editor/module_loader.h"
#ifdef ORMELT_HAVE_FREI0R_HOST
#include "host/editor/frei0r_host.h"
#endif
#include "host/media/frame_source.h"
#include "host/preview/export_job.h"
#include "host/preview/export_target.h"
#include "host/preview/preview_http.h"
#include "host/preview/preview_server.h"
#include "host/preview/preview_session.h"

namespace fs = std::filesystem;

namespace {

const char *const kPreviewHelp = R"(usage: ormelt-host preview INPUT [options]

Serves the filter's two windows as a page for a browser: the main window shows the frame as the
filter keys it (or as it goes in), with a slider for the frame; the settings window holds the
filter's track bars and check boxes. A change keys the frame again at once; a double-click on the
image is the editor's double-click, which picks the background colour; a box dragged over it picks
the colour and widths from the box (as 'run --pick-area'), or, with the frei0r plug-in's panel in
use, the plug-in's soft key. The page zooms and pans,
compares the input with the keyed frame, undoes, and saves and loads the settings as a file. A
button runs the whole input with the settings on the page into a file; the equivalent 'run'
command is shown at all times.

INPUT    a video file, an image, or a numbered image sequence (see 'run --help')

options:
  --port N          the port to listen on (default: a free one; the address is printed)
  --listen ADDRESS  the address to listen on (default 127.0.0.1, this machine only). An address
                    beyond loopback, 0.0.0.0 for all of them, lets other machines reach the
                    preview: the address printed then carries a token, and the server answers
                    only requests that give it, so whoever has the address can drive the filter
                    and write files
  --output-dir DIR  the folder the page may write into (default: the current folder)
  --module PATH     the filter module (default: ormelt.auf beside this program)
  --frei0r PATH     the frei0r plug-in for the page's frei0r panel (default: frei0r/ormelt.so
                    beside this program): its parameters with their explanations, the frame
                    keyed by it (the regions view among others), runs with it, and the
                    equivalent ffmpeg and melt command lines
  --help            shows this text

The address goes to standard output once the server listens; Ctrl-C stops it, and a run that is
still going is stopped too, leaving no output (a second Ctrl-C does not wait for the frame in
hand). The page writes only inside the --output-dir folder, never through a symbolic link that
leads elsewhere, and asks before it replaces a file.
)";

// Empty module, frei0r and output_folder strings leave the choice to the defaults that
// preview_command fills in; port 0 asks bind_to for a free port.
struct PreviewOptions {
    std::string input;
    std::string module;
    std::string frei0r;
    std::string listen = "127.0.0.1";
    int port = 0;
    std::string output_folder;
    bool help = false;
};

// --help returns before any other check, so 'preview --help' needs no INPUT. --port is read as
// text and checked here, so 70000 or -1 are refused. Exactly one positional argument is taken, as
// the INPUT.
PreviewOptions parse_preview_options(const std::vector<std::string> &args) {
    PreviewOptions options;
    CommandLine line("preview");
    std::string port;
    line.option("--port", port);
    line.option("--listen", options.listen);
    line.option("--output-dir", options.output_folder);
    line.option("--module", options.module);
    line.option("--frei0r", options.frei0r);
    const std::vector<std::string> positional = line.parse_known(args);
    if (line.help()) {
        options.help = true;
        return options;
    }
    if (line.given("--port")) {
        options.port = parse_int(port, "--port");
        if (options.port < 0 || options.port > 65535)
            throw usage_error("--port " + port + " is not a port (0-65535)");
    }
    if (options.listen.empty()) throw usage_error("--listen wants an address");
    if (positional.size() != 1) throw line.refusal("preview wants one INPUT");
    options.input = positional[0];
    return options;
}

} // namespace

int preview_command(const std::vector<std::string> &args) {
    const PreviewOptions options = parse_preview_options(args);
    if (options.help) {
        std::cout << kPreviewHelp;
        return EXIT_OK;
    }

    // Ctrl-C and SIGTERM are taken by one thread, which stops the server; every other thread
    // (the decoder's and the server's) starts with both blocked, so this comes first.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // The stopper's sigwait needs these signals blocked in every thread. A thread that left them
    // open would take the default action and end the process without stopping the server.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    PreviewSettings settings;
    settings.input = options.input;
    settings.input_path = fs::absolute(options.input).string();
    settings.module = options.module;
    settings.module_path = fs::absolute(module_path_or_default(options.module)).string();
    settings.frei0r = options.frei0r;
    std::error_code error;
    const fs::path folder =
        fs::absolute(options.output_folder.empty() ? "." : options.output_folder);
    // Given an error_code, is_directory does not throw: a missing or unreadable folder gives false
    // and this usage error.
    if (!fs::is_directory(folder, error))
        throw usage_error("--output-dir '" + options.output_folder + "' is not a folder");
    settings.output_folder = fs::weakly_canonical(folder, error).string();
    settings.program = executable_path();
    settings.program_shown = shown_path(settings.program);
    // A shell would look up a bare name on PATH, so 'ormelt-host' is shown as './ormelt-host'.
    if (settings.program_shown.find('/') == std::string::npos)
        settings.program_shown = "./" + settings.program_shown;
    settings.listen = options.listen;
    if (!is_loopback_address(options.listen)) settings.token = access_token();

    LoadedModule module(settings.module_path);
    FilterHost host(filter_table_of(module));
    FrameSource source(options.input);
    if (!source.frame_count_known()) {
        std::cerr << "ormelt-host: counting the frames of " << options.input
                  << " (its container does not say)\n";
        source.count_frames();
    }
    PreviewSession session(host, source, options.input);
    // Frame 0 is keyed once, with the filter's current track bar and check box values, before the
    // server binds.
    session.render(0, session.tracks(), session.checks());

#ifdef ORMELT_HAVE_FREI0R_HOST
    // The frei0r plug-in's panel, where the plug-in is beside the program or named.
    std::unique_ptr<Frei0rPlugin> frei0r;
    try {
        frei0r = std::make_unique<Frei0rPlugin>(
            fs::absolute(frei0r_plugin_path_or_default(options.frei0r)).string());
    } catch (const HostError &error) {
        // A plug-in named with --frei0r must load. The default one may be missing, which only
        // leaves the page without the frei0r panel.
        if (!options.frei0r.empty()) throw;
        std::cerr << "ormelt-host: no frei0r panel: " << error.what() << "\n";
    }
#endif
    ExportJob exports;
    PreviewHttpServer server;
    // bind_to gives the port it bound, which is the free one chosen when 0 was asked. Zero or less
    // is a failure, and the message depends on whether a port was named.
    settings.port = server.bind_to(options.listen, options.port);
    if (settings.port <= 0)
        throw HostError(
            options.port == 0
                ? "cannot listen on " + options.listen + " (is it this machine's address?)"
                : "cannot listen on " + options.listen + " port " + std::to_string(options.port) +
                      " (in use, or not this machine's)");
#ifdef ORMELT_HAVE_FREI0R_HOST
    add_preview_routes(server, session, exports, settings, frei0r.get());
#else
    add_preview_routes(server, session, exports, settings);
#endif

    const std::string shown_host =
        options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
    const std::string address = "http://" + shown_host + ":" + std::to_string(settings.port) + "/" +
                                (settings.token.empty() ? "" : "?token=" + settings.token);
    // std::endl flushes, so whatever reads standard output gets the address as soon as the server
    // is bound.
    std::cout << address << std::endl;
    std::cerr << "ormelt-host: preview of " << options.input << " (" << source.frame_count()
              << (source.frame_count() == 1 ? " frame" : " frames") << ") at " << address
              << "; Ctrl-C stops it\n";
    if (!settings.token.empty())
        std::cerr << "ormelt-host: listening on " << options.listen << ": whoever has the "
                  << "address with its token can drive the filter and write into "
                  << settings.output_folder << "\n";

    // listen_ended releases the stopper's wait when the server ended without ever running.
    // all_ended tells the stopper that the signal it wakes on is the one sent at shutdown.
    std::atomic<bool> listen_ended{false};
    std::atomic<bool> all_ended{false};
    std::thread stopper([&server, &stop_signals, &listen_ended, &all_ended, &exports] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        if (all_ended) return;
        // A signal that comes before the server runs must still stop it.
        while (!server.is_running() && !listen_ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Makes listen_after_bind return on the main thread, which then carries out the shutdown
        // below.
        server.stop();
        // Asked again while a run from the page is stopping: the user will not wait for it.
        for (;;) {
            sigwait(&stop_signals, &signal_number);
            if (all_ended) return;
            exports.end_now();
        }
    });
    const bool listened = server.listen_after_bind();
    listen_ended = true;
    if (exports.status().state == ExportStatus::State::running)
        std::cerr << "ormelt-host: stopping the run into " << exports.status().output
                  << "; it leaves no output\n";
    // Cancel, then wait, so no run from the page is still going when the host is finished below.
    exports.cancel();
    exports.wait();
    // all_ended is set before the wake-up signal, so the stopper returns from whichever sigwait it
    // is in instead of stopping the server or the exports again.
    all_ended = true;
    // SIGTERM is in the stopper's blocked set, so its sigwait takes the signal rather than the
    // process ending; then the thread can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    host.finish();
    // A listen that failed is reported only after the exports and the stopper thread are wound
    // down.
    if (!listened) throw HostError("the server stopped unexpectedly");
    std::cerr << "ormelt-host: preview stopped\n";
    return EXIT_OK;
}
