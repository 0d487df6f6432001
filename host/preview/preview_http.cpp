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
// and a thread stays with its connection while the client sends its request, however slowly: a
// read waits up to the read timeout (5 s) for the next byte, with no bound on the whole. A handful
// of clients sending a byte a second take every thread, and the page's requests wait in the queue
// for as long as they keep it up. Two changes mend that, both through the library's own hooks
// (its task queue, and the virtual that serves one connection):
// - Threads start as connections come, up to kMostWorkers, so the few connections a browser
//   opens find a thread beside a few dozen slow ones. The cap keeps a flood of connections from
//   starting threads without end; past it they wait in the queue as before.
// - A request must arrive whole within the request time limit from its first byte, and a
//   connection that sends nothing waits for its first byte no longer than the keep-alive
//   timeout (5 s); so a thread is held by a slow client for a bounded time only, and even more
//   slow clients than threads only delay the page, never stall it for good.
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
    ConnectionStream(socket_t sock, std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout)
        : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    // Waits up to `timeout` for the next request to start, or until `stop` says so. True when it
    // has; the request then has `time_limit` to arrive whole.
    bool next_request(std::chrono::milliseconds timeout, std::chrono::milliseconds time_limit,
                      const std::function<bool()> &stop) {
        const Clock::time_point end = Clock::now() + timeout;
        while (begin_ == end_ && !stop()) {
            const int wait = std::min(100, milliseconds_until(end));
            if (ready(POLLIN, wait)) break;
            if (wait < 100) return false;
        }
        if (begin_ == end_ && stop()) return false;
        deadline_ = Clock::now() + time_limit;
        return true;
    }
    // True when a read waited in vain: for the next byte, or past the request's deadline.
    bool timed_out() const {
        return timed_out_;
    }

    bool is_readable() const override {
        return begin_ < end_ || ready(POLLIN, read_wait());
    }
    bool is_writable() const override {
        return ready(POLLOUT, int(write_timeout_.count()));
    }
    ssize_t read(char *ptr, size_t size) override {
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
    Clock::time_point deadline_ = Clock::now();
    bool timed_out_ = false;
    std::array<char, 4096> buffer_{};
    size_t begin_ = 0;
    size_t end_ = 0;
};

} // namespace

PreviewHttpServer::PreviewHttpServer() {
    new_task_queue = [] { return new GrowingPool(kMostWorkers); };
}

int PreviewHttpServer::bind_to(const std::string &host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : bind_to_port(host, port) ? port : -1;
    if (bound > 0) ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

bool PreviewHttpServer::process_and_close_socket(socket_t sock) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    ConnectionStream stream(sock,
                            seconds(read_timeout_sec_) + milliseconds(read_timeout_usec_ / 1000),
                            seconds(write_timeout_sec_) + milliseconds(write_timeout_usec_ / 1000));
    const auto stopped = [this] { return svr_sock_ == INVALID_SOCKET; };
    bool served = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!stream.next_request(seconds(keep_alive_timeout_sec_),
                                 milliseconds(request_time_limit_ms_.load()), stopped))
            break;
        bool closed = false;
        served = process_request(stream, left == 1, closed, nullptr);
        if (!served || closed || stream.timed_out()) break;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return served;
}
