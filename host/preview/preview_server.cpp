#include "host/preview/preview_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "host/base/host_error.h"
#include "host/base/whole_number.h"
#include "host/preview/export_job.h"
#include "host/preview/export_target.h"
#include "host/preview/json.h"
#include "host/preview/nearest_scaling.h"
#include "host/preview/parallel_deflate.h"
#include "host/preview/preview_session.h"

extern const char *const kPreviewPage;

namespace {

// Calls that change anything must carry this header. A page of another site cannot add it without
// asking first, and this server never agrees, so such a page cannot drive the preview.
const char *const kRequestHeader = "X-Ormelt-Request";
// Every request carries the token here (or as the "token" parameter, as in the address printed)
// when the server listens beyond loopback: other machines can reach it then, and a page of any
// site can reach it through a name of its own that points here, but neither knows the token.
const char *const kTokenHeader = "X-Ormelt-Token";

// Frame replies' bytes made and not yet read by their clients, and how many may be.
struct FrameBytesWaiting {
    std::atomic<size_t> bytes{0};
    size_t limit = 0;
};

// A request refused for now, to be asked again later (503).
struct ServerBusy : HostError {
    using HostError::HostError;
};

void reply_error(httplib::Response &response, int status, const std::string &message) {
    response.status = status;
    response.set_content(json_text({{"error", message}}), "application/json");
}

void reply_json(httplib::Response &response, const Json &json) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(json_text(json), "application/json");
}

// Runs a handler, turning what it throws into an error reply: the server itself keeps going.
httplib::Server::Handler
guarded(std::function<void(const httplib::Request &, httplib::Response &)> handler) {
    return [handler](const httplib::Request &request, httplib::Response &response) {
        try {
            handler(request, response);
        } catch (const ServerBusy &error) {
            response.set_header("Retry-After", "1");
            reply_error(response, 503, error.what());
        } catch (const HostError &error) {
            reply_error(response, error.exit_code() == EXIT_USAGE ? 400 : 500, error.what());
        } catch (const std::exception &error) {
            reply_error(response, 500, error.what());
        }
    };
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

// `count` integers, each at least `least`, from the parameter `name`.
std::vector<int> numbers(const httplib::Request &request, const char *name, size_t count,
                         int least) {
    const std::vector<int> values = int_list(request.get_param_value(name), name);
    if (values.size() != count)
        throw usage_error(std::string(name) + " wants " + std::to_string(count) + " numbers");
    for (const int value : values)
        if (value < least)
            throw usage_error(std::string(name) + " holds " + std::to_string(value) + ", below " +
                              std::to_string(least));
    return values;
}

// What the page asks to be sent of the frame on screen: which views (the frame as keyed, as it
// went in, or both), which part of it at what size, and in which form.
struct FrameRequest {
    std::vector<std::string> views{"output"};
    bool has_region = false;
    FrameRegion region{0, 0, 0, 0};
    bool has_size = false;
    FittedSize size{0, 0};
    int fit_w = 0; // the box the whole part must fit in (0: no bound), when no size is given
    int fit_h = 0;
    bool rgba = false;      // 4 bytes a pixel, the fourth opaque, as a canvas takes them
    bool deflate = false;   // raw deflate
    std::optional<int> seq; // the page's number for the request, given back as it came
};

FrameRequest frame_request(const httplib::Request &request) {
    FrameRequest wanted;
    if (request.has_param("view")) {
        const std::string text = request.get_param_value("view");
        wanted.views.clear();
        for (size_t begin = 0; begin <= text.size();) {
            const size_t comma = std::min(text.find(',', begin), text.size());
            const std::string view = text.substr(begin, comma - begin);
            if (view != "input" && view != "output")
                throw usage_error("view is input, output or both, not '" + text + "'");
            if (std::count(wanted.views.begin(), wanted.views.end(), view))
                throw usage_error("view names " + view + " twice");
            wanted.views.push_back(view);
            begin = comma + 1;
        }
    }
    if (request.has_param("region")) {
        const std::vector<int> r = numbers(request, "region", 4, 0);
        if (r[2] < 1 || r[3] < 1) throw usage_error("region wants a width and a height");
        wanted.has_region = true;
        wanted.region = {r[0], r[1], r[2], r[3]};
    }
    if (request.has_param("size")) {
        const std::vector<int> s = numbers(request, "size", 2, 1);
        wanted.has_size = true;
        wanted.size = {s[0], s[1]};
    }
    if (request.has_param("fit_w"))
        wanted.fit_w = parse_int(request.get_param_value("fit_w"), "fit_w");
    if (request.has_param("fit_h"))
        wanted.fit_h = parse_int(request.get_param_value("fit_h"), "fit_h");
    if (wanted.fit_w < 0 || wanted.fit_h < 0) throw usage_error("fit_w and fit_h are sizes");
    if (request.has_param("format")) {
        const std::string format = request.get_param_value("format");
        if (format != "rgb" && format != "rgba")
            throw usage_error("format is rgb or rgba, not '" + format + "'");
        wanted.rgba = format == "rgba";
    }
    if (request.has_param("encoding")) {
        const std::string encoding = request.get_param_value("encoding");
        if (encoding != "none" && encoding != "deflate-raw")
            throw usage_error("encoding is none or deflate-raw, not '" + encoding + "'");
        wanted.deflate = encoding == "deflate-raw";
    }
    if (request.has_param("seq")) wanted.seq = parse_int(request.get_param_value("seq"), "seq");
    return wanted;
}

// The part of a w x h frame to send and its size. A part asked for is cut to the frame (the page
// may ask by an earlier frame's size), the whole frame when nothing of it is left; a size asked
// for shrinks with it, and is never larger than the part.
struct SentPart {
    FrameRegion region;
    FittedSize size;
};

SentPart sent_part(const FrameRequest &wanted, int w, int h) {
    SentPart part{{0, 0, w, h}, {w, h}};
    if (wanted.has_region) {
        const int64_t x0 = std::min<int64_t>(wanted.region.x, w);
        const int64_t y0 = std::min<int64_t>(wanted.region.y, h);
        const int64_t x1 = std::min<int64_t>(int64_t(wanted.region.x) + wanted.region.w, w);
        const int64_t y1 = std::min<int64_t>(int64_t(wanted.region.y) + wanted.region.h, h);
        if (x1 > x0 && y1 > y0) part.region = {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    }
    const FrameRegion &r = part.region;
    if (wanted.has_size) {
        const int asked_w = wanted.has_region ? wanted.region.w : w;
        const int asked_h = wanted.has_region ? wanted.region.h : h;
        const auto scaled = [](int side, int size, int asked) {
            const int64_t n = (int64_t(side) * size + asked - 1) / asked;
            return int(std::clamp<int64_t>(n, 1, side));
        };
        part.size = {scaled(r.w, wanted.size.w, asked_w), scaled(r.h, wanted.size.h, asked_h)};
    } else {
        part.size = fitted_size(r.w, r.h, wanted.fit_w, wanted.fit_h);
    }
    return part;
}

// A reply with the state and the frame on screen, in the views asked for: the JSON's length as 4
// bytes, little-endian; the JSON {"state": ..., "seq": ..., "images": [{"view", "region":
// [x, y, w, h], "w", "h", "format", "encoding", "bytes"}, ...]}; then each image's bytes in that
// order: its rows, top down, 3 bytes a pixel (red, green, blue) or 4 (and an opaque alpha), as
// they are or raw-deflated. One reply a change, no larger than the page shows the frame (the
// part in view, at the size on screen), ready for a canvas: a browser takes RGBA into a canvas
// as it is, and inflates faster than it moves the bytes inflated.
// The caller holds the filter's lock.
void reply_current(httplib::Response &response, const PreviewSession &session,
                   const FrameRequest &wanted, const std::shared_ptr<FrameBytesWaiting> &waiting) {
    struct Image {
        const RgbFrame *frame;
        SentPart part;
        size_t raw_bytes;
        std::string packed; // deflated
    };
    const size_t channels = wanted.rgba ? 4 : 3;
    std::vector<Image> images;
    for (const std::string &view : wanted.views) {
        const RgbFrame *frame = session.image(view == "input");
        if (!frame) throw HostError("there is no frame to show: the last one could not be read");
        const SentPart part = sent_part(wanted, frame->w, frame->h);
        images.push_back({frame, part, size_t(part.size.w) * size_t(part.size.h) * channels, {}});
    }
    if (wanted.deflate) {
        // The scaled pixels, in one buffer kept between requests: the filter's lock makes the
        // replies one at a time here, however many threads the server runs.
        static std::vector<uint8_t> scaled;
        for (Image &image : images) {
            scaled.resize(image.raw_bytes);
            copy_scaled(*image.frame, image.part.region, image.part.size, int(channels),
                        scaled.data());
            append_deflate_raw(scaled.data(), scaled.size(), deflate_parts(), image.packed);
        }
    }

    Json json = {{"state", session.state()}};
    if (wanted.seq) json["seq"] = *wanted.seq;
    Json &sent = json["images"] = Json::array();
    size_t bytes = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        const Image &image = images[i];
        const FrameRegion &r = image.part.region;
        const size_t size = wanted.deflate ? image.packed.size() : image.raw_bytes;
        bytes += size;
        sent.push_back({{"view", wanted.views[i]},
                        {"region", {r.x, r.y, r.w, r.h}},
                        {"w", image.part.size.w},
                        {"h", image.part.size.h},
                        {"format", wanted.rgba ? "rgba" : "rgb"},
                        {"encoding", wanted.deflate ? "deflate-raw" : "none"},
                        {"bytes", size}});
    }
    const std::string text = json_text(json);

    // A client holds its reply until it has read it: however many clients ask at once, the
    // bytes waiting for them stay within a bound, and a reply that would pass it is refused
    // (the page asks again).
    const size_t body_bytes = 4 + text.size() + bytes;
    size_t before = waiting->bytes.load();
    do {
        if (before > 0 && before + body_bytes > waiting->limit)
            throw ServerBusy("busy: other clients have not yet read the frames sent to them");
    } while (!waiting->bytes.compare_exchange_weak(before, before + body_bytes));
    auto owned = std::make_shared<std::string>();
    std::string &body = *owned;
    try {
        body.resize(body_bytes);
    } catch (...) {
        waiting->bytes -= body_bytes;
        throw;
    }
    for (size_t i = 0; i < 4; ++i)
        body[i] = char((text.size() >> (8 * i)) & 0xff);
    text.copy(&body[4], text.size());
    size_t at = 4 + text.size();
    for (const Image &image : images) {
        if (wanted.deflate) {
            image.packed.copy(&body[at], image.packed.size());
            at += image.packed.size();
        } else {
            copy_scaled(*image.frame, image.part.region, image.part.size, int(channels),
                        reinterpret_cast<uint8_t *>(&body[at]));
            at += image.raw_bytes;
        }
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content_provider(
        body.size(), "application/octet-stream",
        [owned](size_t offset, size_t length, httplib::DataSink &sink) {
            return sink.write(owned->data() + offset, length);
        },
        [owned, body_bytes, waiting](bool) {
            owned->clear();
            owned->shrink_to_fit();
            waiting->bytes -= body_bytes;
        });
}

// Every track bar's and check box's value, in table order, as the page sends them.
PreviewValues values_of(const httplib::Request &request) {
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
        if (gethostname(host_name, sizeof host_name - 1) == 0 && host_name[0])
            names.push_back(usual_form(host_name));
    }
    return names;
}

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

std::string run_command_line(const PreviewSettings &settings, const FilterHost &filter,
                             const PreviewValues &values, const std::string &output_shown) {
    std::string line = shell_word(settings.program_shown) + " run " + shell_word(settings.input) +
                       " " + shell_word(output_shown);
    if (!settings.module.empty()) line += " --module " + shell_word(settings.module);
    const std::vector<int> &tracks = values.tracks;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] != filter.tracks()[i].default_value)
            line +=
                " --track " + shell_word(filter.tracks()[i].name + "=" + std::to_string(tracks[i]));
    const std::vector<int> &checks = values.checks;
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

    if (settings.token.empty() && !is_loopback_address(settings.listen))
        throw HostError("listening on " + settings.listen + " wants a token");
    auto waiting = std::make_shared<FrameBytesWaiting>();
    waiting->limit = settings.frame_bytes_waiting;
    // The names as the server starts: an interface that comes later is not among them.
    const std::vector<std::string> names = served_names(settings.listen);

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
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            reply_error(response, response.status,
                        response.status == 404   ? "there is nothing at this address"
                        : response.status == 400 ? "the request could not be read"
                                                 : "the request was refused");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
            reply_error(response, 500, "the request could not be handled");
        });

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
                   reply_json(response, session.state());
               }));

    server.Get("/api/frame", guarded([&session, waiting](const httplib::Request &request,
                                                         httplib::Response &response) {
                   const FrameRequest wanted = frame_request(request);
                   std::lock_guard<std::mutex> lock(filter_lock);
                   reply_current(response, session, wanted, waiting);
               }));

    server.Post("/api/render", guarded([&session, waiting](const httplib::Request &request,
                                                           httplib::Response &response) {
                    const FrameRequest wanted = frame_request(request);
                    const int frame = parse_int(param(request, "frame"), "frame");
                    const std::vector<int> tracks = int_list(param(request, "tracks"), "tracks");
                    const std::vector<int> checks = int_list(param(request, "checks"), "checks");
                    std::lock_guard<std::mutex> lock(filter_lock);
                    session.render(frame, tracks, checks);
                    reply_current(response, session, wanted, waiting);
                }));

    // The frame the user double-clicked on travels with the point: the pick is made on that frame
    // whatever the page asked for since. The page's values, when given, are set first.
    server.Post("/api/pick", guarded([&session, waiting](const httplib::Request &request,
                                                         httplib::Response &response) {
                    const FrameRequest wanted = frame_request(request);
                    const int x = parse_int(param(request, "x"), "x");
                    const int y = parse_int(param(request, "y"), "y");
                    const bool with_values = request.has_param("tracks");
                    const PreviewValues values = with_values ? values_of(request) : PreviewValues{};
                    std::lock_guard<std::mutex> lock(filter_lock);
                    const int64_t frame = request.has_param("frame")
                                              ? parse_int(request.get_param_value("frame"), "frame")
                                              : session.frame();
                    session.pick(frame, x, y, with_values ? &values : nullptr);
                    reply_current(response, session, wanted, waiting);
                }));

    // The run command line for the values given, to show beside the settings at any time.
    server.Get("/api/command", guarded([&session, settings](const httplib::Request &request,
                                                            httplib::Response &response) {
                   const PreviewValues values = values_of(request);
                   // Only the name is checked here: whether files are there is the run's question.
                   const ExportTarget target =
                       export_target(settings.output_folder, param(request, "output"), 1);
                   std::string line;
                   {
                       std::lock_guard<std::mutex> lock(filter_lock);
                       session.check_values(values.tracks, values.checks);
                       line = run_command_line(settings, session.filter(), values,
                                               shown_path(target.path));
                   }
                   reply_json(response, {{"command", line}});
               }));

    server.Get("/api/export",
               guarded([&exports](const httplib::Request &, httplib::Response &response) {
                   reply_json(response, export_json(exports.status()));
               }));

    server.Post(
        "/api/export", guarded([&session, &exports, settings](const httplib::Request &request,
                                                              httplib::Response &response) {
            int64_t frames = 0;
            {
                std::lock_guard<std::mutex> lock(filter_lock);
                frames = session.frame_count();
            }
            const ExportTarget target =
                export_target(settings.output_folder, param(request, "output"), frames);
            const bool overwrite =
                request.has_param("overwrite") && request.get_param_value("overwrite") == "1";
            if (!overwrite && !target.existing.empty()) {
                reply_json(response,
                           {{"error", "'" + shown_path(target.existing) + "' exists already"},
                            {"exists", true}});
                response.status = 409;
                return;
            }
            std::vector<std::string> arguments{settings.program, "run",      settings.input_path,
                                               target.real,      "--module", settings.module_path,
                                               "--progress"};
            // The values the page shows when it sends them, which may be newer than the last keyed.
            const bool with_values = request.has_param("tracks");
            const PreviewValues given = with_values ? values_of(request) : PreviewValues{};
            std::string command;
            {
                std::lock_guard<std::mutex> lock(filter_lock);
                if (with_values) session.check_values(given.tracks, given.checks);
                const PreviewValues values =
                    with_values ? given : PreviewValues{session.tracks(), session.checks()};
                const std::vector<int> &tracks = values.tracks;
                const std::vector<int> &checks = values.checks;
                for (size_t i = 0; i < tracks.size(); ++i)
                    arguments.insert(arguments.end(), {"--track", std::to_string(i) + "=" +
                                                                      std::to_string(tracks[i])});
                for (size_t i = 0; i < checks.size(); ++i)
                    arguments.insert(arguments.end(),
                                     {"--check", std::to_string(i) + (checks[i] ? "=on" : "=off")});
                command =
                    run_command_line(settings, session.filter(), values, shown_path(target.path));
            }
            if (!exports.start(arguments, shown_path(target.path), command)) {
                reply_error(response, 409, "a run is still going");
                return;
            }
            reply_json(response, export_json(exports.status()));
        }));

    server.Post("/api/export/cancel",
                guarded([&exports](const httplib::Request &, httplib::Response &response) {
                    exports.cancel();
                    reply_json(response, export_json(exports.status()));
                }));
}
