/*
 * Gathers the head of each connection's next request on one thread before any worker sees it.
 * wait() may run on any thread: it queues a connection in arriving_ under mutex_ and signals the
 * eventfd. Each pass of gather() moves arriving connections into waiting_ with a deadline, closes
 * the oldest beyond most_waiting, hands whole heads to ready_, closes those past their deadline,
 * then polls the eventfd and every socket and reads what came. stop() sets stopping_, wakes and
 * joins the thread, then closes whatever arrived too late to be gathered.
 */
#include "host/preview/request_gathering.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace {

void close_connection(int sock) {
    shutdown(sock, SHUT_RDWR);
    close(sock);
}

// The poll timeout, rounded up so poll does not wake just before the deadline: 2.7 ms left
// truncates to 2, plus 1 gives 3. A deadline 5 ms past gives -4, clamped to 0, so poll returns at
// once; the wait never exceeds one second.
int milliseconds_until(RequestGathering::Clock::time_point end) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - RequestGathering::Clock::now());
    return int(std::clamp<long long>(left.count() + 1, 0, 1000));
}

} // namespace

// The eventfd is non-blocking so that draining it never stalls the loop; the thread starts only
// once wake_ is known to be valid.
RequestGathering::RequestGathering(const Limits &limits, std::function<void(Connection)> ready)
    : limits_(limits), ready_(std::move(ready)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) throw std::runtime_error("the preview server cannot wait for requests");
    thread_ = std::thread([this] { gather(); });
}

RequestGathering::~RequestGathering() {
    stop();
    close(wake_);
}

// Setting stopping_ first makes every later wait() close its connection rather than queue it.
// Connections queued after the thread's last pass are closed here. A second call, as the
// destructor makes, finds the thread already joined and nothing arriving.
void RequestGathering::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Ends the thread's poll at once; if the write fails, poll's one-second timeout still lets it
    // see stopping_.
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    std::vector<Connection> arriving;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        arriving.swap(arriving_);
    }
    for (const Connection &connection : arriving)
        close_connection(connection.sock);
}

// Moving a Connection copies its int, so sock is set to -1 to record that the queue now owns the
// socket.
void RequestGathering::wait(Connection connection) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopping_) {
            arriving_.push_back(std::move(connection));
            connection.sock = -1;
        }
    }
    if (connection.sock >= 0) return close_connection(connection.sock);
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
}

bool RequestGathering::head_is_whole(const Waiting &waiting) const {
    return waiting.connection.bytes.find("\r\n\r\n") != std::string::npos;
}

// Reads until the socket would block. It returns true when more may come or the head is whole, and
// false when the peer closed, on any other error, or when the head grew too large. The first byte
// replaces the idle deadline with first byte plus time_limit.
bool RequestGathering::read_some(Waiting &waiting, Clock::time_point now) const {
    Connection &connection = waiting.connection;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(connection.sock, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (connection.bytes.empty()) {
            connection.first_byte = now;
            waiting.deadline = now + connection.time_limit;
        }
        connection.bytes.append(buffer, size_t(n));
        if (head_is_whole(waiting)) return true;
        // The size is checked only after no head end was found, so a whole head is accepted even
        // when its buffer exceeds the limit.
        if (connection.bytes.size() > limits_.most_head_bytes) {
            // Sent as a courtesy: non-blocking, its failure ignored, MSG_NOSIGNAL so a closed peer
            // raises no SIGPIPE.
            static const char kTooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                            "Connection: close\r\nContent-Length: 0\r\n\r\n";
            (void)!send(connection.sock, kTooLarge, sizeof kTooLarge - 1,
                        MSG_DONTWAIT | MSG_NOSIGNAL);
            return false;
        }
    }
}

void RequestGathering::gather() {
    std::vector<pollfd> polled;
    std::vector<Connection> ready;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            const Clock::time_point now = Clock::now();
            // A connection back from a worker with bytes of its next request keeps the deadline
            // that request began with.
            for (Connection &connection : arriving_) {
                // For example, a request begun at t with a 3000 ms limit keeps deadline t+3 s even
                // if the connection comes back at t+2.5 s.
                const Clock::time_point deadline =
                    connection.bytes.empty() ? now + limits_.idle
                                             : connection.first_byte + connection.time_limit;
                waiting_.push_back(Waiting{std::move(connection), now, deadline});
            }
            arriving_.clear();
        }
        // Beyond the bound, those that have waited longest make room: a client that opens many
        // connections and sends nothing on them only pushes out its own.
        if (waiting_.size() > limits_.most_waiting) {
            // waiting_ keeps arrival order, so with 260 waiting and a bound of 256 the first 4 are
            // closed.
            const size_t surplus = waiting_.size() - limits_.most_waiting;
            for (size_t i = 0; i < surplus; ++i)
                close_connection(waiting_[i].connection.sock);
            waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(surplus));
        }

        // Heads already whole (a request sent behind the last), then deadlines.
        const Clock::time_point now = Clock::now();
        // One second is the longest poll waits, so a pass runs at least once a second.
        Clock::time_point next = now + std::chrono::seconds(1);
        std::vector<Waiting> kept;
        kept.reserve(waiting_.size());
        for (Waiting &waiting : waiting_) {
            // A whole head is handed on before its deadline is checked, so a pipelined request is
            // served even when its deadline has passed.
            if (head_is_whole(waiting)) {
                ready.push_back(std::move(waiting.connection));
            } else if (waiting.deadline <= now) {
                close_connection(waiting.connection.sock);
            } else {
                next = std::min(next, waiting.deadline);
                kept.push_back(std::move(waiting));
            }
        }
        waiting_.swap(kept);
        // ready_ runs without mutex_ held, so it may call wait() without deadlocking.
        for (Connection &connection : ready)
            ready_(std::move(connection));
        ready.clear();

        // polled[0] is the eventfd and polled[i + 1] belongs to waiting_[i]; waiting_ must not
        // change between here and the read loop.
        polled.assign(1, pollfd{wake_, POLLIN, 0});
        for (const Waiting &waiting : waiting_)
            polled.push_back(pollfd{waiting.connection.sock, POLLIN, 0});
        if (poll(polled.data(), polled.size(), milliseconds_until(next)) < 0 && errno != EINTR)
            break;
        uint64_t count;
        // Reading the eventfd resets its counter, so the next poll blocks again.
        if (polled[0].revents) (void)!read(wake_, &count, sizeof count);

        const Clock::time_point arrived = Clock::now();
        kept.clear();
        for (size_t i = 0; i < waiting_.size(); ++i) {
            Waiting &waiting = waiting_[i];
            // Any event, hang-up and error included, goes through read_some, where recv reports
            // the end or the error.
            if (polled[i + 1].revents && !read_some(waiting, arrived))
                close_connection(waiting.connection.sock);
            else
                kept.push_back(std::move(waiting));
        }
        waiting_.swap(kept);
    }
    for (const Waiting &waiting : waiting_)
        close_connection(waiting.connection.sock);
    waiting_.clear();
}
