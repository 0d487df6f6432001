// Connections waiting for the head of their next request (its line and headers), all of them on
// one thread: a connection is handed to a worker only once its head has arrived whole, so clients
// that send slowly, or send nothing, hold no worker of the server. Each waits within a deadline,
// and only so many wait at once. Used by PreviewHttpServer; POSIX sockets.
#ifndef ORMELT_HOST_PREVIEW_REQUEST_GATHERING_H
#define ORMELT_HOST_PREVIEW_REQUEST_GATHERING_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RequestGathering {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // For the first byte of a request.
        std::chrono::milliseconds idle{5000};
        // A head larger than this is refused.
        size_t most_head_bytes = size_t(64) << 10;
        // Connections waiting at once; beyond it, the one that has waited longest is closed.
        size_t most_waiting = 256;
    };

    // A connection, owned by whoever holds it: closed by the gathering or by the one it is
    // handed to.
    struct Connection {
        int sock = -1;
        std::string bytes;            // read from the socket and not yet used
        Clock::time_point first_byte; // of the request `bytes` begins, once it has arrived
        size_t requests_left = 1;     // that it may still send, itself among them
        // For the whole of a request, from its first byte.
        std::chrono::milliseconds time_limit{3000};
    };

    // `ready` is called on the gathering's thread with each connection whose `bytes` begin with
    // a whole head; it should hand the connection on and return at once.
    RequestGathering(const Limits &limits, std::function<void(Connection)> ready);
    // Stops, closing every connection still waiting.
    ~RequestGathering();
    RequestGathering(const RequestGathering &) = delete;
    RequestGathering &operator=(const RequestGathering &) = delete;

    // Waits for `connection`'s next head (which `bytes` may hold already); closes it when the
    // gathering has stopped.
    void wait(Connection connection);
    // Closes every connection waiting, and those that come later; returns once the gathering's
    // thread has ended, after which `ready` is not called again.
    void stop();

  private:
    struct Waiting {
        Connection connection;
        Clock::time_point since;    // when it began to wait
        Clock::time_point deadline; // for its first byte, then for its whole head
    };

    void gather();
    // Reads what has arrived; false when the connection is to be closed.
    bool read_some(Waiting &waiting, Clock::time_point now) const;
    bool head_is_whole(const Waiting &waiting) const;

    const Limits limits_;
    const std::function<void(Connection)> ready_;
    int wake_ = -1; // an eventfd that ends the gathering thread's wait
    std::mutex mutex_;
    std::vector<Connection> arriving_; // under mutex_
    bool stopping_ = false;            // under mutex_
    std::vector<Waiting> waiting_;     // the gathering thread's own, oldest first
    std::thread thread_;
};

#endif
