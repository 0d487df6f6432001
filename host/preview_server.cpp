/*
 * Sets up the preview's HTTP routes on an httplib server. Every request first passes a pre-routing
 * check of its Host header, its token when one is set, and, for calls other than GET and HEAD, the
 * request header; the library's refusals and stray exceptions are turned into JSON error bodies.
 * The routes serve the page, the session's state and frame, rendering, picking, and whole-input
 * runs through ExportJob. Each call into the session holds one static mutex, and frame replies
 * pack the state JSON and the raw pixels into one binary body.
 */
#include "host/preview_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "host/export_job.h"
#include "host/export_target.h"
#include "host/host_error.h"
#include "host/json_text.h"
#include "host/nearest_scaling.h"
#include "host/preview_session.h"
#include "host/run_options.h"

// The page's HTML, served at "/".
extern const char *const kPreviewPage;

namespace {

// Calls that change anything must carry this header. A page of another site cannot add it without
// asking first, and this server never agrees, so such a page cannot drive the preview.
const char *const kRequestHeader = "X-Ormelt-Request";
// Every request carries the token here (or as the "token" parameter, as in the address printed)
// when the server listens beyond loopback: other machines can reach it then, and a page of any
// site can reach it through a name of its own that points here, but neither knows the token.
const char *const kTokenHeader = "X-Ormelt-Token";

// The body is {"error": message}, with the message quoted by json_string.
void reply_error(httplib::Response &response, int status, const std::string &message) {
    response.status = status;
    response.set_content("{\"error\":" + json_string(message) + "}", "application/json");
}

void reply_json(httplib::Response &response, const std::string &json) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(json, "application/json");
}

// Runs a handler, turning what it throws into an error reply: the server itself keeps going.
httplib::Server::Handler
guarded(std::function<void(const httplib::Request &, httplib::Response &)> handler) {
    // HostError is caught first, so its exit code chooses between 400 for usage errors and 500;
    // any other std::exception gives 500.
    return [handler](const httplib::Request &request, httplib::Response &response) {
        try {
            handler(request, response);
        } catch (const HostError &error) {
            reply_error(response, error.exit_code() == EXIT_USAGE ? 400 : 500, error.what());
        } catch (const std::exception &error) {
            reply_error(response, 500, error.what());
        }
    };
}

// A frame for the page, in one reply with the state: the JSON's length as 4 bytes, little-endian;
// the JSON {"state": ..., "image": {"view", "w", "h"}}; then the image's rows, top down, 3 bytes
// a pixel (red, green, blue). Raw pixels, one request a change, and no larger than the page shows
// them: a browser decodes a full HD image file slower than the filter keys it.
void reply_frame(httplib::Response &response, const std::string &state, const RgbFrame &frame,
                 const std::string &view, int fit_w, int fit_h) {
    // Example: a 100-byte JSON and a 320 by 180 fit give 4 + 100 + 172800 = 172904 bytes, the
    // first four being 100, 0, 0, 0.
    const FittedSize size = fitted_size(frame.w, frame.h, fit_w, fit_h);
    const std::string json = "{\"state\":" + state + ",\"image\":{\"view\":\"" + view +
                             "\",\"w\":" + std::to_string(size.w) +
                             ",\"h\":" + std::to_string(size.h) + "}}";
    std::string &body = response.body;
    body.resize(4 + json.size() + size_t(size.w) * size_t(size.h) * 3);
    // The lowest byte of the length comes first.
    for (size_t i = 0; i < 4; ++i)
        body[i] = char((json.size() >> (8 * i)) & 0xff);
    json.copy(&body[4], json.size());
    // Pixels are written straight into the body, already sized for them.
    copy_fitted(frame, size, reinterpret_cast<uint8_t *>(&body[4 + json.size()]));
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Type", "application/octet-stream");
}

std::string param(const httplib::Request &request, const char *name) {
    if (!request.has_param(name))
        throw usage_error(std::string("the request lacks '") + name + "'");
    return request.get_param_value(name);
}

std::vector<int> int_list(const std::string &text, const char *what) {
    std::vector<int> values;
    if (text.empty()) return values;
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        values.push_back(parse_int(text.substr(begin, comma - begin), what));
        if (comma == std::string::npos) return values;
        if (values.size() > 256) throw usage_error(std::string("too many values in ") + what);
        begin = comma + 1;
    }
}

// The view asked for, and the box the page shows it in (0: full size).
struct FrameRequest {
    std::string view = "output";
    int fit_w = 0;
    int fit_h = 0;
};

// Example: ?view=input&fit_w=640 gives the input view, fit_w 640 and fit_h 0; a view other than
// input or output, or a negative size, is a usage error.
FrameRequest frame_request(const httplib::Request &request) {
    FrameRequest wanted;
    if (request.has_param("view")) wanted.view = request.get_param_value("view");
    if (wanted.view != "input" && wanted.view != "output")
        throw usage_error("view is input or output, not '" + wanted.view + "'");
    if (request.has_param("fit_w"))
        wanted.fit_w = parse_int(request.get_param_value("fit_w"), "fit_w");
    if (request.has_param("fit_h"))
        wanted.fit_h = parse_int(request.get_param_value("fit_h"), "fit_h");
    if (wanted.fit_w < 0 || wanted.fit_h < 0) throw usage_error("fit_w and fit_h are sizes");
    return wanted;
}

// Replies with the state and the frame on screen. The caller holds the filter's lock.
void reply_current(httplib::Response &response, const PreviewSession &session,
                   const FrameRequest &wanted) {
    const RgbFrame *frame = session.image(wanted.view == "input");
    // The throw becomes an error reply through guarded.
    if (!frame) throw HostError("there is no frame to show: the last one could not be read");
    reply_frame(response, session.state_json(), *frame, wanted.view, wanted.fit_w, wanted.fit_h);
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
    // Reached only by a value outside the enum's four.
    return "idle";
}

std::string export_json(const ExportStatus &status) {
    return std::string("{\"state\":\"") + state_name(status.state) +
           "\",\"done\":" + std::to_string(status.done) +
           ",\"total\":" + std::to_string(status.total) +
           ",\"output\":" + json_string(status.output) +
           ",\"command\":" + json_string(status.command) +
           ",\"message\":" + json_string(status.message) + "}";
}

// The usual form of an address, or a name in lower case.
std::string usual_form(const std::string &name) {
    in_addr v4{};
    in6_addr v6{};
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return inet_ntop(AF_INET, &v4, text, sizeof text);
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1)
        return inet_ntop(AF_INET6, &v6, text, sizeof text);
    std::string lower = name;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Compares in a time that does not depend on where the two differ.
bool same_token(const std::string &given, const std::string &token) {
    // The loop always runs over the whole token, whatever the given text's length, with missing
    // bytes taken as 0; a length mismatch alone sets the difference, so token "ab" and given "a"
    // never match.
    unsigned difference = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < token.size(); ++i)
        difference |= unsigned(uint8_t(token[i]) ^ uint8_t(i < given.size() ? given[i] : 0));
    return difference == 0;
}

} // namespace

bool is_loopback_address(const std::string &address) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return ntohl(v4.s_addr) >> 24 == 127;
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return usual_form(address) == "localhost";
}

// The listen address always comes first. A wildcard or loopback address adds the three loopback
// names; a wildcard also adds every interface's address and the host name. Duplicates do no harm,
// as names are only searched.
std::vector<std::string> served_names(const std::string &listen) {
    std::vector<std::string> names{usual_form(listen)};
    const bool wildcard = names[0] == "0.0.0.0" || names[0] == "::";
    if (wildcard || is_loopback_address(listen))
        names.insert(names.end(), {"localhost", "127.0.0.1", "::1"});
    if (wildcard) {
        ifaddrs *interfaces = nullptr;
        if (getifaddrs(&interfaces) == 0) {
            for (const ifaddrs *i = interfaces; i; i = i->ifa_next) {
                const sockaddr *address = i->ifa_addr;
                if (!address) continue;
                char text[INET6_ADDRSTRLEN] = {};
                const char *written = nullptr;
                if (address->sa_family == AF_INET)
                    written = inet_ntop(AF_INET,
                                        &reinterpret_cast<const sockaddr_in *>(address)->sin_addr,
                                        text, sizeof text);
                else if (address->sa_family == AF_INET6)
                    written = inet_ntop(AF_INET6,
                                        &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr,
                                        text, sizeof text);
                if (written) names.push_back(written);
            }
            freeifaddrs(interfaces);
        }
        char host_name[256] = {};
        // One byte is held back and the buffer starts zeroed, so a truncated host name still ends
        // in a zero byte.
        if (gethostname(host_name, sizeof host_name - 1) == 0 && host_name[0])
            names.push_back(usual_form(host_name));
    }
    return names;
}

// A bracketed name must be an IPv6 address; otherwise the name runs to the first colon, so an
// unbracketed IPv6 address gives an empty name and is refused. Without a port the server's must be
// 80; with one it must match as text, so "localhost:8080" matches port 8080 but "localhost:08080"
// does not.
bool host_names_server(const std::string &host, const std::vector<std::string> &names, int port) {
    std::string name;
    std::string rest;
    if (!host.empty() && host[0] == '[') {
        const size_t end = host.find(']');
        if (end == std::string::npos) return false;
        name = host.substr(1, end - 1);
        in6_addr v6{};
        if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
        rest = host.substr(end + 1);
    } else {
        const size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) rest = host.substr(colon);
    }
    if (name.empty() || (rest.empty() ? port != 80 : rest != ":" + std::to_string(port)))
        return false;
    return std::find(names.begin(), names.end(), usual_form(name)) != names.end();
}

// 16 bytes from getrandom, retried after EINTR and short reads, written as 32 lower-case
// hexadecimal digits.
std::string access_token() {
    unsigned char bits[16];
    for (size_t got = 0; got < sizeof bits;) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw HostError(std::string("cannot make a token: ") + std::strerror(errno));
        got += size_t(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bits)
        token += {kDigits[byte >> 4], kDigits[byte & 15]};
    return token;
}

// Names each control by its table name and adds only tracks whose value differs from their
// default, and checks whose on or off state differs; a track named Strength with default 50 set to
// 70 adds "--track" and the word Strength=70 through shell_word.
std::string run_command_line(const PreviewSettings &settings, const PreviewSession &session,
                             const std::string &output_shown) {
    std::string line = shell_word(settings.program_shown) + " run " + shell_word(settings.input) +
                       " " + shell_word(output_shown);
    if (!settings.module.empty()) line += " --module " + shell_word(settings.module);
    const FilterHost &filter = session.filter();
    const std::vector<int> tracks = session.tracks();
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] != filter.tracks()[i].default_value)
            line +=
                " --track " + shell_word(filter.tracks()[i].name + "=" + std::to_string(tracks[i]));
    const std::vector<int> checks = session.checks();
    for (size_t i = 0; i < checks.size(); ++i)
        if ((checks[i] != 0) != (filter.checks()[i].default_value != 0))
            line +=
                " --check " + shell_word(filter.checks()[i].name + (checks[i] ? "=on" : "=off"));
    return line;
}

void add_preview_routes(httplib::Server &server, PreviewSession &session, ExportJob &exports,
                        const PreviewSettings &settings) {
    // One lock for the filter, whose state is the process's: the editor never runs two of its
    // callbacks at once.
    static std::mutex filter_lock;

    // Refuses to set up routes that would listen beyond loopback with no token.
    if (settings.token.empty() && !is_loopback_address(settings.listen))
        throw HostError("listening on " + settings.listen + " wants a token");
    // The names as the server starts: an interface that comes later is not among them.
    const std::vector<std::string> names = served_names(settings.listen);

    // Request bodies are capped at 64 KiB.
    server.set_payload_max_length(1 << 16);
    server.set_pre_routing_handler(
        [settings, names](const httplib::Request &request, httplib::Response &response) {
            if (!host_names_server(request.get_header_value("Host"), names, settings.port)) {
                reply_error(response, 403, "this server answers only to its own address");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!settings.token.empty()) {
                const std::string given = request.has_header(kTokenHeader)
                                              ? request.get_header_value(kTokenHeader)
                                              : request.get_param_value("token");
                if (!same_token(given, settings.token)) {
                    reply_error(response, 403,
                                "this server answers only requests that carry its token: open "
                                "the address ormelt-host printed, token and all");
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            if (request.method != "GET" && request.method != "HEAD" &&
                !request.has_header(kRequestHeader)) {
                reply_error(response, 403,
                            std::string("calls that change anything need the ") + kRequestHeader +
                                " header");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    // The library's own refusals (a malformed request, an unknown path) come without a body.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &, httplib::Response &response) {
            // A body already present means a handler replied, so its error is kept.
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            reply_error(response, response.status,
                        response.status == 404   ? "there is nothing at this address"
                        : response.status == 400 ? "the request could not be read"
                                                 : "the request was refused");
            return httplib::Server::HandlerResponse::Handled;
        }));
    // Anything that escapes a handler, such as an exception guarded does not catch, is answered
    // 500 with a fixed message.
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
            reply_error(response, 500, "the request could not be handled");
        });

    // The security policy admits only this origin and inline style and script; no-referrer keeps
    // the page's address, which may carry the token, out of the requests it makes.
    server.Get("/", [](const httplib::Request &, httplib::Response &response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header(
            "Content-Security-Policy",
            "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'");
        response.set_content(kPreviewPage, "text/html; charset=utf-8");
    });

    server.Get("/api/state",
               guarded([&session](const httplib::Request &, httplib::Response &response) {
                   std::lock_guard<std::mutex> lock(filter_lock);
                   reply_json(response, session.state_json());
               }));

    server.Get("/api/frame",
               guarded([&session](const httplib::Request &request, httplib::Response &response) {
                   // Parameters are read before the lock is taken, so a malformed request is
                   // refused without waiting for it.
                   const FrameRequest wanted = frame_request(request);
                   std::lock_guard<std::mutex> lock(filter_lock);
                   reply_current(response, session, wanted);
               }));

    server.Post("/api/render",
                guarded([&session](const httplib::Request &request, httplib::Response &response) {
                    const FrameRequest wanted = frame_request(request);
                    const int frame = parse_int(param(request, "frame"), "frame");
                    const std::vector<int> tracks = int_list(param(request, "tracks"), "tracks");
                    const std::vector<int> checks = int_list(param(request, "checks"), "checks");
                    std::lock_guard<std::mutex> lock(filter_lock);
                    // A refused value throws before the reply, and the session is left as it was.
                    session.render(frame, tracks, checks);
                    reply_current(response, session, wanted);
                }));

    server.Post("/api/pick",
                guarded([&session](const httplib::Request &request, httplib::Response &response) {
                    const FrameRequest wanted = frame_request(request);
                    const int x = parse_int(param(request, "x"), "x");
                    const int y = parse_int(param(request, "y"), "y");
                    std::lock_guard<std::mutex> lock(filter_lock);
                    // The pick and the reply are made under one lock, so the reply shows the frame
                    // keyed after the pick.
                    session.pick(x, y);
                    reply_current(response, session, wanted);
                }));

    server.Get("/api/export",
               guarded([&exports](const httplib::Request &, httplib::Response &response) {
                   // Reads the run's status without the filter's lock.
                   reply_json(response, export_json(exports.status()));
               }));

    server.Post(
        "/api/export", guarded([&session, &exports, settings](const httplib::Request &request,
                                                              httplib::Response &response) {
            // The frame count is read under the lock, which is released before export_target looks
            // at the files.
            int64_t frames = 0;
            {
                std::lock_guard<std::mutex> lock(filter_lock);
                frames = session.frame_count();
            }
            const ExportTarget target =
                export_target(settings.output_folder, param(request, "output"), frames);
            const bool overwrite =
                request.has_param("overwrite") && request.get_param_value("overwrite") == "1";
            // The 409 reply carries "exists": true so the page can ask the user and retry with
            // overwrite=1; the status is set after reply_json, which leaves it unset.
            if (!overwrite && !target.existing.empty()) {
                reply_json(response,
                           "{\"error\":" +
                               json_string("'" + shown_path(target.existing) + "' exists already") +
                               ",\"exists\":true}");
                response.status = 409;
                return;
            }
            // The run is given the input and module as loaded and the real output path.
            std::vector<std::string> arguments{settings.program, "run",      settings.input_path,
                                               target.real,      "--module", settings.module_path,
                                               "--progress"};
            std::string command;
            {
                std::lock_guard<std::mutex> lock(filter_lock);
                const std::vector<int> tracks = session.tracks();
                const std::vector<int> checks = session.checks();
                // Every track and check is passed by index, each one whether or not it is at its
                // default.
                for (size_t i = 0; i < tracks.size(); ++i)
                    arguments.insert(arguments.end(), {"--track", std::to_string(i) + "=" +
                                                                      std::to_string(tracks[i])});
                for (size_t i = 0; i < checks.size(); ++i)
                    arguments.insert(arguments.end(),
                                     {"--check", std::to_string(i) + (checks[i] ? "=on" : "=off")});
                // The line shown is built under the same lock, from the same values as the
                // arguments.
                command = run_command_line(settings, session, shown_path(target.path));
            }
            // start() gives false while a run is going, answered 409.
            if (!exports.start(arguments, shown_path(target.path), command)) {
                reply_error(response, 409, "a run is still going");
                return;
            }
            reply_json(response, export_json(exports.status()));
        }));

    server.Post("/api/export/cancel",
                guarded([&exports](const httplib::Request &, httplib::Response &response) {
                    // The reply shows the status as it stands after cancel() returns.
                    exports.cancel();
                    reply_json(response, export_json(exports.status()));
                }));
}
