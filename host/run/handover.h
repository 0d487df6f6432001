// Items passed from one thread to another through a queue of bounded length: the giving side
// waits while it is full, the taking side while it is empty. Closing it wakes both for good.
#ifndef ORMELT_HOST_RUN_HANDOVER_H
#define ORMELT_HOST_RUN_HANDOVER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>

template <typename T> class Handover {
  public:
    explicit Handover(size_t capacity) : capacity_(capacity) {}
    bool put(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }
    bool take(T &item) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return false;
        item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return true;
    }
    // Whatever is waiting can still be taken; nothing more can be put.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        room_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<T> items_;
    size_t capacity_;
    bool closed_ = false;
};

// The first exception thrown on any of a pipeline's threads, to be thrown again on the caller's.
class FirstFailure {
  public:
    void keep(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = error;
    }
    void rethrow() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    std::mutex mutex_;
    std::exception_ptr failure_;
};

#endif
