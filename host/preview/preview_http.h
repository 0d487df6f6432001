// The preview's HTTP server: cpp-httplib's, with connections served so that slow clients cannot
// take every worker from the page.
#ifndef ORMELT_HOST_PREVIEW_PREVIEW_HTTP_H
#define ORMELT_HOST_PREVIEW_PREVIEW_HTTP_H

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>

#include "host/preview/request_gathering.h"

class PreviewHttpServer : public httplib::Server {
  public:
    PreviewHttpServer();

    // Binds to `port` on `host`, any free port for 0; returns the port, or -1. Connections not
    // yet taken up may queue by the system's most rather than the library's 5, so that a burst
    // of them does not turn the page's away to try again a second later.
    int bind_to(const std::string &host, int port);

    // How long a client may take to send a request, from its first byte to its last; one that
    // takes longer is cut off. Three seconds unless set; read as the server starts listening.
    void set_request_time_limit(std::chrono::milliseconds limit) {
        request_time_limit_ms_ = limit.count();
    }

  private:
    class Serving;

    bool process_and_close_socket(socket_t sock) override;
    // Serves the request whose head `connection` holds, then hands the connection back to wait
    // for the next one, or closes it.
    void serve(RequestGathering::Connection connection, RequestGathering &gathering);

    std::atomic<long long> request_time_limit_ms_{3000};
    // The listening server's, while it listens.
    std::atomic<Serving *> serving_{nullptr};
};

#endif
