// The preview's server in-process, spoken to over loopback as the page speaks to it: what it
// refuses, what it keys, where it may write; and the parts it is made of.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "host/base/host_error.h"
#include "host/editor/filter_host.h"
#include "host/editor/filter_table_lookup.h"
#include "host/editor/module_loader.h"
#include "host/media/frame_source.h"
#include "host/preview/export_job.h"
#include "host/preview/export_target.h"
#include "host/preview/parallel_deflate.h"
#include "host/preview/preview_http.h"
#include "host/preview/preview_server.h"
#include "host/preview/preview_session.h"
#include "host/preview/run_request.h"
#include "tests/support/host_process.h"
#include "tests/support/pixel_frames.h"

namespace {

// The fixture frames are 40 x 30, so 1200 pixels: a 10 x 10 green block covers 100 of them and the
// grey backdrop the other 1100, the count the trace reports further down.
constexpr int kW = 40;
constexpr int kH = 30;
// Matches the first three values of kDefaults, so at the defaults every grey pixel is the key
// colour.
const PIXEL kGrey = rgb(115, 115, 115); // the default background colour
const PIXEL kGreen = rgb(10, 200, 30);
// Keyed pixels come back in this colour at the defaults, the 255,0,0 that sits in tracks seven to
// nine of kDefaults.
const PIXEL kRed = rgb(255, 0, 0);
// Ten track values and two check values in the form the server's query parser reads; the tenth,
// 20, is the region threshold the backdrop's 1100 pixels exceed, which is why it keys at these
// values.
const char *const kDefaults = "tracks=115,115,115,30,30,30,255,0,0,20&checks=0,0";

// Frame k: grey, with a 10 x 10 green block at (5 + k, 5).
std::vector<PIXEL> fixture_frame(int k, int w = kW, int h = kH) {
    // Sizes are multiplied as size_t so a large frame's pixel count cannot overflow int; callers
    // keep w at least 15 + k and h at least 15, or the block would run past the buffer.
    std::vector<PIXEL> pixels(size_t(w) * size_t(h), kGrey);
    // Rows 5 to 14 and columns 5 + k to 14 + k: for k = 1 the block spans x 6 to 15, so (5, 6) is
    // green only in frame 0 and (15, 6) only in frame 1, which the pick cases rely on.
    for (int y = 5; y < 15; ++y)
        for (int x = 5 + k; x < 15 + k; ++x)
            pixels[size_t(y) * size_t(w) + size_t(x)] = kGreen;
    return pixels;
}

// Every byte is escaped, letters included, so quotes, dollars, spaces and control bytes reach the
// server exactly as written; "a/" becomes "%61%2F", and an empty text stays empty.
std::string url_encoded(const std::string &text) {
    std::string out;
    for (const char c : text) {
        char escaped[4];
        // Going through uint8_t keeps a byte above 0x7F from sign-extending into eight hex digits;
        // the four-byte buffer holds exactly "%XX" and its terminator.
        std::snprintf(escaped, sizeof escaped, "%%%02X", unsigned(uint8_t(c)));
        out += escaped;
    }
    return out;
}

// A connection to 127.0.0.1:`port` that has sent `request`.
int send_request(int port, const std::string &request) {
    // Failures to connect or send are only reported, and the descriptor is returned either way;
    // the caller owns it and must close it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // MSG_NOSIGNAL makes a peer that has closed give an error here instead of a SIGPIPE that would
    // end the whole test process.
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    return fd;
}

// A connection that has sent the start of a request and nothing more.
int start_request(int port) {
    // The header line is left open with no line end, so the server cannot reach the end of the
    // head and must keep waiting for more bytes.
    return send_request(port, "GET / HTTP/1.1\r\nX-Slow: ");
}

// Sends one more byte of the request on each connection every half second, until stopped.
class Drip {
  public:
    // The thread wakes every 50 ms and sends on every tenth tick, so one byte goes out at once and
    // then one every 500 ms; it reads connections_ and stop_, which are declared, and so built,
    // before thread_.
    explicit Drip(std::vector<int> connections)
        : connections_(std::move(connections)), thread_([this] {
              for (int tick = 0; !stop_; ++tick) {
                  if (tick % 10 == 0)
                      for (const int fd : connections_)
                          send(fd, "x", 1, MSG_NOSIGNAL);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    // Joining before closing keeps the thread from sending on a descriptor that has been closed
    // and perhaps reused; the Drip owns the connections it was given.
    ~Drip() {
        stop_ = true;
        thread_.join();
        for (const int fd : connections_)
            close(fd);
    }

  private:
    // The declaration order of these three members matters: the thread started in thread_'s
    // initialiser reads the other two.
    std::vector<int> connections_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using Json = nlohmann::json;

// Whether one of the state's trace lines holds `text`.
bool traced(const Json &state, const std::string &text) {
    // Throws if the state holds no "trace" array, which fails the test with the reply's JSON
    // missing the key.
    for (const Json &line : state.at("trace"))
        if (line.get<std::string>().find(text) != std::string::npos) return true;
    return false;
}

// One image of a reply, inflated when it came deflated, as 3 or 4 bytes a pixel.
struct SentImage {
    // Which view the image shows, as the reply names it, "input" or "output".
    std::string view;
    // The part of the frame the image covers, in frame pixels, as the server settled it after
    // cutting to the frame.
    std::vector<int> region; // x, y, w, h
    // The size of the image as sent, which may be smaller than the region when it was scaled to
    // fit.
    int w = 0;
    int h = 0;
    // 4 when the reply says "rgba", otherwise 3.
    int channels = 3;
    std::string encoding;
    std::string pixels;
    // Alpha, when there is any, is skipped; the caller keeps x and y within w and h, since nothing
    // here checks them.
    PIXEL at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * size_t(channels);
        return rgb(uint8_t(pixels[i]), uint8_t(pixels[i + 1]), uint8_t(pixels[i + 2]));
    }
    // The pixels as 3 bytes each.
    std::string rgb_bytes() const {
        // For RGBA every fourth byte is dropped, so a 4-channel image can be compared byte for
        // byte with the same image sent as RGB.
        if (channels == 3) return pixels;
        std::string out;
        for (size_t i = 0; i < pixels.size(); i += 4)
            out.append(pixels, i, 3);
        return out;
    }
};

// Window bits of -15 select raw deflate with no zlib header or checksum; the output is sized to
// exactly the bytes the image should hold, and the three checks below prove the stream ends,
// nothing trails it, and it fills that buffer exactly.
std::string inflated_raw(const std::string &packed, size_t size) {
    std::string out(size, '\0');
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    stream.avail_in = uInt(packed.size());
    stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << "one whole stream";
    EXPECT_EQ(stream.avail_in, 0u) << "nothing after the end";
    EXPECT_EQ(stream.avail_out, 0u) << "as many bytes as the image holds";
    inflateEnd(&stream);
    return out;
}

// A reply that carries the state and the images: JSON length (4 bytes, little-endian), JSON,
// then each image's bytes.
struct FrameReply {
    std::string json;
    Json parsed;
    const Json &state() const {
        return parsed.at("state");
    }
    std::vector<SentImage> images;
    int w = 0; // of the first image
    int h = 0;
    PIXEL at(int x, int y) const {
        return images.at(0).at(x, y);
    }
};

// A body under four bytes yields an empty reply with no images, so any later at() on it throws
// rather than reading garbage.
FrameReply frame_reply(const std::string &body) {
    FrameReply reply;
    if (body.size() < 4) return reply;
    size_t length = 0;
    // The first four bytes are the JSON length, little-endian: bytes 10 01 00 00 give 0x110, so
    // 272 bytes of JSON follow.
    for (int i = 0; i < 4; ++i)
        length |= size_t(uint8_t(body[size_t(i)])) << (8 * i);
    reply.json = body.substr(4, length);
    reply.parsed = Json::parse(reply.json);
    // Images follow the JSON back to back, in the order the JSON lists them, each taking the
    // "bytes" count its entry gives.
    size_t at = 4 + length;
    for (const Json &entry : reply.parsed.at("images")) {
        SentImage image;
        image.view = entry.at("view");
        image.w = entry.at("w");
        image.h = entry.at("h");
        // Any format other than "rgba" is read as 3 bytes a pixel.
        image.channels = entry.at("format") == "rgba" ? 4 : 3;
        image.encoding = entry.at("encoding");
        image.region = entry.at("region").get<std::vector<int>>();
        const size_t bytes = entry.at("bytes");
        const size_t raw = size_t(image.w) * size_t(image.h) * size_t(image.channels);
        const std::string sent = body.substr(at, bytes);
        at += bytes;
        // Any encoding other than "none" is taken as raw deflate and inflated to w * h * channels
        // bytes.
        image.pixels = image.encoding == "none" ? sent : inflated_raw(sent, raw);
        EXPECT_EQ(image.pixels.size(), raw) << entry;
        reply.images.push_back(image);
    }
    // Bytes left over, or read past the end, show the listed sizes do not match what was sent.
    EXPECT_EQ(at, body.size()) << "the images fill the reply";
    if (!reply.images.empty()) {
        reply.w = reply.images[0].w;
        reply.h = reply.images[0].h;
    }
    return reply;
}

// Builds a keyed session on two written PPM frames and serves it on a free loopback port from a
// thread of its own; each test talks to it through client_ or through raw sockets.
class PreviewServerTest : public testing::Test {
  protected:
    // Members are built in declaration order, so inputs_ and written_ exist before source_ and
    // session_ call input_pattern() here.
    explicit PreviewServerTest(std::string listen = "127.0.0.1", int w = kW, int h = kH)
        : listen_(std::move(listen)), w_(w), h_(h), module_(ORMELT_MODULE_PATH),
          host_(filter_table_of(module_)), source_(input_pattern()),
          session_(host_, source_, input_pattern()) {}

    // The frames are written on the first call only; the returned name is a printf-style pattern
    // whose %d the reader fills with 0 and 1.
    std::string input_pattern() {
        if (!written_) {
            for (int k = 0; k < 2; ++k)
                write_ppm(inputs_.path("in_" + std::to_string(k) + ".ppm"), w_, h_,
                          fixture_frame(k, w_, h_));
            written_ = true;
        }
        return inputs_.path("in_%d.ppm");
    }

    // Frame 0 is keyed at the session's own values before the server starts, so every test begins
    // with a keyed frame; tests that check the revision is still 1 count from this render.
    void SetUp() override {
        session_.render(0, session_.tracks(), session_.checks());
        settings_.input = settings_.input_path = input_pattern();
        settings_.module_path = ORMELT_MODULE_PATH;
        settings_.output_folder = out_.path();
        settings_.program = settings_.program_shown = ORMELT_HOST_PATH;
        settings_.listen = listen_;
        // A token is made only when the address is not loopback, so PublicPreviewServerTest's
        // server demands one and this fixture's does not.
        if (!is_loopback_address(listen_)) settings_.token = access_token();
        // Port 0 lets the system choose a free port; binding before the thread starts means the
        // client below can connect at once.
        settings_.port = server_.bind_to(settings_.listen, 0);
        ASSERT_GT(settings_.port, 0);
        // Routes are added before listening begins so no request can arrive at a server without
        // them.
        add_preview_routes(server_, session_, exports_, settings_);
        // listen_after_bind runs the accept loop on thread_ until TearDown calls stop().
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", settings_.port);
    }
    void TearDown() override {
        // stop() must come before join(), or the join would wait on an accept loop that never
        // ends.
        server_.stop();
        thread_.join();
    }

    httplib::Result post(const std::string &path) {
        // The X-Ormelt-Request header marks the call as one that may change things; the first test
        // shows unmarked POSTs get 403.
        return client_->Post(path.c_str(), {{"X-Ormelt-Request", "1"}}, "", "text/plain");
    }
    std::string state() {
        httplib::Result result = client_->Get("/api/state");
        // On failure the body is empty, so a later Json::parse of it throws and fails the test.
        EXPECT_TRUE(result && result->status == 200);
        return result ? result->body : std::string();
    }
    FrameReply frame(const std::string &query = "view=output") {
        httplib::Result result = client_->Get(("/api/frame?" + query).c_str());
        EXPECT_TRUE(result && result->status == 200);
        return frame_reply(result ? result->body : std::string());
    }
    ExportStatus::State wait_for_export() {
        // Polls at most 600 times 50 ms, 30 s in all, and may return running if the export has not
        // finished by then.
        for (int i = 0; i < 600 && exports_.status().state == ExportStatus::State::running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return exports_.status().state;
    }

    // Runs the whole input from the page with each of `queries` (the values, or none), then types
    // the command line shown for that run into a shell in this process's folder, where the
    // preview started: both write the same bytes.
    void expect_the_line_shown_repeats_the_run(const std::vector<std::string> &queries) {
        // The shell runs in a scratch folder, but the child moves back here first, so relative
        // names in the shown line resolve as they did for the preview; the scratch folder's
        // emptiness at the end shows nothing landed there.
        const std::string here = std::filesystem::current_path().string();
        ChildSetup in_here;
        in_here.in_child = [&here](pid_t) {
            // In the forked child only _exit is used, so none of the parent's buffers or handlers
            // run there.
            if (chdir(here.c_str()) != 0) _exit(127);
        };
        ScratchFolder shell_folder;
        for (const std::string &query : queries) {
            SCOPED_TRACE(query);
            // A name a shell would split, expand or end a quote at.
            const std::string output = "it's $HOME_%d.ppm";
            httplib::Result result = post("/api/export?output=" + url_encoded(output) +
                                          (query.empty() ? "" : "&" + query));
            ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
            ASSERT_EQ(wait_for_export(), ExportStatus::State::done) << exports_.status().message;
            const std::string shown = exports_.status().command;
            std::vector<std::string> from_page;
            // The page's two images are read and removed first, so the files checked after the
            // shell ran can only be the shell's.
            for (const std::string &image : out_.files()) {
                from_page.push_back(read_file(out_.path(image)));
                std::filesystem::remove(out_.path(image));
            }
            // Two because the input has two frames.
            ASSERT_EQ(from_page.size(), 2u);
            const HostRun typed = run_program("sh", {"-c", shown}, shell_folder.path(), in_here);
            EXPECT_EQ(typed.exit_code, 0) << shown << "\n" << typed.err;
            EXPECT_EQ(out_.files(),
                      (std::vector<std::string>{"it's $HOME_1.ppm", "it's $HOME_2.ppm"}))
                << shown;
            // Bounded by both counts so a short listing does not index past its end.
            for (size_t i = 0; i < from_page.size() && i < out_.files().size(); ++i)
                EXPECT_TRUE(read_file(out_.path(out_.files()[i])) == from_page[i])
                    << "image " << i + 1 << " of " << shown;
            for (const std::string &image : out_.files())
                std::filesystem::remove(out_.path(image));
        }
        EXPECT_TRUE(shell_folder.files().empty());
    }

    std::string listen_;
    int w_, h_;
    ScratchFolder inputs_;
    ScratchFolder out_;
    bool written_ = false;
    LoadedModule module_;
    FilterHost host_;
    FrameSource source_;
    PreviewSession session_;
    ExportJob exports_;
    PreviewSettings settings_;
    PreviewHttpServer server_;
    std::thread thread_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(PreviewServerTest, AnswersOnlyItsOwnAddressAndChangesOnlyOnMarkedCalls) {
    const std::string port = std::to_string(settings_.port);
    // Each case gives the Host header to send, whether the call carries the marker header, and the
    // status expected.
    struct Case {
        const char *method;
        std::string path;
        std::string host; // empty: as the client sends it
        bool marked;
        int status;
    } cases[] = {
        {"GET", "/", "", false, 200},
        {"GET", "/api/state", "localhost:" + port, false, 200},
        {"GET", "/api/state", "[::1]:" + port, false, 200},
        {"GET", "/api/state", "attacker.example:" + port, false, 403},
        {"GET", "/api/state", "127.0.0.1", false, 403},
        {"POST", "/api/render?frame=0&" + std::string(kDefaults), "", false, 403},
        {"POST", "/api/pick?x=1&y=1", "", false, 403},
        {"POST", "/api/export?output=out.ppm", "", false, 403},
        {"POST", "/api/render?frame=0&" + std::string(kDefaults), "attacker.example", true, 403},
        {"GET", "/etc/passwd", "", false, 404},
        {"GET", "/../host/preview_page.html", "", false, 404},
        {"GET", "/etc/passwd", "attacker.example:" + port, false, 403},
        {"POST", "/api/nothing", "", false, 403},
        {"POST", "/api/nothing", "", true, 404},
    };
    // A refused GET and an unmarked POST both get 403; a marked POST to an unknown path gets 404,
    // so the marker check comes before the route lookup.
    for (const Case &c : cases) {
        httplib::Headers headers;
        if (!c.host.empty()) headers.emplace("Host", c.host);
        if (c.marked) headers.emplace("X-Ormelt-Request", "1");
        httplib::Result result = std::string(c.method) == "GET"
                                     ? client_->Get(c.path.c_str(), headers)
                                     : client_->Post(c.path.c_str(), headers, "", "text/plain");
        ASSERT_TRUE(result) << c.method << " " << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path << " Host " << c.host;
        // Every refusal carries a JSON body with an "error" field.
        if (c.status != 200) {
            EXPECT_TRUE(Json::parse(result->body).contains("error")) << result->body;
        }
    }
    // Refusals wrote no file.
    EXPECT_TRUE(out_.files().empty()) << "nothing was written";
    // The revision set by SetUp's render is unchanged, so none of the refused POSTs keyed a frame.
    EXPECT_EQ(Json::parse(state()).at("revision"), 1) << "nothing was keyed";
}

// Listening on every address, reached through loopback.
class PublicPreviewServerTest : public PreviewServerTest {
  protected:
    PublicPreviewServerTest() : PreviewServerTest("0.0.0.0") {}
};

TEST_F(PublicPreviewServerTest, AnswersOnlyRequestsThatCarryTheToken) {
    const std::string token = settings_.token;
    // Only lower-case hex digits, at least 32 of them: 32 digits of 4 bits each make 128 bits.
    ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    ASSERT_GE(token.size(), 32u) << "128 bits";
    // A second call gives a different token, so tokens are not fixed.
    EXPECT_NE(access_token(), token);
    // Frame 1, unlike SetUp's frame 0, so the closing check can tell whether any render here
    // keyed.
    const std::string render = "/api/render?frame=1&" + std::string(kDefaults);
    struct Case {
        const char *method;
        std::string path;
        std::string token; // in the header
        bool marked;
        int status;
    } cases[] = {
        {"GET", "/", "", false, 403},
        {"GET", "/?token=" + token, "", false, 200},
        {"GET", "/?token=" + token.substr(1) + "0", "", false, 403},
        {"GET", "/?token=" + token.substr(0, token.size() - 1), "", false, 403},
        {"GET", "/api/state", "", false, 403},
        {"GET", "/api/state", token, false, 200},
        {"GET", "/api/state", token + "0", false, 403},
        {"GET", "/api/state?token=" + token, "", false, 200},
        {"GET", "/api/state?token=" + token, "wrong", false, 403},
        {"POST", render, "", true, 403},
        {"POST", render, token, false, 403},
        {"POST", "/api/export?output=k_%25d.ppm", "", true, 403},
        {"GET", "/api/command?output=k.mkv&" + std::string(kDefaults), "", false, 403},
        {"GET", "/api/command?output=k.mkv&" + std::string(kDefaults), token, false, 200},
        {"GET", "/api/frame?view=output,input&format=rgba&encoding=deflate-raw", "", false, 403},
        {"POST", "/api/pick?frame=0&x=1&y=1", token + "0", true, 403},
        {"POST", render, token, true, 200},
    };
    for (const Case &c : cases) {
        httplib::Headers headers;
        if (!c.token.empty()) headers.emplace("X-Ormelt-Token", c.token);
        if (c.marked) headers.emplace("X-Ormelt-Request", "1");
        httplib::Result result = std::string(c.method) == "GET"
                                     ? client_->Get(c.path.c_str(), headers)
                                     : client_->Post(c.path.c_str(), headers, "", "text/plain");
        ASSERT_TRUE(result) << c.method << " " << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path << " token " << c.token;
        // Each 403 carries a string error.
        if (result->status == 403) {
            EXPECT_TRUE(Json::parse(result->body).at("error").is_string()) << result->body;
        }
    }
    EXPECT_TRUE(out_.files().empty()) << "nothing was written";
    // Later requests from this client carry the token, so state() is let through.
    client_->set_default_headers({{"X-Ormelt-Token", token}});
    // Frame 1 shows the last case, the only render with both token and marker, was the one keyed.
    EXPECT_EQ(Json::parse(state()).at("frame"), 1) << "only the last render keyed";
}

TEST_F(PreviewServerTest, MalformedCallsGetAnErrorChangeNothingAndTheServerGoesOn) {
    // The state before any bad call, compared byte for byte at the end.
    const std::string before = state();
    const std::string defaults = kDefaults;
    // Frames outside 0 to 1 (the input has two), nine or eleven tracks, a value of 256, a
    // threshold of 10241, a trailing comma, checks of one value and bytes that are no numbers are
    // all refused.
    const std::vector<std::string> calls = {
        "/api/render",
        "/api/render?frame=0",
        "/api/render?frame=zero&" + defaults,
        "/api/render?frame=2&" + defaults,
        "/api/render?frame=-1&" + defaults,
        "/api/render?frame=0&tracks=115,115,115,30,30,30,255,0,0&checks=0,0",
        "/api/render?frame=0&tracks=256,115,115,30,30,30,255,0,0,20&checks=0,0",
        "/api/render?frame=0&tracks=115,115,115,30,30,30,255,0,0,10241&checks=0,0",
        "/api/render?frame=0&tracks=115,115,115,30,30,30,255,0,0,20,&checks=0,0",
        "/api/render?frame=0&tracks=115,115,115,30,30,30,255,0,0,20&checks=0",
        "/api/render?frame=0&tracks=%00%ff&checks=0,0",
        "/api/pick?x=40&y=0",
        "/api/pick?x=0&y=30",
        "/api/pick?x=-1&y=0",
        "/api/pick?x=1",
        "/api/pick?x=99999999999&y=0",
        "/api/pick?frame=2&x=1&y=1",
        "/api/pick?frame=-1&x=1&y=1",
        "/api/pick?frame=one&x=1&y=1",
        "/api/pick?frame=1&x=1&y=1&tracks=115,115,115&checks=0,0",
        "/api/pick?frame=1&x=1&y=1&tracks=115,115,115,30,30,30,255,0,0,99999&checks=0,0",
        "/api/pick?frame=1&x=1&y=1&tracks=115,115,115,30,30,30,255,0,0,20",
        "/api/pick-area?x=0&y=0&w=0&h=3",
        "/api/pick-area?x=0&y=0&w=3&h=-1",
        "/api/pick-area?x=35&y=0&w=6&h=1",
        "/api/pick-area?x=0&y=25&w=1&h=6",
        "/api/pick-area?x=-1&y=0&w=2&h=2",
        "/api/pick-area?x=1&y=1&w=2",
        "/api/pick-area?x=1&y=1&w=2&h=99999999999",
        "/api/pick-area?frame=2&x=1&y=1&w=2&h=2",
        "/api/render?frame=1&" + defaults + "&region=0,0,0,5",
        "/api/render?frame=1&" + defaults + "&region=-1,0,5,5",
        "/api/render?frame=1&" + defaults + "&size=0,5",
        "/api/render?frame=1&" + defaults + "&view=output,output",
        "/api/render?frame=1&" + defaults + "&seq=first",
        "/api/export",
        "/api/export?output=k.ppm&tracks=1,2&checks=0,0",
    };
    // Each call gets 400 and a string error, and the server keeps answering the next.
    for (const std::string &call : calls) {
        httplib::Result result = post(call);
        ASSERT_TRUE(result) << call;
        EXPECT_EQ(result->status, 400) << call;
        EXPECT_TRUE(Json::parse(result->body).at("error").is_string())
            << call << ": " << result->body;
    }
    // Frame requests with an unknown or empty view, a trailing comma, a bad fit, a region of three
    // or five numbers or of zero height, and an unknown format or encoding are refused.
    for (const char *query : {"view=sideways", "view=", "view=input,", "fit_w=-1", "fit_h=big",
                              "region=1,2,3", "region=1,2,3,4,5", "region=0,0,4,0", "size=0,5",
                              "size=5", "format=bgr", "encoding=gzip", "seq=-"}) {
        httplib::Result bad = client_->Get((std::string("/api/frame?") + query).c_str());
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->status, 400) << query;
    }
    // A command needs an output and full tracks and checks, and an output that climbs out of the
    // folder is refused.
    for (const char *query : {"output=k.mkv&tracks=1&checks=0,0", "output=k.mkv",
                              "output=../k.mkv&tracks=115,115,115,30,30,30,255,0,0,20&checks=0,0",
                              "tracks=115,115,115,30,30,30,255,0,0,20&checks=0,0"}) {
        httplib::Result bad = client_->Get((std::string("/api/command?") + query).c_str());
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->status, 400) << query;
    }
    // None of the refused calls changed the state.
    EXPECT_EQ(state(), before);
}

TEST_F(PreviewServerTest, ChangesKeyTheFrameAgainAndAPickSetsTheBackground) {
    // At the defaults the grey backdrop, 1100 pixels, passes the threshold of 20 and is keyed to
    // red.
    EXPECT_EQ(frame().at(0, 0), kRed) << "the grey backdrop is keyed at the defaults";
    EXPECT_EQ(frame().at(6, 6), kGreen);

    // A threshold above the backdrop's 1100 pixels leaves it alone.
    httplib::Result result =
        post("/api/render?frame=1&tracks=115,115,115,30,30,30,255,0,0,2000&checks=0,0");
    ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
    FrameReply reply = frame_reply(result->body);
    EXPECT_EQ(reply.state().at("frame"), 1);
    // The tenth track, index 9, holds the value sent.
    EXPECT_EQ(reply.state().at("tracks").at(9).at("value"), 2000);
    EXPECT_EQ(reply.state().at("trace"), Json({"000, 000 => 1100", "閾値内"})) << reply.json;
    EXPECT_EQ(reply.at(0, 0), kGrey);
    EXPECT_EQ(reply.at(6, 6), kGreen);

    result = post("/api/render?frame=1&" + std::string(kDefaults));
    ASSERT_TRUE(result && result->status == 200);
    // On frame 1 the block spans x 6 to 15, so (14, 5) is green, 10,200,30.
    result = post("/api/pick?x=14&y=5");
    ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
    reply = frame_reply(result->body);
    // The pick sets the first three tracks to the picked colour and leaves the rest at their
    // values.
    EXPECT_EQ(session_.tracks(), (std::vector<int>{10, 200, 30, 30, 30, 30, 255, 0, 0, 20}));
    EXPECT_EQ(reply.state().at("pick"),
              Json({{"x", 14}, {"y", 5}, {"frame", 1}, {"taken", true}, {"window_updated", true}}))
        << reply.json;
    // The trace names the frame, the point, the colour and its hex form: 0a, c8 and 1e are 10, 200
    // and 30.
    EXPECT_EQ(reply.state().at("trace").at(0).get<std::string>().rfind(
                  "frame:[1]  x:14  y:5  => (10, 200, 30)  #0ac81e", 0),
              0u)
        << reply.json;
    // The key is now green, so the block turns red and the grey backdrop is no longer keyed.
    EXPECT_EQ(reply.at(14, 5), kRed) << "the green block is keyed with the picked colour";
    EXPECT_EQ(reply.at(0, 0), kGrey);
    // The input view still holds the original green at the picked point.
    EXPECT_EQ(frame("view=input").at(14, 5), kGreen);
}

TEST_F(PreviewServerTest, AnAreaPickSetsTheColourAndWidthsFromTheBox) {
    struct Case {
        const char *box;
        std::vector<int> tracks;
    };
    // The first box spans x 7 to 9 and y 6 to 8, inside the block's x 6 to 15 and y 5 to 14, so
    // every pixel is green and the widths are 0.
    for (const Case &c : std::vector<Case>{
             // Inside frame 1's green block: its colour, no width.
             {"x=7&y=6&w=3&h=3", {10, 200, 30, 0, 0, 0, 255, 0, 0, 20}},
             // 18 green pixels and 14 grey: the median is green, the widths reach the grey.
             {"x=10&y=4&w=8&h=4", {10, 200, 30, 105, 85, 85, 255, 0, 0, 20}},
         }) {
        SCOPED_TRACE(c.box);
        // Frame 0 is put on screen first so the pick's frame=1 must be honoured, not taken from
        // the screen.
        httplib::Result result = post("/api/render?frame=0&" + std::string(kDefaults));
        ASSERT_TRUE(result && result->status == 200);
        result = post("/api/pick-area?frame=1&" + std::string(c.box));
        ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
        const FrameReply reply = frame_reply(result->body);
        EXPECT_EQ(session_.tracks(), c.tracks);
        EXPECT_EQ(reply.state().at("frame"), 1) << "picked on the frame named";
        EXPECT_EQ(reply.state().at("pick").at("area"), true) << reply.json;
        EXPECT_EQ(reply.at(14, 5), kRed) << "the green block is keyed with the picked colour";
    }
}

// Clients that take their time over a request, as many as a busy browser opens and more, leave
// the page its answers: the bound only tells a stalled server from a slow machine.
TEST_F(PreviewServerTest, SlowClientsLeaveThePageItsAnswers) {
    std::vector<int> connections;
    // Sixteen connections, each stalled in its head, kept alive by one byte every half second.
    for (int i = 0; i < 16; ++i)
        connections.push_back(start_request(settings_.port));
    // The Drip closes these connections when the test ends.
    const Drip drip(connections);
    httplib::Client page("127.0.0.1", settings_.port);
    // Five seconds bounds each call, so a server stuck behind the slow clients fails the test
    // rather than hanging it.
    page.set_connection_timeout(std::chrono::seconds(5));
    page.set_read_timeout(std::chrono::seconds(5));
    for (const char *path : {"/", "/api/state"}) {
        httplib::Result result = page.Get(path);
        ASSERT_TRUE(result) << path << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200) << path;
    }
    // A marked POST from the same page client must also get through and key frame 1.
    httplib::Result result = page.Post("/api/render?frame=1&" + std::string(kDefaults),
                                       {{"X-Ormelt-Request", "1"}}, "", "text/plain");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(frame_reply(result->body).state().at("frame"), 1);
}

// More connections than the server has workers (64) that send a request line and stop, and more
// than may wait at once (256) counting those that send nothing: the page is answered at once, not
// when they time out (5 s and more), and each idle one is dropped within a few seconds.
TEST_F(PreviewServerTest, IdleConnectionsBeyondTheWorkersLeaveThePageItsAnswers) {
    std::vector<int> idle;
    // 80 connections send a request line and stop, more than the 64 workers.
    for (int i = 0; i < 80; ++i)
        idle.push_back(send_request(settings_.port, "GET / HTTP/1.1\r\n"));
    // 200 more send nothing, bringing the total to 280, past the 256 that may wait.
    for (int i = 0; i < 200; ++i)
        idle.push_back(send_request(settings_.port, ""));
    httplib::Client page("127.0.0.1", settings_.port);
    // Four seconds, shorter than the idle timeouts, so an answer that waited for them would fail.
    page.set_connection_timeout(std::chrono::seconds(4));
    page.set_read_timeout(std::chrono::seconds(4));
    for (const char *path : {"/", "/api/state"}) {
        httplib::Result result = page.Get(path);
        ASSERT_TRUE(result) << path << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200) << path;
    }
    httplib::Result result = page.Post("/api/render?frame=1&" + std::string(kDefaults),
                                       {{"X-Ormelt-Request", "1"}}, "", "text/plain");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(frame_reply(result->body).state().at("frame"), 1);
    // Twenty seconds of patience: a server that never drops the idle ones makes recv return -1 and
    // the check fail, rather than hang.
    const timeval patience{20, 0};
    // The last of the request-line connections and the last of the silent ones.
    for (const int fd : {idle[79], idle.back()}) {
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char byte;
        // recv returning 0 is the server's close.
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the server closed the connection";
    }
    for (const int fd : idle)
        close(fd);
}

// A head larger than any the page sends (64 KiB) is refused as it comes, not gathered without end.
TEST_F(PreviewServerTest, AHeadTooLargeIsRefusedAndTheServerGoesOn) {
    // 66000 bytes of header exceed 64 KiB, 65536.
    const int connection =
        send_request(settings_.port, "GET / HTTP/1.1\r\nX-Long: " + std::string(66000, 'a'));
    const timeval patience{20, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string reply;
    char buffer[256];
    ssize_t n;
    // Read until the server closes, or until the 20 s receive timeout gives -1.
    while ((n = recv(connection, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, size_t(n));
    EXPECT_EQ(n, 0) << "the server closed the connection";
    // The reply begins with status 431.
    EXPECT_EQ(reply.rfind("HTTP/1.1 431 ", 0), 0u) << reply;
    close(connection);
    // The server still answers after the refusal.
    state();
}

// A connection kept open goes back to wait for its next request, one sent behind another
// included, and each is answered in turn.
TEST_F(PreviewServerTest, AnswersEveryRequestOfAConnectionKeptOpen) {
    const std::string get =
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(settings_.port) + "\r\n";
    const int connection = send_request(settings_.port, get + "\r\n" + get + "\r\n");
    const timeval patience{20, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // Counts replies by their status lines.
    auto answers = [](const std::string &replies) {
        size_t count = 0;
        for (size_t at = replies.find("HTTP/1.1 200 "); at != std::string::npos;
             at = replies.find("HTTP/1.1 200 ", at + 1))
            ++count;
        return count;
    };
    std::string replies;
    char buffer[4096];
    ssize_t n = 0;
    // Stops at two answers instead of reading on, since a connection kept open would otherwise
    // block until the timeout.
    while (answers(replies) < 2 && (n = recv(connection, buffer, sizeof buffer, 0)) > 0)
        replies.append(buffer, size_t(n));
    ASSERT_EQ(answers(replies), 2u) << replies;
    // The third request asks to close, so the server should answer and then end the connection.
    const std::string last = get + "Connection: close\r\n\r\n";
    ASSERT_EQ(send(connection, last.data(), last.size(), MSG_NOSIGNAL), ssize_t(last.size()));
    while ((n = recv(connection, buffer, sizeof buffer, 0)) > 0)
        replies.append(buffer, size_t(n));
    EXPECT_EQ(n, 0) << "the server closed the connection after the last";
    EXPECT_EQ(answers(replies), 3u) << replies;
    close(connection);
}

// Frames as large as a 4K frame's, 16 MiB of RGBA each: far more than a connection holds unread.
class LargeFramePreviewServerTest : public PreviewServerTest {
  protected:
    // 2048 x 2048 pixels of 4 bytes is 16 MiB a view; the cap of 40 MiB is set here, before SetUp
    // hands settings_ to the routes.
    LargeFramePreviewServerTest() : PreviewServerTest("127.0.0.1", 2048, 2048) {
        settings_.frame_bytes_waiting = size_t(40) << 20;
    }
};

TEST_F(LargeFramePreviewServerTest, FramesThatClientsDoNotReadHoldBoundedMemory) {
    // Both views at 16 MiB each make 32 MiB a reply, more than a connection holds unread.
    const std::string request =
        "GET /api/frame?view=input,output&format=rgba&encoding=none HTTP/1.1\r\nHost: "
        "127.0.0.1:" +
        std::to_string(settings_.port) + "\r\n\r\n";
    std::vector<int> stalled;
    for (int i = 0; i < 8; ++i)
        stalled.push_back(send_request(settings_.port, request));
    int sent = 0, busy = 0;
    for (const int fd : stalled) {
        char status[13] = {};
        // MSG_WAITALL waits for exactly the 12 bytes of "HTTP/1.1 200" or "HTTP/1.1 503".
        ASSERT_EQ(recv(fd, status, 12, MSG_WAITALL), 12);
        sent += std::string(status) == "HTTP/1.1 200";
        busy += std::string(status) == "HTTP/1.1 503";
    }
    EXPECT_GE(sent, 1);
    EXPECT_LE(sent, 3) << "each holds 32 MiB until it is read";
    // Every request was answered one way or the other.
    EXPECT_EQ(sent + busy, 8);
    for (const int fd : stalled)
        close(fd);
    // The clients gone, their bytes are given back and the page is answered again.
    int status = 0;
    // Up to 100 tries 100 ms apart, 10 s in all, for the server to give back the closed clients'
    // bytes.
    for (int i = 0; i < 100 && status != 200; ++i) {
        httplib::Result result = client_->Get("/api/frame?view=output&encoding=none");
        status = result ? result->status : 0;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
}

TEST_F(PreviewServerTest, AClientThatTakesTooLongOverItsRequestIsCutOff) {
    // A limit of 500 ms on the whole request, while the Drip sends a byte every 500 ms, so the
    // request never completes but is never idle either.
    server_.set_request_time_limit(std::chrono::milliseconds(500));
    const int connection = start_request(settings_.port);
    const timeval patience{10, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const Drip drip({connection});
    char reply[256];
    ssize_t n;
    // Read whatever comes until the close, or until the 10 s timeout gives -1.
    while ((n = recv(connection, reply, sizeof reply, 0)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the server closed the connection";
}

TEST_F(PreviewServerTest, FramesAreSentNoLargerThanTheBoxThePageShowsThemIn) {
    // With no fit the whole 40 x 30 frame is sent.
    const FrameReply full = frame();
    EXPECT_EQ(full.w, kW);
    EXPECT_EQ(full.h, kH);
    EXPECT_EQ(full.state().at("width"), kW);
    // 40 x 30 fitted into 20 x 100 halves both sides to 20 x 15; (5, 5) sent is (10, 10) of the
    // frame, inside the green block.
    const FrameReply fitted = frame("view=output&fit_w=20&fit_h=100");
    EXPECT_EQ(fitted.w, 20);
    EXPECT_EQ(fitted.h, 15);
    EXPECT_EQ(fitted.state().at("width"), kW) << "the state still gives the frame's own size";
    EXPECT_EQ(fitted.at(0, 0), kRed);
    EXPECT_EQ(fitted.at(5, 5), kGreen);
}

// The part of the frame in view, at the size the page shows it, as a canvas takes it; cut to the
// frame when the page asked by an earlier frame's size. Every form carries the same pixels.
TEST_F(PreviewServerTest, SendsThePartInViewAtTheSizeAskedInTheFormAsked) {
    // Each case gives the query, the region the reply should report, the size of the image sent
    // and some of its pixels.
    struct Case {
        std::string query;
        std::vector<int> region; // as sent
        int w, h;
        std::vector<std::pair<std::pair<int, int>, PIXEL>> pixels; // in the image sent
    } cases[] = {
        {"", {0, 0, kW, kH}, kW, kH, {{{0, 0}, kRed}, {{5, 5}, kGreen}}},
        {"region=5,5,10,10", {5, 5, 10, 10}, 10, 10, {{{0, 0}, kGreen}, {{9, 9}, kGreen}}},
        {"region=4,4,10,10", {4, 4, 10, 10}, 10, 10, {{{0, 0}, kRed}, {{1, 1}, kGreen}}},
        {"region=30,20,20,20", {30, 20, 10, 10}, 10, 10, {{{9, 9}, kRed}}},
        {"region=100,100,5,5", {0, 0, kW, kH}, kW, kH, {{{5, 5}, kGreen}}},
        {"size=20,15", {0, 0, kW, kH}, 20, 15, {{{0, 0}, kRed}, {{3, 3}, kGreen}}},
        {"region=0,0,20,30&size=10,100", {0, 0, 20, 30}, 10, 30, {{{3, 5}, kGreen}}},
        {"region=20,0,40,30&size=20,15", {20, 0, 20, 30}, 10, 15, {{{0, 0}, kRed}}},
        {"region=5,5,10,10&fit_w=5&fit_h=5", {5, 5, 10, 10}, 5, 5, {{{4, 4}, kGreen}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const FrameReply raw = frame(c.query);
        ASSERT_EQ(raw.images.size(), 1u);
        EXPECT_EQ(raw.images[0].view, "output");
        EXPECT_EQ(raw.images[0].region, c.region);
        EXPECT_EQ(raw.w, c.w);
        EXPECT_EQ(raw.h, c.h);
        for (const auto &[point, colour] : c.pixels)
            EXPECT_EQ(raw.at(point.first, point.second), colour)
                << point.first << "," << point.second;
        // Each other format and encoding must carry the same RGB bytes as the plain reply, with
        // every alpha at 255.
        for (const char *form :
             {"&format=rgba", "&encoding=deflate-raw", "&format=rgba&encoding=deflate-raw"}) {
            const FrameReply other = frame(c.query + form);
            ASSERT_EQ(other.images.size(), 1u) << form;
            EXPECT_EQ(other.w, raw.w) << form;
            EXPECT_EQ(other.h, raw.h) << form;
            EXPECT_TRUE(other.images[0].rgb_bytes() == raw.images[0].pixels) << form;
            if (other.images[0].channels == 4) {
                for (size_t i = 3; i < other.images[0].pixels.size(); i += 4)
                    ASSERT_EQ(uint8_t(other.images[0].pixels[i]), 255) << form << " opaque";
            }
        }
    }

    // Both views in one reply, each as asked; the request's number comes back with them.
    httplib::Result result = post("/api/render?frame=1&" + std::string(kDefaults) +
                                  "&view=output,input&region=5,0,10,10&format=rgba&seq=17");
    ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
    const FrameReply both = frame_reply(result->body);
    ASSERT_EQ(both.images.size(), 2u);
    // The seq sent comes back unchanged so the page can match the reply to its request.
    EXPECT_EQ(both.parsed.at("seq"), 17);
    EXPECT_EQ(both.images[0].view, "output");
    EXPECT_EQ(both.images[1].view, "input");
    EXPECT_EQ(both.images[0].at(0, 0), kRed);
    EXPECT_EQ(both.images[1].at(0, 0), kGrey);
    EXPECT_EQ(both.images[0].at(1, 5), kGreen) << "frame 1's block starts at x = 6";
    // Frame 1's block starts at x = 6, so (5, 5) of the input is still grey.
    EXPECT_EQ(both.images[1].at(0, 5), kGrey);
}

// A double-click reaches the filter on the frame the user saw, whichever frame is on screen when
// it arrives; the values the page sends with it are set first, and the pick takes the background.
TEST_F(PreviewServerTest, PicksOnTheFrameTheUserClickedOn) {
    // Values the page sends with a pick: other widths, key colour 0,0,255, threshold 2000 and the
    // first check on.
    const std::string picked_values = "tracks=115,115,115,40,40,40,0,0,255,2000&checks=1,0";
    struct Case {
        int on_screen;
        int clicked;
        int x, y;
        std::string values; // sent with the pick; empty: none
        std::vector<int> tracks;
        std::vector<int> checks;
    } cases[] = {
        // (5, 6) is in frame 0's green block and left of frame 1's.
        {1, 0, 5, 6, "", {10, 200, 30, 30, 30, 30, 255, 0, 0, 20}, {0, 0}},
        {0, 1, 5, 6, "", {115, 115, 115, 30, 30, 30, 255, 0, 0, 20}, {0, 0}},
        // (15, 6) only in frame 1's.
        {0, 1, 15, 6, "", {10, 200, 30, 30, 30, 30, 255, 0, 0, 20}, {0, 0}},
        {1, 1, 15, 6, "", {10, 200, 30, 30, 30, 30, 255, 0, 0, 20}, {0, 0}},
        {1, 0, 15, 6, picked_values, {115, 115, 115, 40, 40, 40, 0, 0, 255, 2000}, {1, 0}},
        {0, 1, 15, 6, picked_values, {10, 200, 30, 40, 40, 40, 0, 0, 255, 2000}, {1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("on screen " + std::to_string(c.on_screen) + ", clicked on " +
                     std::to_string(c.clicked) + " at " + std::to_string(c.x) + "," +
                     std::to_string(c.y) + " " + c.values);
        // Only that a reply came back is checked here, not its status.
        ASSERT_TRUE(post("/api/render?frame=" + std::to_string(c.on_screen) + "&" + kDefaults));
        httplib::Result result =
            post("/api/pick?frame=" + std::to_string(c.clicked) + "&x=" + std::to_string(c.x) +
                 "&y=" + std::to_string(c.y) + (c.values.empty() ? "" : "&" + c.values));
        ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
        const FrameReply reply = frame_reply(result->body);
        EXPECT_EQ(session_.tracks(), c.tracks);
        EXPECT_EQ(session_.checks(), c.checks);
        EXPECT_EQ(reply.state().at("frame"), c.clicked) << "the picked frame is on screen";
        EXPECT_EQ(reply.state().at("pick").at("frame"), c.clicked) << reply.json;
        EXPECT_TRUE(traced(reply.state(), "frame:[" + std::to_string(c.clicked) + "]  x:" +
                                              std::to_string(c.x) + "  y:" + std::to_string(c.y)))
            << reply.json;
    }
}

// The command line beside the settings is built from the values the page shows, which may be
// newer than those keyed last; a run started with values uses them too.
TEST_F(PreviewServerTest, TheCommandLineAndARunFollowTheValuesGiven) {
    // What every command starts with: the program, "run" and the input as given to the preview.
    const std::string head = std::string(ORMELT_HOST_PATH) + " run " + input_pattern() + " ";
    struct Case {
        std::string query;
        std::string command; // after the program and the input
    } cases[] = {
        {"output=keyed.mkv&" + std::string(kDefaults), out_.path("keyed.mkv")},
        {"output=my%20clip.mkv&tracks=115,115,115,30,30,30,255,0,0,2000&checks=0,1",
         "'" + out_.path("my clip.mkv") + "' --track minimum-region=2000 --check invert-mask=on"},
        {"output=m_%25d.png&tracks=1,2,3,30,30,30,255,0,0,20&checks=1,0",
         out_.path("m_%d.png") + " --track red-key=1 --track green-key=2 --track blue-key=3 "
                                 "--check show-mask=on"},
    };
    for (const Case &c : cases) {
        httplib::Result result = client_->Get(("/api/command?" + c.query).c_str());
        ASSERT_TRUE(result && result->status == 200) << c.query;
        EXPECT_EQ(result->body, "{\"command\":\"" + head + c.command + "\"}");
    }
    // Asking for a command set no values in the session.
    EXPECT_EQ(session_.tracks(), (std::vector<int>{115, 115, 115, 30, 30, 30, 255, 0, 0, 20}))
        << "nothing was set";

    httplib::Result result =
        post("/api/export?output=mask_%25d.ppm&tracks=115,115,115,30,30,30,255,0,0,20&checks=1,0");
    ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
    ASSERT_EQ(wait_for_export(), ExportStatus::State::done) << exports_.status().message;
    int w = 0, h = 0;
    const std::vector<PIXEL> first = read_ppm(out_.path("mask_1.ppm"), w, h);
    // In the mask the keyed backdrop is black and the green block, at index 6 * kW + 6 for (6, 6),
    // is white.
    EXPECT_EQ(first[0], rgb(0, 0, 0)) << "the mask, as the values sent ask";
    EXPECT_EQ(first[size_t(6 * kW + 6)], rgb(255, 255, 255));
}

TEST_F(PreviewServerTest, RunsTheWholeInputOnlyIntoItsOwnFolder) {
    // Empty, climbing, absolute, a control byte and a folder name are all refused before any run
    // starts.
    for (const char *name :
         {"", "../out_%d.ppm", "/tmp/out_%d.ppm", "a/../../out_%d.ppm", "out\x01_%d.ppm", "sub/"}) {
        httplib::Result result = post("/api/export?output=" + url_encoded(name));
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, 400) << name << ": " << result->body;
    }
    // No refused name started an export.
    EXPECT_EQ(exports_.status().state, ExportStatus::State::idle);

    // The first check is set here; the export below sends no values, so it runs with the
    // session's.
    ASSERT_TRUE(post("/api/render?frame=0&tracks=115,115,115,30,30,30,255,0,0,20&checks=1,0"));
    httplib::Result result = post("/api/export?output=out_%25d.ppm");
    ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
    ASSERT_EQ(wait_for_export(), ExportStatus::State::done) << exports_.status().message;
    // Images are numbered from 1, though the inputs are numbered from 0.
    EXPECT_EQ(out_.files(), (std::vector<std::string>{"out_1.ppm", "out_2.ppm"}));
    const ExportStatus status = exports_.status();
    EXPECT_EQ(status.done, 2);
    EXPECT_NE(status.command.find(" run " + input_pattern() + " "), std::string::npos)
        << status.command;
    // The output comes right after the input, and the mask option ends the command.
    EXPECT_NE(status.command.find("/out_%d.ppm --check"), std::string::npos) << status.command;
    const std::string mask_on = "--check show-mask=on";
    EXPECT_EQ(status.command.rfind(mask_on), status.command.size() - mask_on.size())
        << status.command;
    int w = 0, h = 0;
    const std::vector<PIXEL> first = read_ppm(out_.path("out_1.ppm"), w, h);
    EXPECT_EQ(first[0], rgb(0, 0, 0)) << "the mask, as the page showed it";
    EXPECT_EQ(first[size_t(6 * kW + 6)], rgb(255, 255, 255));

    // The same name again is answered 409 with "exists", so the page can ask before replacing.
    result = post("/api/export?output=out_%25d.ppm");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 409);
    EXPECT_EQ(Json::parse(result->body).at("exists"), true) << result->body;

    // A run that fails says why.
    result = post("/api/export?output=missing/out.ppm");
    ASSERT_TRUE(result && result->status == 200);
    ASSERT_EQ(wait_for_export(), ExportStatus::State::failed);
    EXPECT_NE(exports_.status().message.find("no folder"), std::string::npos)
        << exports_.status().message;
}

// What a name leads to decides, links followed: a run starts only when every file it would write
// lies inside the folder and none is there yet (a dangling link counts as there); otherwise the
// page is refused (400) or asked (409), and nothing is written.
TEST_F(PreviewServerTest, RunsOnlyWhereTheNameLeadsInsideTheFolderAndAsksBeforeReplacing) {
    // A folder outside the output folder holding a file whose contents must survive.
    ScratchFolder outside;
    write_file(outside.path("kept.ppm"), "kept");
    const std::string away = outside.path("");
    struct Entry {
        std::string name;
        // Each entry becomes a file, a folder or a link, inside the case's own folder.
        std::string link; // empty: a file holding "kept"; "/": a folder
    };
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        std::string output;
        int status;
    } cases[] = {
        {"a linked folder outside", {{"away", away}}, "away/k_%d.ppm", 400},
        {"a link to a file outside", {{"k.ppm", away + "kept.ppm"}}, "k.ppm", 400},
        {"a dangling link outside", {{"k_1.ppm", away + "gone.ppm"}}, "k_%d.ppm", 400},
        {"a relative link up", {{"up", "../.."}}, "up/k_%d.ppm", 400},
        {"a chain of links", {{"a", "b"}, {"b", away}}, "a/k_%d.ppm", 400},
        {"a later image linked outside", {{"k_2.ppm", away + "kept.ppm"}}, "k_%d.ppm", 400},
        {"a dangling link inside", {{"k_1.ppm", "gone.ppm"}}, "k_%d.ppm", 409},
        {"a later image of the pattern", {{"k_2.ppm", ""}}, "k_%d.ppm", 409},
        {"an image past the run's two", {{"k_3.ppm", ""}}, "k_%d.ppm", 200},
        {"a linked folder inside", {{"sub", "/"}, {"in", "sub"}}, "in/k_%d.ppm", 200},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        // Each case gets its own folder c<i>/, so entries of one case cannot affect another.
        const std::string folder = "c" + std::to_string(i) + "/";
        std::filesystem::create_directory(out_.path(folder));
        for (const Entry &entry : c.entries) {
            const std::string path = out_.path(folder + entry.name);
            if (entry.link.empty())
                write_file(path, "kept");
            else if (entry.link == "/")
                std::filesystem::create_directory(path);
            else
                std::filesystem::create_symlink(entry.link, path);
        }
        httplib::Result result = post("/api/export?output=" + url_encoded(folder + c.output));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << result->body;
        if (result->status == 200) {
            EXPECT_EQ(wait_for_export(), ExportStatus::State::done) << exports_.status().message;
            const std::string command = exports_.status().command;
            // The command keeps the name as typed, link and all, not the resolved path.
            const std::string typed = "/" + folder + c.output;
            EXPECT_EQ(command.rfind(typed), command.size() - typed.size())
                << "the command names the file as typed: " << command;
        }
        // Files that were there before still hold "kept" whatever the status.
        for (const Entry &entry : c.entries) {
            if (entry.link.empty()) {
                EXPECT_TRUE(read_file(out_.path(folder + entry.name)) == "kept") << entry.name;
            }
        }
    }
    // Nothing but the case folders was written at the top of the output folder.
    EXPECT_EQ(out_.files(), (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5", "c6",
                                                      "c7", "c8", "c9"}));
    EXPECT_EQ(read_file(outside.path("kept.ppm")), "kept");
    // Nothing was written outside.
    EXPECT_EQ(outside.files(), std::vector<std::string>{"kept.ppm"});
    // The runs of cases 8 and 9 wrote their second images.
    EXPECT_TRUE(std::filesystem::exists(out_.path("c8/k_2.ppm")));
    EXPECT_TRUE(std::filesystem::exists(out_.path("c9/sub/k_2.ppm")));
}

// Values that differ from the defaults or not, a check box on and one off, the mask: each run from
// the page is what its command line says.
const std::vector<std::string> kRunValues = {
    "",
    "tracks=10,200,30,40,40,40,0,0,255,5&checks=0,0",
    "tracks=115,115,115,30,30,30,255,0,0,2000&checks=1,1",
};

TEST_F(PreviewServerTest, TheCommandLineShownDoesWhatTheRunFromThePageDid) {
    // Non-default widths and the first check on are keyed first, so the empty query's run uses the
    // session's values, not the defaults.
    ASSERT_TRUE(post("/api/render?frame=0&tracks=115,115,115,9,9,9,255,0,0,20&checks=1,0"));
    expect_the_line_shown_repeats_the_run(kRunValues);
}

// The module named as the user named it: relative to the folder the preview started in.
class NamedModulePreviewServerTest : public PreviewServerTest {
  protected:
    NamedModulePreviewServerTest() {
        // The module named relative to the current folder, as it must appear on the command line
        // shown.
        settings_.module = std::filesystem::relative(ORMELT_MODULE_PATH).string();
    }
};

TEST_F(NamedModulePreviewServerTest, TheCommandLineShownDoesWhatTheRunFromThePageDid) {
    expect_the_line_shown_repeats_the_run(kRunValues);
    // The command names the module as the user did, followed by a space.
    EXPECT_NE(exports_.status().command.find(" --module " + settings_.module + " "),
              std::string::npos)
        << exports_.status().command;
}

// A filter step that does nothing and reports success.
BOOL passing_proc(FILTER *, FILTER_PROC_INFO *) {
    return TRUE;
}

// A control whose name finds another on a command line (a name given twice, one that reads as an
// index) or none is named by its index: the run, and the line shown, set the controls the page
// showed, whatever the module calls them.
TEST(RunCommand, SetsTheControlsThePageShowedWhateverTheirNames) {
    // Names that collide: "level" twice, "2" that reads as an index, one with a quote, one with
    // "=".
    const char *const track_names[] = {"level", "2", "level", "it's", "x=y"};
    const int track_defaults[] = {0, 0, 0, 0, 7};
    // An empty check name and one that reads as a setting's value.
    const char *const check_names[] = {"", "on"};
    const int check_defaults[] = {0, 1};
    FILTER_DLL table{};
    table.name = "Names";
    table.func_proc = passing_proc;
    table.track_n = 5;
    table.track_name = track_names;
    table.track_default = track_defaults;
    table.check_n = 2;
    table.check_name = check_names;
    table.check_default = check_defaults;
    // The host is built straight from the table, with no module loaded.
    FilterHost filter(&table);

    PreviewSettings settings;
    // The input as the user gave it, with a space, and the full path used to run it.
    settings.input = "in put.mkv";
    settings.input_path = "/home/user/in put.mkv";
    settings.module_path = "/opt/ormelt/ormelt.auf";
    // The program run and the name shown for it on the line.
    settings.program = "/opt/ormelt/ormelt-host";
    settings.program_shown = "./ormelt-host";
    struct Case {
        PreviewValues values;
        std::string module; // as the user named it
        std::string shown;
    } cases[] = {
        {{{0, 0, 0, 0, 7}, {0, 1}}, "", "./ormelt-host run 'in put.mkv' out.mkv"},
        {{{1, 2, 3, 4, 5}, {1, 0}},
         "my module.auf",
         "./ormelt-host run 'in put.mkv' out.mkv --module 'my module.auf' --track level=1 "
         "--track 1=2 --track 2=3 --track 'it'\\''s=4' --track x=y=5 --check 0=on --check on=off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        settings.module = c.module;
        const RunCommand command =
            run_command(settings, filter, {c.values, "out.mkv", "/home/user/out.mkv"});
        EXPECT_EQ(command.shown, c.shown);
        // The run's own arguments always use the full paths and the loaded module, whatever the
        // line shows.
        const std::vector<std::string> head = {settings.program,    "run",
                                               settings.input_path, "/home/user/out.mkv",
                                               "--module",          settings.module_path};
        ASSERT_GE(command.arguments.size(), head.size() + 1);
        EXPECT_EQ(std::vector<std::string>(command.arguments.begin(),
                                           command.arguments.begin() + long(head.size())),
                  head);
        // The last argument is "--progress", so the settings lie between the head and it.
        EXPECT_EQ(command.arguments.back(), "--progress");
        // The settings as the run reads them, from the defaults.
        PreviewValues run = {{0, 0, 0, 0, 7}, {0, 1}};
        // Options come in pairs of option and key=value, read from the defaults as the run itself
        // would read them.
        for (size_t i = head.size(); i + 1 < command.arguments.size(); i += 2) {
            const std::string &option = command.arguments[i];
            const std::string &setting = command.arguments[i + 1];
            // Split at the last "=", so "x=y=5" gives key "x=y" and value 5.
            const size_t equals = setting.rfind('=');
            const std::string key = setting.substr(0, equals);
            const std::string value = setting.substr(equals + 1);
            if (option == "--track")
                run.tracks[size_t(filter.track_index(key))] = std::stoi(value);
            else if (option == "--check")
                run.checks[size_t(filter.check_index(key))] = value == "on";
            else
                ADD_FAILURE() << option;
        }
        EXPECT_EQ(run.tracks, c.values.tracks);
        EXPECT_EQ(run.checks, c.values.checks);
    }
}

TEST(PreviewCommand, RefusesWhatItCannotServeWithOneMessage) {
    ScratchFolder folder;
    // A whole 4 x 4 grey PPM.
    write_ppm(folder.path("in.ppm"), 4, 4, std::vector<PIXEL>(16, kGrey));
    // A PPM whose header promises 48 bytes of pixels but holds two.
    write_file(folder.path("cut.ppm"), "P6\n4 4\n255\nab");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char *message;
    } cases[] = {
        {{}, EXIT_USAGE, "preview wants one INPUT"},
        {{"gone.mkv"}, EXIT_FAILED, "input 'gone.mkv' not found"},
        {{"cut.ppm"}, EXIT_FAILED, "cannot read 'cut.ppm'"},
        {{"in.ppm", "--port", "70000"}, EXIT_USAGE, "is not a port"},
        {{"in.ppm", "--listen", "192.0.2.1"}, EXIT_FAILED, "cannot listen on 192.0.2.1"},
        {{"in.ppm", "--output-dir", "gone"}, EXIT_USAGE, "--output-dir 'gone' is not a folder"},
        {{"in.ppm", "--module", STAND_IN_NO_EXPORT_PATH}, EXIT_FAILED, "GetFilterTable"},
        {{"in.ppm", "--colour", "red"}, EXIT_USAGE, "unknown option '--colour'"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"preview"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Every case but the one with its own module gets the real one.
        if (c.args.size() < 2 || c.args[1] != "--module")
            args.insert(args.end(), {"--module", ORMELT_MODULE_PATH});
        const HostRun run = run_host(args, folder.path());
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Exactly one line: the only newline is the last byte.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        // Nothing reached standard output, so no address was printed for a refused preview.
        EXPECT_EQ(run.out, "") << "no address was printed";
    }
    // No case wrote into the folder.
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"cut.ppm", "in.ppm"}));
}

// Ctrl-C stops the server and asks a run from the page to stop; a second one does not wait for
// the frame the run has in hand, here a frame the filter takes a minute over.
TEST(PreviewCommand, ASecondCtrlCEndsARunFromThePageAndTheServer) {
    ScratchFolder folder;
    for (int k = 0; k < 2; ++k)
        write_ppm(folder.path("in_" + std::to_string(k) + ".ppm"), 4, 4,
                  std::vector<PIXEL>(16, kGrey));
    // A module of this test's own names every process of its run.
    ScratchFolder modules;
    // A copy under a path of this test's own, so its processes can be found and ended by that
    // name.
    const std::string module = modules.path("stand_in.auf");
    write_file(module, read_file(STAND_IN_MODULE_PATH));
    bool ended = false;
    const HostRun run = run_host_driven(
        {"preview", "in_%d.ppm", "--module", module}, folder.path(),
        // The preview shows frame 0 at once; its run takes a minute over frame 1.
        ChildSetup{
            {"STAND_IN_FRAME_DELAY_MS=60000", "STAND_IN_FRAME_DELAY_FROM_CALL=2"}, {}, -1, {}, {}},
        [&](pid_t preview) {
            int port = 0;
            // Waits up to 30 s for the address the preview prints, to learn its port.
            EXPECT_TRUE(within(30, [&] {
                return std::sscanf(read_file(host_output_path(folder.path())).c_str(),
                                   "http://127.0.0.1:%d/", &port) == 1;
            }));
            httplib::Client client("127.0.0.1", port);
            client.Post("/api/export?output=out_%25d.ppm", {{"X-Ormelt-Request", "1"}}, "",
                        "text/plain");
            httplib::Result started = client.Get("/api/export");
            EXPECT_TRUE(started && started->body.find("running") != std::string::npos);
            // Long enough for frame 0, the first call of the run's own; any time will do.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            // The first SIGINT stops the server and asks the run to stop; the second, 300 ms
            // later, must end it without waiting out the 60 s frame.
            kill(preview, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(preview, SIGINT);
            ended = within(10, [&] { return has_ended(preview); });
            // SIGKILL only if the preview did not end, so a failure leaves no process behind.
            if (!ended) kill(preview, SIGKILL);
        });
    EXPECT_TRUE(ended) << "the server ended";
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(within(10, [&] { return processes_naming(module).empty(); }))
        << "the run ended too";
    // Kills only what is still running, so a passing test does nothing here.
    kill_processes_naming(module); // only where the test has failed
    // Only the inputs remain; the cut-short run left no image.
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"in_0.ppm", "in_1.ppm"}));
}

TEST(ExportTarget, NamesStayInsideTheFolder) {
    ScratchFolder folder;
    // The folder with every link resolved, the form the real path is reported in.
    const std::string real = std::filesystem::canonical(folder.path()).string();
    const ExportTarget plain = export_target(folder.path(), "keyed.mkv", 3);
    EXPECT_EQ(plain.path, folder.path("keyed.mkv"));
    EXPECT_EQ(plain.real, real + "/keyed.mkv");
    // Nothing is there yet, so nothing is named as existing.
    EXPECT_EQ(plain.existing, "");
    EXPECT_EQ(export_target(folder.path(), "./a/keyed_%04d.png", 3).path,
              folder.path("./a/keyed_%04d.png"));
    EXPECT_EQ(export_target(folder.path(), "./a/keyed_%04d.png", 3).real,
              real + "/a/keyed_%04d.png");
    for (const char *name :
         {"", "/etc/passwd", "..", "../x", "a/../../x", "a/..", "a/.", "x\ny", "sub/", "x%d%d.png"})
        EXPECT_THROW(export_target(folder.path(), name, 3), HostError) << name;
    // A link to itself, which never resolves.
    std::filesystem::create_symlink("loop", folder.path("loop"));
    EXPECT_THROW(export_target(folder.path(), "loop/x.png", 3), HostError);
    // Named as too long, not as a file that is there already.
    for (const std::string &name : {std::string(256, 'k') + ".mkv", "a/" + std::string(300, 'k'),
                                    std::string(250, 'k') + "_%09d.png"}) {
        try {
            const ExportTarget target = export_target(folder.path(), name, 3);
            ADD_FAILURE() << "taken, existing '" << target.existing << "': " << name;
        } catch (const HostError &error) {
            EXPECT_NE(std::string(error.what()).find("too long"), std::string::npos)
                << error.what();
        }
    }
}

TEST(PreviewAddress, LoopbackIsKnownByTheAddressNotByHowItIsWritten) {
    // Any 127.x.y.z address, ::1 in any spelling, the IPv4-mapped form and "localhost" in any case
    // are loopback.
    for (const char *address : {"127.0.0.1", "127.0.0.2", "127.255.255.254", "::1",
                                "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1", "localhost", "LocalHost"})
        EXPECT_TRUE(is_loopback_address(address)) << address;
    for (const char *address :
         {"0.0.0.0", "::", "192.0.2.7", "128.0.0.1", "::ffff:10.0.0.1", "::2",
          "127.attacker.example", "127.0.0.1.attacker.example", "localhost.attacker.example", ""})
        EXPECT_FALSE(is_loopback_address(address)) << address;
}

// A page of another site can make a name of its own point at the server; the Host header then
// gives that name away.
TEST(PreviewAddress, HostHeadersAreTakenOnlyWhenTheyNameTheServer) {
    // Zeroed and filled to one short of its size, so the name always ends in a NUL.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    const std::string host_name = name;
    struct Case {
        const char *listen;
        int port;
        std::string host;
        bool taken;
    } cases[] = {
        {"127.0.0.1", 8080, "127.0.0.1:8080", true},
        {"127.0.0.1", 8080, "LocalHost:8080", true},
        {"127.0.0.1", 8080, "[::1]:8080", true},
        {"127.0.0.1", 8080, "127.0.0.1", false},
        {"127.0.0.1", 8080, "127.0.0.1:8081", false},
        {"127.0.0.1", 8080, "127.0.0.1:08080", false},
        {"127.0.0.1", 8080, "attacker.example:8080", false},
        {"127.0.0.1", 8080, "127.0.0.1.attacker.example:8080", false},
        {"127.0.0.1", 8080, "", false},
        {"127.0.0.1", 80, "127.0.0.1", true},
        {"127.0.0.1", 80, "localhost:80", true},
        {"127.0.0.1", 80, "attacker.example", false},
        {"127.0.0.2", 8080, "127.0.0.2:8080", true},
        {"127.0.0.2", 8080, "localhost:8080", true},
        {"::1", 8080, "[::1]:8080", true},
        {"::1", 8080, "[0:0:0:0:0:0:0:1]:8080", true},
        {"::1", 8080, "::1:8080", false},
        {"::1", 8080, "[::1:8080", false},
        {"::ffff:127.0.0.1", 8080, "[::ffff:7f00:1]:8080", true},
        {"::ffff:127.0.0.1", 8080, "127.0.0.1:8080", true},
        {"192.0.2.7", 8080, "192.0.2.7:8080", true},
        {"192.0.2.7", 8080, "localhost:8080", false},
        {"192.0.2.7", 8080, "rebound.attacker.example:8080", false},
        {"fd00::7", 8080, "[FD00:0::7]:8080", true},
        {"fd00::7", 8080, "[fd00::8]:8080", false},
        {"box.example", 8080, "BOX.example:8080", true},
        {"0.0.0.0", 8080, "127.0.0.1:8080", true},
        {"0.0.0.0", 8080, host_name + ":8080", true},
        {"0.0.0.0", 8080, "attacker.example:8080", false},
        {"::", 8080, "[::1]:8080", true},
        {"::", 8080, "attacker.example:8080", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host_names_server(c.host, served_names(c.listen), c.port), c.taken)
            << "listening on " << c.listen << " port " << c.port << ", Host " << c.host;
}

// Parts compressed apart and put together are one raw deflate stream of the whole.
TEST(ParallelDeflate, PartsMakeOneStreamOfTheWhole) {
    // 3 MiB: the first half in runs of 4000 equal bytes that compress well, the second half
    // pseudo-random bytes from an LCG that do not.
    std::vector<uint8_t> data(size_t(3) << 20);
    uint32_t noise = 1;
    for (size_t i = 0; i < data.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        data[i] = i < data.size() / 2 ? uint8_t(i / 4000) : uint8_t(noise >> 24);
    }
    struct Case {
        size_t size;
        int parts;
    } cases[] = {{0, 1},
                 {1, 4},
                 {1000, 4},
                 {data.size(), 1},
                 {data.size(), 2},
                 {data.size(), 3},
                 {data.size() - 7, 4},
                 {data.size(), 0}};
    for (const Case &c : cases) {
        // The stream is appended after bytes already there, which must stay untouched.
        std::string out = "head";
        append_deflate_raw(data.data(), c.size, c.parts, out);
        ASSERT_EQ(out.rfind("head", 0), 0u);
        const std::string whole = inflated_raw(out.substr(4), c.size);
        EXPECT_TRUE(whole == std::string(data.begin(), data.begin() + long(c.size)))
            << c.size << " bytes in " << c.parts << " parts";
    }
    // The count of parts the machine uses is between 1 and 4.
    EXPECT_GE(deflate_parts(), 1);
    EXPECT_LE(deflate_parts(), 4);
}

// The page shows the frame in its displayed shape: the state says how wide a pixel is.
TEST(PreviewSession, TellsThePixelShapeOfTheInput) {
    ScratchFolder folder;
    write_ppm(folder.path("square.ppm"), 4, 2, std::vector<PIXEL>(8, kGrey));
    const std::vector<std::string> lavfi = {
        "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "2", "-c:v", "ffv1"};
    const struct {
        const char *name;
        const char *filter; // empty: a PPM image
        const char *aspect;
    } inputs[] = {
        {"square.ppm", "", "[1,1]"},
        {"wide.mkv", "setsar=2/1", "[2,1]"},
        {"narrow.mkv", "setsar=8/9", "[8,9]"},
    };
    LoadedModule module(ORMELT_MODULE_PATH);
    FilterHost host(filter_table_of(module));
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.name);
        // PPM inputs are written already; only the clips are made with ffmpeg.
        if (*input.filter) {
            std::vector<std::string> args = lavfi;
            args.insert(args.end(), {"-vf", input.filter, input.name});
            run_tool("ffmpeg", args, folder.path());
        }
        FrameSource source(folder.path(input.name));
        PreviewSession session(host, source, input.name);
        // The pixel shape is read only after a frame is keyed.
        session.render(0, session.tracks(), session.checks());
        EXPECT_EQ(Json::parse(session.state_json()).at("pixel_aspect"), Json::parse(input.aspect))
            << session.state_json();
    }
}

} // namespace
