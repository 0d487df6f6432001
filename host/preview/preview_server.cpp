#include "host/preview/preview_server.h"

#include <httplib.h>

#include <array>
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
#ifdef ORMELT_HAVE_FREI0R_HOST
#include "host/editor/frei0r_area_pick.h"
#include "host/editor/frei0r_bridge.h"
#include "host/media/ffmpeg_media.h"
#include "host/preview/frei0r_commands.h"
#include "host/preview/matte_view.h"
#endif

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
    const Frei0rPlugin *frei0r; // null when the plug-in could not be loaded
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
        "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
        "img-src 'self' blob:");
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

// The frame a pick was made on: the one the page names, or the one shown now. Taken under the
// filter's lock, since the shown frame moves with every render.
int64_t picked_frame(const Preview &preview, const Request &request) {
    return request.has_param("frame") ? parse_int(request.get_param_value("frame"), "frame")
                                      : preview.session.frame();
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
    preview.session.pick(picked_frame(preview, request), x, y, with_values ? &values : nullptr);
    reply_current(response, preview.session, wanted, preview.waiting);
}

// The box of an area pick, as the page sends it.
PickBox pick_box_of(const Request &request) {
    PickBox box;
    box.x = parse_int(param(request, "x"), "x");
    box.y = parse_int(param(request, "y"), "y");
    box.w = parse_int(param(request, "w"), "w");
    box.h = parse_int(param(request, "h"), "h");
    return box;
}

// An area pick travels with its frame as a double-click does.
void pick_area(Preview &preview, const Request &request, Response &response) {
    const FrameRequest wanted = frame_request(request);
    const PickBox box = pick_box_of(request);
    const bool with_values = request.has_param("tracks");
    const PreviewValues values = with_values ? values_of(request) : PreviewValues{};
    std::lock_guard<std::mutex> lock(filter_lock);
    preview.session.pick_area(picked_frame(preview, request), box, with_values ? &values : nullptr);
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

#ifdef ORMELT_HAVE_FREI0R_HOST
const Frei0rPlugin &frei0r_plugin(const Preview &preview) {
    if (!preview.frei0r) throw usage_error("the preview has no frei0r plug-in");
    return *preview.frei0r;
}

// The plug-in's values the page sends ("frei0r", a JSON list of texts in the plug-in's order):
// the module's settings carried over, then each value of the plug-in's own that differs from its
// default. `shown` gets the latter, by name, for a run's command line.
void set_frei0r_values(const Preview &preview, const Request &request,
                       const PreviewValues &module_values, Frei0rFilter &filter,
                       std::vector<std::pair<std::string, std::string>> *shown = nullptr) {
    const Frei0rPlugin &plugin = filter.plugin();
    Json list;
    try {
        list = Json::parse(param(request, "frei0r"));
    } catch (const Json::exception &) {
        throw usage_error("frei0r: a list of the plug-in's values, as text");
    }
    if (!list.is_array() || list.size() != plugin.parameters().size())
        throw usage_error("frei0r: a list of " + std::to_string(plugin.parameters().size()) +
                          " values");
    const FilterHost &host = preview.session.filter();
    std::vector<int> default_tracks, default_checks;
    for (const ControlInfo &track : host.tracks())
        default_tracks.push_back(track.default_value);
    for (const ControlInfo &check : host.checks())
        default_checks.push_back(check.default_value);
    preview.session.check_values(module_values.tracks, module_values.checks);
    carry_module_settings(module_values.tracks, module_values.checks, default_tracks,
                          default_checks, filter);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_string()) throw usage_error("frei0r: every value is text");
        const std::string value = list[i].get<std::string>();
        const Frei0rParameter &parameter = plugin.parameters()[i];
        if (value == parameter.default_value) continue;
        filter.set(std::to_string(i), value);
        if (shown) shown->emplace_back(parameter.name, filter.values()[i]);
    }
}

// The plug-in as it describes itself, for the page's panel.
void frei0r_description(Preview &preview, const Request &, Response &response) {
    if (!preview.frei0r) return reply_json(response, {{"available", false}});
    const Frei0rPlugin &plugin = *preview.frei0r;
    Json parameters = Json::array();
    for (size_t i = 0; i < plugin.parameters().size(); ++i) {
        const Frei0rParameter &p = plugin.parameters()[i];
        parameters.push_back({{"index", i},
                              {"name", p.name},
                              {"type", frei0r_type_name(p.type)},
                              {"explanation", p.explanation},
                              {"default", p.default_value}});
    }
    reply_json(response, {{"available", true},
                          {"name", plugin.name()},
                          {"explanation", plugin.explanation()},
                          {"path", shown_path(plugin.path())},
                          {"parameters", parameters}});
}

// "#rrggbb", as the page's colour picker gives it.
std::array<uint8_t, 3> colour_param(const Request &request, const char *name) {
    const std::string text = param(request, name);
    std::array<uint8_t, 3> rgb{};
    const bool hex = text.size() == 7 && text[0] == '#' &&
                     text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
    if (!hex) throw usage_error(std::string(name) + ": a colour #rrggbb, not '" + text + "'");
    for (size_t c = 0; c < 3; ++c)
        rgb[c] = uint8_t(std::stoi(text.substr(1 + 2 * c, 2), nullptr, 16));
    return rgb;
}

// The frame on screen keyed by the plug-in, as a PNG image with its alpha. "view" = "regions"
// shows the regions whatever the output is set to; "matte" the alpha of the transparent output
// as grey; "composite" that output over the colour "over".
void frei0r_view(Preview &preview, const Request &request, Response &response) {
    const Frei0rPlugin &plugin = frei0r_plugin(preview);
    Frei0rFilter filter(plugin);
    const PreviewValues values = values_of(request);
    const std::string view = request.has_param("view") ? request.get_param_value("view") : "";
    const std::array<uint8_t, 3> over =
        view == "composite" ? colour_param(request, "over") : std::array<uint8_t, 3>{};
    RgbFrame keyed;
    {
        std::lock_guard<std::mutex> lock(filter_lock);
        set_frei0r_values(preview, request, values, filter);
        if (view == "regions") filter.set(kFrei0rOutputParameter, "regions");
        if (view == "matte" || view == "composite")
            filter.set(kFrei0rOutputParameter, kFrei0rTransparentOutput);
        const RgbFrame *input = preview.session.image(true);
        if (!input) throw HostError("no frame has been keyed yet");
        filter.update(*input, keyed, true, 0);
    }
    if (view == "matte") show_matte(keyed);
    if (view == "composite") composite_over(keyed, over);
    response.set_header("Cache-Control", "no-store");
    response.set_content(encode_ffmpeg_image_bytes("view.png", keyed), "image/png");
}

// A box dragged over the frame with the plug-in in use sets the plug-in's soft key
// (host/editor/frei0r_area_pick.h), on the frame the box was drawn on, from the page's values;
// the reply names what it set, for the panel to take.
void frei0r_pick_area(Preview &preview, const Request &request, Response &response) {
    Frei0rFilter filter(frei0r_plugin(preview));
    const PreviewValues values = values_of(request);
    const PickBox box = pick_box_of(request);
    std::vector<Frei0rSetting> set;
    {
        std::lock_guard<std::mutex> lock(filter_lock);
        set_frei0r_values(preview, request, values, filter);
        const int64_t frame = picked_frame(preview, request);
        if (frame != preview.session.frame() || !preview.session.image(true))
            preview.session.render(frame, values.tracks, values.checks);
        set = pick_area_for_frei0r(*preview.session.image(true), box, filter);
    }
    Json list = Json::array();
    for (const Frei0rSetting &setting : set)
        list.push_back({{"name", setting.name}, {"value", setting.value}});
    reply_json(response, {{"set", list}});
}

// The run, FFmpeg and melt command lines for the plug-in with the values given.
void frei0r_command(Preview &preview, const Request &request, Response &response) {
    const Frei0rPlugin &plugin = frei0r_plugin(preview);
    Frei0rFilter filter(plugin);
    RunRequest run;
    run.values = values_of(request);
    run.frei0r = true;
    run.frei0r_path = plugin.path();
    const ExportTarget target =
        export_target(preview.settings.output_folder, param(request, "output"), 1);
    run.output_shown = shown_path(target.path);
    run.output_real = target.real;
    Frei0rCommandRequest lines_request;
    lines_request.input = preview.settings.input;
    lines_request.output = run.output_shown;
    std::string line;
    {
        std::lock_guard<std::mutex> lock(filter_lock);
        set_frei0r_values(preview, request, run.values, filter, &run.frei0r_params);
        line = run_command(preview.settings, preview.session.filter(), run).shown;
        const RgbFrame *input = preview.session.image(true);
        lines_request.width = input ? input->w : 0;
    }
    lines_request.transparent = keys_into_alpha(filter);
    const Frei0rCommandLines lines = frei0r_command_lines(filter, lines_request);
    reply_json(response, {{"command", line},
                          {"ffmpeg", lines.ffmpeg},
                          {"melt", lines.melt},
                          {"notes", lines.notes},
                          {"transparent", lines_request.transparent}});
}
#endif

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
#ifdef ORMELT_HAVE_FREI0R_HOST
        if (request.has_param("frei0r")) {
            Frei0rFilter filter(frei0r_plugin(preview));
            set_frei0r_values(preview, request, run.values, filter, &run.frei0r_params);
            run.frei0r = true;
            run.frei0r_path = preview.frei0r->path();
        }
#endif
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
    {"POST", "/api/pick-area", pick_area},
    {"GET", "/api/command", command},
    {"GET", "/api/export", export_status},
    {"POST", "/api/export", start_export},
    {"POST", "/api/export/cancel", cancel_export},
#ifdef ORMELT_HAVE_FREI0R_HOST
    {"GET", "/api/frei0r", frei0r_description},
    {"GET", "/api/frei0r/view", frei0r_view},
    {"GET", "/api/frei0r/command", frei0r_command},
    {"POST", "/api/frei0r/pick-area", frei0r_pick_area},
#endif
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
                        const PreviewSettings &settings, const Frei0rPlugin *frei0r) {
    if (settings.token.empty() && !is_loopback_address(settings.listen))
        throw HostError("listening on " + settings.listen + " wants a token");
    auto waiting = std::make_shared<FrameBytesWaiting>();
    waiting->limit = settings.frame_bytes_waiting;
    const auto preview = std::make_shared<Preview>(
        Preview{session, exports, settings, served_names(settings.listen), waiting, frei0r});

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
