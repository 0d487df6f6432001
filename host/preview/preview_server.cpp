#include "host/preview/preview_server.h"

#include <httplib.h>

#include <memory>
#include <mutex>

#include "host/base/host_error.h"
#include "host/base/whole_number.h"
#include "host/preview/export_job.h"
#include "host/preview/export_target.h"
#include "host/preview/frame_reply.h"
#include "host/preview/json.h"
#include "host/preview/preview_session.h"
#include "host/preview/request_params.h"
#include "host/preview/run_request.h"

extern const char *const kPreviewPage;

namespace {

using httplib::Request;
using httplib::Response;

// Calls that change anything must carry this header. A page of another site cannot add it without
// asking first, and this server never agrees, so such a page cannot drive the preview.
const char *const kRequestHeader = "X-Ormelt-Request";
// Every request carries the token here (or as the "token" parameter, as in the address printed)
// when the server listens beyond loopback: other machines can reach it then, and a page of any
// site can reach it through a name of its own that points here, but neither knows the token.
const char *const kTokenHeader = "X-Ormelt-Token";

// One lock for the filter, whose state is the process's: the editor never runs two of its
// callbacks at once.
std::mutex filter_lock;

// What the handlers work on.
struct Preview {
    PreviewSession &session;
    ExportJob &exports;
    const PreviewSettings settings;
    // The names as the server starts: an interface that comes later is not among them.
    const std::vector<std::string> names;
    const std::shared_ptr<FrameBytesWaiting> waiting;
};

void reply_error(Response &response, int status, const std::string &message) {
    response.status = status;
    response.set_content(json_text({{"error", message}}), "application/json");
}

void reply_json(Response &response, const Json &json) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(json_text(json), "application/json");
}

// Every track bar's and check box's value, in table order, as the page sends them.
PreviewValues values_of(const Request &request) {
    return {int_list(param(request, "tracks"), "tracks"),
            int_list(param(request, "checks"), "checks")};
}

const char *state_name(ExportStatus::State state) {
    switch (state) {
    case ExportStatus::State::idle:
        return "idle";
    case ExportStatus::State::running:
        return "running";
    case ExportStatus::State::done:
        return "done";
    case ExportStatus::State::failed:
        return "failed";
    }
    return "idle";
}

Json export_json(const ExportStatus &status) {
    return {{"state", state_name(status.state)},
            {"done", status.done},
            {"total", status.total},
            {"output", status.output},
            {"command", status.command},
            {"message", status.message}};
}

// The handlers, one a route.

void page(Preview &, const Request &, Response &response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header(
        "Content-Security-Policy",
        "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'");
    response.set_content(kPreviewPage, "text/html; charset=utf-8");
}

void state(Preview &preview, const Request &, Response &response) {
    std::lock_guard<std::mutex> lock(filter_lock);
    reply_json(response, preview.session.state());
}

void frame(Preview &preview, const Request &request, Response &response) {
    const FrameRequest wanted = frame_request(request);
    std::lock_guard<std::mutex> lock(filter_lock);
    reply_current(response, preview.session, wanted, preview.waiting);
}

void render(Preview &preview, const Request &request, Response &response) {
    const FrameRequest wanted = frame_request(request);
    const int frame = parse_int(param(request, "frame"), "frame");
    const std::vector<int> tracks = int_list(param(request, "tracks"), "tracks");
    const std::vector<int> checks = int_list(param(request, "checks"), "checks");
    std::lock_guard<std::mutex> lock(filter_lock);
    preview.session.render(frame, tracks, checks);
    reply_current(response, preview.session, wanted, preview.waiting);
}

// The frame the user double-clicked on travels with the point: the pick is made on that frame
// whatever the page asked for since. The page's values, when given, are set first.
void pick(Preview &preview, const Request &request, Response &response) {
    const FrameRequest wanted = frame_request(request);
    const int x = parse_int(param(request, "x"), "x");
    const int y = parse_int(param(request, "y"), "y");
    const bool with_values = request.has_param("tracks");
    const PreviewValues values = with_values ? values_of(request) : PreviewValues{};
    std::lock_guard<std::mutex> lock(filter_lock);
    const int64_t frame = request.has_param("frame")
                              ? parse_int(request.get_param_value("frame"), "frame")
                              : preview.session.frame();
    preview.session.pick(frame, x, y, with_values ? &values : nullptr);
    reply_current(response, preview.session, wanted, preview.waiting);
}

// The run command line for the values given, to show beside the settings at any time.
void command(Preview &preview, const Request &request, Response &response) {
    RunRequest run;
    run.values = values_of(request);
    // Only the name is checked here: whether files are there is the run's question.
    const ExportTarget target =
        export_target(preview.settings.output_folder, param(request, "output"), 1);
    run.output_shown = shown_path(target.path);
    run.output_real = target.real;
    // Without the filter's lock: the controls it reads are fixed when the filter is loaded, and a
    // line asked for after a pick must not wait behind the keying that follows it.
    preview.session.check_values(run.values.tracks, run.values.checks);
    reply_json(response,
               {{"command", run_command(preview.settings, preview.session.filter(), run).shown}});
}

void export_status(Preview &preview, const Request &, Response &response) {
    reply_json(response, export_json(preview.exports.status()));
}

// A run of the whole input with the values the page shows when it sends them, which may be newer
// than the last keyed; with those last keyed otherwise. Files already there are replaced only
// when the page says so, after asking the user.
void start_export(Preview &preview, const Request &request, Response &response) {
    int64_t frames = 0;
    {
        std::lock_guard<std::mutex> lock(filter_lock);
        frames = preview.session.frame_count();
    }
    const ExportTarget target =
        export_target(preview.settings.output_folder, param(request, "output"), frames);
    const bool overwrite =
        request.has_param("overwrite") && request.get_param_value("overwrite") == "1";
    if (!overwrite && !target.existing.empty()) {
        reply_json(response, {{"error", "'" + shown_path(target.existing) + "' exists already"},
                              {"exists", true}});
        response.status = 409;
        return;
    }
    RunRequest run;
    run.output_shown = shown_path(target.path);
    run.output_real = target.real;
    run.replace = overwrite;
    const bool with_values = request.has_param("tracks");
    if (with_values) run.values = values_of(request);
    RunCommand command;
    {
        std::lock_guard<std::mutex> lock(filter_lock);
        if (with_values)
            preview.session.check_values(run.values.tracks, run.values.checks);
        else
            run.values = {preview.session.tracks(), preview.session.checks()};
        command = run_command(preview.settings, preview.session.filter(), run);
    }
    if (!preview.exports.start(command.arguments, run.output_shown, command.shown)) {
        reply_error(response, 409, "a run is still going");
        return;
    }
    reply_json(response, export_json(preview.exports.status()));
}

void cancel_export(Preview &preview, const Request &, Response &response) {
    preview.exports.cancel();
    reply_json(response, export_json(preview.exports.status()));
}

void nothing_here(Preview &, const Request &, Response &response) {
    reply_error(response, 404, "there is nothing at this address");
}

using Handler = void (*)(Preview &, const Request &, Response &);

struct Route {
    const char *method; // GET (HEAD too) or POST; null for every method
    const char *path;   // a regular expression for the whole path
    Handler handler;
};

// What the server answers: the first route whose method and path match, every one behind guard(),
// the page and any other address included.
const Route kRoutes[] = {
    {"GET", "/", page},
    {"GET", "/api/state", state},
    {"GET", "/api/frame", frame},
    {"POST", "/api/render", render},
    {"POST", "/api/pick", pick},
    {"GET", "/api/command", command},
    {"GET", "/api/export", export_status},
    {"POST", "/api/export", start_export},
    {"POST", "/api/export/cancel", cancel_export},
    {nullptr, ".*", nothing_here}, // anything else
};

// Runs `handler` for a request that names the server, carries its token when it has one, and
// carries kRequestHeader when it may change anything; refuses others (403). What the handler
// throws becomes an error reply: the server itself keeps going.
void guard(Preview &preview, Handler handler, const Request &request, Response &response) {
    try {
        if (!host_names_server(request.get_header_value("Host"), preview.names,
                               preview.settings.port))
            return reply_error(response, 403, "this server answers only to its own address");
        const std::string &token = preview.settings.token;
        const std::string given = request.has_header(kTokenHeader)
                                      ? request.get_header_value(kTokenHeader)
                                      : request.get_param_value("token");
        if (!token.empty() && !same_token(given, token))
            return reply_error(response, 403,
                               "this server answers only requests that carry its token: open the "
                               "address ormelt-host printed, token and all");
        const bool changes = request.method != "GET" && request.method != "HEAD";
        if (changes && !request.has_header(kRequestHeader))
            return reply_error(response, 403,
                               std::string("calls that change anything need the ") +
                                   kRequestHeader + " header");
        handler(preview, request, response);
    } catch (const ServerBusy &error) {
        response.set_header("Retry-After", "1");
        reply_error(response, 503, error.what());
    } catch (const HostError &error) {
        reply_error(response, error.exit_code() == EXIT_USAGE ? 400 : 500, error.what());
    } catch (const std::exception &error) {
        reply_error(response, 500, error.what());
    }
}

void add_route(httplib::Server &server, const char *method, const char *path,
               const httplib::Server::Handler &handler) {
    const std::string m = method ? method : "";
    if (!method || m == "GET") server.Get(path, handler);
    if (!method || m == "POST") server.Post(path, handler);
    if (!method) {
        server.Put(path, handler);
        server.Patch(path, handler);
        server.Delete(path, handler);
        server.Options(path, handler);
    }
}

} // namespace

void add_preview_routes(httplib::Server &server, PreviewSession &session, ExportJob &exports,
                        const PreviewSettings &settings) {
    if (settings.token.empty() && !is_loopback_address(settings.listen))
        throw HostError("listening on " + settings.listen + " wants a token");
    auto waiting = std::make_shared<FrameBytesWaiting>();
    waiting->limit = settings.frame_bytes_waiting;
    const auto preview = std::make_shared<Preview>(
        Preview{session, exports, settings, served_names(settings.listen), waiting});

    server.set_payload_max_length(1 << 16);
    for (const Route &route : kRoutes)
        add_route(server, route.method, route.path,
                  [preview, handler = route.handler](const Request &request, Response &response) {
                      guard(*preview, handler, request, response);
                  });
    // The library's own refusals (a malformed request, an unknown method) come without a body.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const Request &, Response &response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            reply_error(response, response.status,
                        response.status == 400 ? "the request could not be read"
                                               : "the request was refused");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const Request &, Response &response, std::exception_ptr) {
        reply_error(response, 500, "the request could not be handled");
    });
}
