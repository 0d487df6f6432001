#include "host/preview/preview_http.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// cpp-httplib 0.11 hands each accepted connection to a fixed pool of max(8, cores - 1) threads,
// and a thread stays with its connection while the client sends its request, however slowly, and
// while it sends nothing between requests. A few dozen clients that send a request line and then
// nothing take every thread, and the page's requests wait in the queue behind them. So here,
// through the library's own hooks (its task queue, and the virtual that serves one connection):
// - A connection waits for the head of each request in a RequestGathering, on one thread for all,
//   within the keep-alive timeout for its first byte and the request time limit for its whole;
//   only a whole head takes a worker. Slow or silent clients hold no worker, then, and so many
//   wait at once at most, those that waited longest giving way to those that come.
// - Workers start as whole heads come, up to kMostWorkers, so the few requests a browser sends
//   at once find a thread beside a few dozen slow runs or frames. The cap keeps a flood of
//   requests from starting threads without end; past it they wait in the queue.
// - The rest of a request (its body) must still arrive within its time limit.
// The rest (parsing, routing, replies) is the library's own, through Server::process_request.

namespace {

constexpr size_t kMostWorkers = 64;

// Starts a worker for a job when none is free, up to `most`; workers stay for the next jobs.
class GrowingPool : public httplib::TaskQueue {
  public:
    explicit GrowingPool(size_t most) : most_(most) {}

    void enqueue(std::function<void()> job) override {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && workers_.size() < most_)
            workers_.emplace_back([this] { work(); });
        else
            ready_.notify_one();
    }

    void shutdown() override {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            workers.swap(workers_);
        }
        ready_.notify_all();
        for (std::thread &worker : workers)
            worker.join();
    }

  private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const size_t most_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return int(std::max<long long>(0, left.count()));
}

// One connection, read through a buffer, with a deadline for the request being read.
class ConnectionStream : public httplib::Stream {
  public:
    // `bytes` have been read already; the request they begin must be read by `deadline`.
    ConnectionStream(socket_t sock, std::string bytes, Clock::time_point deadline,
                     std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout),
          deadline_(deadline), taken_(std::move(bytes)) {}

    // What was read and not yet used: the start of the next request.
    std::string unread() const {
        return begin_ < taken_.size() ? taken_.substr(begin_)
                                      : std::string(buffer_.data() + begin_, end_ - begin_);
    }

    // True when a read waited in vain: for the next byte, or past the request's deadline.
    bool timed_out() const {
        return timed_out_;
    }

    bool is_readable() const override {
        return begin_ < taken_.size() || begin_ < end_ || ready(POLLIN, read_wait());
    }
    bool is_writable() const override {
        return ready(POLLOUT, int(write_timeout_.count()));
    }
    ssize_t read(char *ptr, size_t size) override {
        if (begin_ < taken_.size()) {
            const size_t n = std::min(size, taken_.size() - begin_);
            std::memcpy(ptr, taken_.data() + begin_, n);
            begin_ += n;
            if (begin_ == taken_.size()) {
                taken_.clear();
                begin_ = end_ = 0;
            }
            return ssize_t(n);
        }
        if (begin_ == end_) {
            if (!ready(POLLIN, read_wait())) {
                timed_out_ = true;
                return -1;
            }
            ssize_t n;
            do
                n = recv(sock_, buffer_.data(), buffer_.size(), 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            begin_ = 0;
            end_ = size_t(n);
        }
        const size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        return ssize_t(n);
    }
    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do
            n = send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        address(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        address(getsockname, ip, port);
    }
    socket_t socket() const override {
        return sock_;
    }

  private:
    // How long a read may wait: the read timeout, and no later than the request's deadline.
    int read_wait() const {
        return std::min(int(read_timeout_.count()), milliseconds_until(deadline_));
    }
    bool ready(short events, int milliseconds) const {
        pollfd entry{sock_, events, 0};
        int n;
        do
            n = poll(&entry, 1, milliseconds);
        while (n < 0 && errno == EINTR);
        return n > 0;
    }
    void address(int (*get)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        std::array<char, NI_MAXHOST> host{};
        std::array<char, NI_MAXSERV> service{};
        if (get(sock_, reinterpret_cast<sockaddr *>(&storage), &length) != 0 ||
            getnameinfo(reinterpret_cast<sockaddr *>(&storage), length, host.data(), host.size(),
                        service.data(), service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return;
        ip = host.data();
        port = std::atoi(service.data());
    }

    socket_t sock_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    Clock::time_point deadline_;
    std::string taken_; // read by the gathering; used before buffer_
    bool timed_out_ = false;
    std::array<char, 4096> buffer_{};
    size_t begin_ = 0;
    size_t end_ = 0;
};

} // namespace

// What the library takes for its task queue: the gathering and the workers. The library's only
// tasks are the connections it accepts, to process_and_close_socket(), which hands them to the
// gathering and returns: they are run where they are given.
class PreviewHttpServer::Serving : public httplib::TaskQueue {
  public:
    Serving(PreviewHttpServer &server, const RequestGathering::Limits &limits)
        : workers_(kMostWorkers), gathering_(limits, [this, &server](Connection connection) {
              workers_.enqueue([this, &server, connection = std::move(connection)]() mutable {
                  server.serve(std::move(connection), gathering_);
              });
          }) {}

    RequestGathering &gathering() {
        return gathering_;
    }

    void enqueue(std::function<void()> task) override {
        task();
    }
    // Requests being served are finished; connections waiting, and those the workers hand back,
    // are closed.
    void shutdown() override {
        gathering_.stop();
        workers_.shutdown();
    }

  private:
    using Connection = RequestGathering::Connection;
    GrowingPool workers_;
    RequestGathering gathering_;
};

PreviewHttpServer::PreviewHttpServer() {
    new_task_queue = [this] {
        RequestGathering::Limits limits;
        limits.idle = std::chrono::seconds(keep_alive_timeout_sec_);
        auto *serving = new Serving(*this, limits);
        serving_ = serving;
        return serving;
    };
}

int PreviewHttpServer::bind_to(const std::string &host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : bind_to_port(host, port) ? port : -1;
    if (bound > 0) ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

bool PreviewHttpServer::process_and_close_socket(socket_t sock) {
    RequestGathering::Connection connection;
    connection.sock = sock;
    connection.requests_left = keep_alive_max_count_;
    connection.time_limit = std::chrono::milliseconds(request_time_limit_ms_.load());
    serving_.load()->gathering().wait(std::move(connection));
    return true;
}

void PreviewHttpServer::serve(RequestGathering::Connection connection,
                              RequestGathering &gathering) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    ConnectionStream stream(connection.sock, std::move(connection.bytes),
                            connection.first_byte + connection.time_limit,
                            seconds(read_timeout_sec_) + milliseconds(read_timeout_usec_ / 1000),
                            seconds(write_timeout_sec_) + milliseconds(write_timeout_usec_ / 1000));
    bool closed = false;
    const bool last = connection.requests_left <= 1;
    const bool served = process_request(stream, last, closed, nullptr);
    if (!served || closed || last || stream.timed_out()) {
        shutdown(connection.sock, SHUT_RDWR);
        close(connection.sock);
        return;
    }
    connection.bytes = stream.unread();
    connection.first_byte = Clock::now();
    --connection.requests_left;
    gathering.wait(std::move(connection));
}
