// The preview's server in-process, spoken to over loopback as the page speaks to it: what it
// refuses, what it keys, where it may write; and the parts it is made of.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "host/export_job.h"
#include "host/export_target.h"
#include "host/filter_host.h"
#include "host/filter_table_lookup.h"
#include "host/frame_source.h"
#include "host/host_error.h"
#include "host/module_loader.h"
#include "host/preview_http.h"
#include "host/preview_server.h"
#include "host/preview_session.h"
#include "tests/support/host_process.h"
#include "tests/support/pixel_frames.h"

namespace {

constexpr int kW = 40;
constexpr int kH = 30;
const PIXEL kGrey = rgb(115, 115, 115); // the default background colour
const PIXEL kGreen = rgb(10, 200, 30);
const PIXEL kRed = rgb(255, 0, 0);
const char *const kDefaults = "tracks=115,115,115,30,30,30,255,0,0,20&checks=0,0";

// Frame k: grey, with a 10 x 10 green block at (5 + k, 5).
std::vector<PIXEL> fixture_frame(int k) {
    std::vector<PIXEL> pixels(size_t(kW * kH), kGrey);
    for (int y = 5; y < 15; ++y)
        for (int x = 5 + k; x < 15 + k; ++x)
            pixels[size_t(y * kW + x)] = kGreen;
    return pixels;
}

std::string url_encoded(const std::string &text) {
    std::string out;
    for (const char c : text) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", unsigned(uint8_t(c)));
        out += escaped;
    }
    return out;
}

// A connection to 127.0.0.1:`port` that has sent the start of a request and nothing more.
int start_request(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(send(fd, "GET / HTTP/1.1\r\nX-Slow: ", 24, MSG_NOSIGNAL), 24);
    return fd;
}

// Sends one more byte of the request on each connection every half second, until stopped.
class Drip {
  public:
    explicit Drip(std::vector<int> connections)
        : connections_(std::move(connections)), thread_([this] {
              for (int tick = 0; !stop_; ++tick) {
                  if (tick % 10 == 0)
                      for (const int fd : connections_)
                          send(fd, "x", 1, MSG_NOSIGNAL);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~Drip() {
        stop_ = true;
        thread_.join();
        for (const int fd : connections_)
            close(fd);
    }

  private:
    std::vector<int> connections_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A reply that carries the state and a frame: JSON length (4 bytes, little-endian), JSON, RGB.
struct FrameReply {
    std::string json;
    int w = 0;
    int h = 0;
    std::string pixels;
    PIXEL at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        return rgb(uint8_t(pixels[i]), uint8_t(pixels[i + 1]), uint8_t(pixels[i + 2]));
    }
};

int json_int(const std::string &json, const std::string &key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + key.size() + 3);
}

FrameReply frame_reply(const std::string &body) {
    FrameReply reply;
    if (body.size() < 4) return reply;
    size_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= size_t(uint8_t(body[size_t(i)])) << (8 * i);
    reply.json = body.substr(4, length);
    const std::string image = reply.json.substr(reply.json.rfind("\"image\":"));
    reply.w = json_int(image, "w");
    reply.h = json_int(image, "h");
    reply.pixels = body.substr(4 + length);
    EXPECT_EQ(reply.pixels.size(), size_t(reply.w) * size_t(reply.h) * 3);
    return reply;
}

class PreviewServerTest : public testing::Test {
  protected:
    explicit PreviewServerTest(std::string listen = "127.0.0.1")
        : listen_(std::move(listen)), module_(ORMELT_MODULE_PATH), host_(filter_table_of(module_)),
          source_(input_pattern()), session_(host_, source_, input_pattern()) {}

    std::string input_pattern() {
        if (!written_) {
            for (int k = 0; k < 2; ++k)
                write_ppm(inputs_.path("in_" + std::to_string(k) + ".ppm"), kW, kH,
                          fixture_frame(k));
            written_ = true;
        }
        return inputs_.path("in_%d.ppm");
    }

    void SetUp() override {
        session_.render(0, session_.tracks(), session_.checks());
        settings_.input = settings_.input_path = input_pattern();
        settings_.module_path = ORMELT_MODULE_PATH;
        settings_.output_folder = out_.path();
        settings_.program = settings_.program_shown = ORMELT_HOST_PATH;
        settings_.listen = listen_;
        if (!is_loopback_address(listen_)) settings_.token = access_token();
        settings_.port = server_.bind_to(settings_.listen, 0);
        ASSERT_GT(settings_.port, 0);
        add_preview_routes(server_, session_, exports_, settings_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", settings_.port);
    }
    void TearDown() override {
        server_.stop();
        thread_.join();
    }

    httplib::Result post(const std::string &path) {
        return client_->Post(path.c_str(), {{"X-Ormelt-Request", "1"}}, "", "text/plain");
    }
    std::string state() {
        httplib::Result result = client_->Get("/api/state");
        EXPECT_TRUE(result && result->status == 200);
        return result ? result->body : std::string();
    }
    FrameReply frame(const std::string &query = "view=output") {
        httplib::Result result = client_->Get(("/api/frame?" + query).c_str());
        EXPECT_TRUE(result && result->status == 200);
        return frame_reply(result ? result->body : std::string());
    }
    ExportStatus::State wait_for_export() {
        for (int i = 0; i < 600 && exports_.status().state == ExportStatus::State::running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return exports_.status().state;
    }

    std::string listen_;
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
    };
    for (const Case &c : cases) {
        httplib::Headers headers;
        if (!c.host.empty()) headers.emplace("Host", c.host);
        if (c.marked) headers.emplace("X-Ormelt-Request", "1");
        httplib::Result result = std::string(c.method) == "GET"
                                     ? client_->Get(c.path.c_str(), headers)
                                     : client_->Post(c.path.c_str(), headers, "", "text/plain");
        ASSERT_TRUE(result) << c.method << " " << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path << " Host " << c.host;
        if (c.status != 200) {
            EXPECT_NE(result->body.find("\"error\""), std::string::npos);
        }
    }
    EXPECT_TRUE(out_.files().empty()) << "nothing was written";
    EXPECT_NE(state().find("\"revision\":1,"), std::string::npos) << "nothing was keyed";
}

// Listening on every address, reached through loopback.
class PublicPreviewServerTest : public PreviewServerTest {
  protected:
    PublicPreviewServerTest() : PreviewServerTest("0.0.0.0") {}
};

TEST_F(PublicPreviewServerTest, AnswersOnlyRequestsThatCarryTheToken) {
    const std::string token = settings_.token;
    ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    ASSERT_GE(token.size(), 32u) << "128 bits";
    EXPECT_NE(access_token(), token);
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
        if (result->status == 403) {
            EXPECT_EQ(result->body.rfind("{\"error\":\"", 0), 0u) << result->body;
        }
    }
    EXPECT_TRUE(out_.files().empty()) << "nothing was written";
    client_->set_default_headers({{"X-Ormelt-Token", token}});
    EXPECT_NE(state().find("\"frame\":1"), std::string::npos) << "only the last render keyed";
}

TEST_F(PreviewServerTest, MalformedCallsGetAnErrorChangeNothingAndTheServerGoesOn) {
    const std::string before = state();
    const std::string defaults = kDefaults;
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
        "/api/export",
    };
    for (const std::string &call : calls) {
        httplib::Result result = post(call);
        ASSERT_TRUE(result) << call;
        EXPECT_EQ(result->status, 400) << call;
        EXPECT_EQ(result->body.rfind("{\"error\":\"", 0), 0u) << call << ": " << result->body;
    }
    for (const char *query : {"view=sideways", "fit_w=-1", "fit_h=big"}) {
        httplib::Result bad = client_->Get((std::string("/api/frame?") + query).c_str());
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->status, 400) << query;
    }
    EXPECT_EQ(state(), before);
}

TEST_F(PreviewServerTest, ChangesKeyTheFrameAgainAndAPickSetsTheBackground) {
    EXPECT_EQ(frame().at(0, 0), kRed) << "the grey backdrop is keyed at the defaults";
    EXPECT_EQ(frame().at(6, 6), kGreen);

    // A threshold above the backdrop's 1100 pixels leaves it alone.
    httplib::Result result =
        post("/api/render?frame=1&tracks=115,115,115,30,30,30,255,0,0,2000&checks=0,0");
    ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
    FrameReply reply = frame_reply(result->body);
    EXPECT_EQ(json_int(reply.json, "frame"), 1);
    EXPECT_NE(reply.json.find("\"value\":2000"), std::string::npos);
    EXPECT_NE(reply.json.find("\"trace\":[\"000, 000 => 1100\",\"閾値内\"]"), std::string::npos)
        << reply.json;
    EXPECT_EQ(reply.at(0, 0), kGrey);
    EXPECT_EQ(reply.at(6, 6), kGreen);

    result = post("/api/render?frame=1&" + std::string(kDefaults));
    ASSERT_TRUE(result && result->status == 200);
    result = post("/api/pick?x=14&y=5");
    ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
    reply = frame_reply(result->body);
    EXPECT_EQ(session_.tracks(), (std::vector<int>{10, 200, 30, 30, 30, 30, 255, 0, 0, 20}));
    EXPECT_NE(reply.json.find("\"pick\":{\"x\":14,\"y\":5,\"taken\":true,\"window_updated\":true}"),
              std::string::npos)
        << reply.json;
    EXPECT_NE(reply.json.find("\"trace\":[\"frame:[1]  x:14  y:5  => (10, 200, 30)  0x"),
              std::string::npos)
        << reply.json;
    EXPECT_EQ(reply.at(14, 5), kRed) << "the green block is keyed with the picked colour";
    EXPECT_EQ(reply.at(0, 0), kGrey);
    EXPECT_EQ(frame("view=input").at(14, 5), kGreen);
}

// Clients that take their time over a request, as many as a busy browser opens and more, leave
// the page its answers: the bound only tells a stalled server from a slow machine.
TEST_F(PreviewServerTest, SlowClientsLeaveThePageItsAnswers) {
    std::vector<int> connections;
    for (int i = 0; i < 16; ++i)
        connections.push_back(start_request(settings_.port));
    const Drip drip(connections);
    httplib::Client page("127.0.0.1", settings_.port);
    page.set_connection_timeout(std::chrono::seconds(5));
    page.set_read_timeout(std::chrono::seconds(5));
    for (const char *path : {"/", "/api/state"}) {
        httplib::Result result = page.Get(path);
        ASSERT_TRUE(result) << path << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200) << path;
    }
    httplib::Result result = page.Post("/api/render?frame=1&" + std::string(kDefaults),
                                       {{"X-Ormelt-Request", "1"}}, "", "text/plain");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(json_int(frame_reply(result->body).json, "frame"), 1);
}

TEST_F(PreviewServerTest, AClientThatTakesTooLongOverItsRequestIsCutOff) {
    server_.set_request_time_limit(std::chrono::milliseconds(500));
    const int connection = start_request(settings_.port);
    const timeval patience{10, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const Drip drip({connection});
    char reply[256];
    ssize_t n;
    while ((n = recv(connection, reply, sizeof reply, 0)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the server closed the connection";
}

TEST_F(PreviewServerTest, FramesAreSentNoLargerThanTheBoxThePageShowsThemIn) {
    const FrameReply full = frame();
    EXPECT_EQ(full.w, kW);
    EXPECT_EQ(full.h, kH);
    EXPECT_EQ(json_int(full.json, "width"), kW);
    const FrameReply fitted = frame("view=output&fit_w=20&fit_h=100");
    EXPECT_EQ(fitted.w, 20);
    EXPECT_EQ(fitted.h, 15);
    EXPECT_EQ(json_int(fitted.json, "width"), kW) << "the state still gives the frame's own size";
    EXPECT_EQ(fitted.at(0, 0), kRed);
    EXPECT_EQ(fitted.at(5, 5), kGreen);
}

TEST_F(PreviewServerTest, RunsTheWholeInputOnlyIntoItsOwnFolder) {
    for (const char *name :
         {"", "../out_%d.ppm", "/tmp/out_%d.ppm", "a/../../out_%d.ppm", "out\x01_%d.ppm", "sub/"}) {
        httplib::Result result = post("/api/export?output=" + url_encoded(name));
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, 400) << name << ": " << result->body;
    }
    EXPECT_EQ(exports_.status().state, ExportStatus::State::idle);

    ASSERT_TRUE(post("/api/render?frame=0&tracks=115,115,115,30,30,30,255,0,0,20&checks=1,0"));
    httplib::Result result = post("/api/export?output=out_%25d.ppm");
    ASSERT_TRUE(result && result->status == 200) << (result ? result->body : "");
    ASSERT_EQ(wait_for_export(), ExportStatus::State::done) << exports_.status().message;
    EXPECT_EQ(out_.files(), (std::vector<std::string>{"out_1.ppm", "out_2.ppm"}));
    const ExportStatus status = exports_.status();
    EXPECT_EQ(status.done, 2);
    EXPECT_NE(status.command.find(" run " + input_pattern() + " "), std::string::npos)
        << status.command;
    EXPECT_NE(status.command.find("/out_%d.ppm --check"), std::string::npos) << status.command;
    const std::string mask_on = "--check 2値表示=on";
    EXPECT_EQ(status.command.rfind(mask_on), status.command.size() - mask_on.size())
        << status.command;
    int w = 0, h = 0;
    const std::vector<PIXEL> first = read_ppm(out_.path("out_1.ppm"), w, h);
    EXPECT_EQ(first[0], rgb(0, 0, 0)) << "the mask, as the page showed it";
    EXPECT_EQ(first[size_t(6 * kW + 6)], rgb(255, 255, 255));

    result = post("/api/export?output=out_%25d.ppm");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 409);
    EXPECT_NE(result->body.find("\"exists\":true"), std::string::npos);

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
    ScratchFolder outside;
    write_file(outside.path("kept.ppm"), "kept");
    const std::string away = outside.path("");
    struct Entry {
        std::string name;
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
            const std::string typed = "/" + folder + c.output;
            EXPECT_EQ(command.rfind(typed), command.size() - typed.size())
                << "the command names the file as typed: " << command;
        }
        for (const Entry &entry : c.entries) {
            if (entry.link.empty()) {
                EXPECT_TRUE(read_file(out_.path(folder + entry.name)) == "kept") << entry.name;
            }
        }
    }
    EXPECT_EQ(out_.files(), (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5", "c6",
                                                      "c7", "c8", "c9"}));
    EXPECT_EQ(read_file(outside.path("kept.ppm")), "kept");
    EXPECT_EQ(outside.files(), std::vector<std::string>{"kept.ppm"});
    EXPECT_TRUE(std::filesystem::exists(out_.path("c8/k_2.ppm")));
    EXPECT_TRUE(std::filesystem::exists(out_.path("c9/sub/k_2.ppm")));
}

TEST(PreviewCommand, RefusesWhatItCannotServeWithOneMessage) {
    ScratchFolder folder;
    write_ppm(folder.path("in.ppm"), 4, 4, std::vector<PIXEL>(16, kGrey));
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
        if (c.args.size() < 2 || c.args[1] != "--module")
            args.insert(args.end(), {"--module", ORMELT_MODULE_PATH});
        const HostRun run = run_host(args, folder.path());
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(run.out, "") << "no address was printed";
    }
    EXPECT_EQ(folder.files(), (std::vector<std::string>{"cut.ppm", "in.ppm"}));
}

TEST(ExportTarget, NamesStayInsideTheFolder) {
    ScratchFolder folder;
    const std::string real = std::filesystem::canonical(folder.path()).string();
    const ExportTarget plain = export_target(folder.path(), "keyed.mkv", 3);
    EXPECT_EQ(plain.path, folder.path("keyed.mkv"));
    EXPECT_EQ(plain.real, real + "/keyed.mkv");
    EXPECT_EQ(plain.existing, "");
    EXPECT_EQ(export_target(folder.path(), "./a/keyed_%04d.png", 3).path,
              folder.path("./a/keyed_%04d.png"));
    EXPECT_EQ(export_target(folder.path(), "./a/keyed_%04d.png", 3).real,
              real + "/a/keyed_%04d.png");
    for (const char *name :
         {"", "/etc/passwd", "..", "../x", "a/../../x", "a/..", "a/.", "x\ny", "sub/"})
        EXPECT_THROW(export_target(folder.path(), name, 3), HostError) << name;
    std::filesystem::create_symlink("loop", folder.path("loop"));
    EXPECT_THROW(export_target(folder.path(), "loop/x.png", 3), HostError);
}

TEST(PreviewAddress, LoopbackIsKnownByTheAddressNotByHowItIsWritten) {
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

} // namespace
