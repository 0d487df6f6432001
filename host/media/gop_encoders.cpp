#include "host/media/gop_encoders.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/base/host_error.h"
#include "host/media/frame_converter.h"

GopEncoders::GopEncoders(std::vector<AVCodecContext *> contexts, int gop, int w, int h,
                         AVPixelFormat format, std::string failure)
    : contexts_(std::move(contexts)), gop_(std::max(gop, 1)), w_(w), h_(h), format_(format),
      capacity_(gop_ * int64_t(contexts_.size())), failure_text_(std::move(failure)),
      jobs_(contexts_.size()) {
    try {
        for (size_t context = 0; context < contexts_.size(); ++context)
            threads_.emplace_back([this, context] { encode_on(context); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
        throw HostError(failure_text_ + "cannot start the encoder's threads");
    }
}

GopEncoders::~GopEncoders() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
}

bool GopEncoders::full() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_ - taken_ >= capacity_;
}

void GopEncoders::send(const RgbFrame &frame, int64_t pts) {
    Job *job = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rethrow_failure();
        if (!spare_.empty()) {
            job = spare_.back();
            spare_.pop_back();
        }
    }
    if (!job) {
        owned_.push_back(std::make_unique<Job>()); // only this thread touches owned_
        job = owned_.back().get();
    }
    // Into the storage of a frame already encoded, so that no fresh pages are taken each frame.
    job->frame.w = frame.w;
    job->frame.h = frame.h;
    job->frame.bgr = frame.bgr;
    job->frame.pts = frame.pts;
    job->frame.rgb.assign(frame.rgb.begin(), frame.rgb.end());
    job->frame.alpha.assign(frame.alpha.begin(), frame.alpha.end());
    job->pts = pts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job->number = sent_++;
        // Whole groups to each context in turn: every context starts its groups at a key frame.
        jobs_[size_t((job->number / gop_) % int64_t(contexts_.size()))].push_back(job);
    }
    work_.notify_all();
}

bool GopEncoders::take(std::vector<PacketOwner> &packets, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        rethrow_failure();
        if (taken_ == sent_) return false;
        auto next = ready_.find(taken_);
        if (next != ready_.end()) {
            packets = std::move(next->second);
            ready_.erase(next);
            ++taken_;
            return true;
        }
        if (!wait) return false;
        done_.wait(lock);
    }
}

void GopEncoders::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    work_.notify_all();
}

void GopEncoders::fail(std::exception_ptr error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = error;
    }
    done_.notify_all();
    work_.notify_all();
}

void GopEncoders::rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
}

void GopEncoders::encode_on(size_t context) {
    try {
        encode_all(context);
    } catch (...) {
        fail(std::current_exception());
    }
}

void GopEncoders::encode_all(size_t context) {
    AVCodecContext *encoder = contexts_[context];
    FrameConverter converter(w_, h_, format_);
    const PacketOwner packet(av_packet_alloc());
    if (!packet) throw HostError(failure_text_ + "out of memory");
    auto receive = [&](std::vector<PacketOwner> &into) {
        int ret;
        while ((ret = avcodec_receive_packet(encoder, packet.get())) == 0) {
            // FFmpeg hands each packet over in a buffer of its own size.
            PacketOwner owner(av_packet_alloc());
            if (!owner) throw HostError(failure_text_ + "out of memory");
            av_packet_move_ref(owner.get(), packet.get());
            into.push_back(std::move(owner));
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
            throw HostError(failure_text_ + error_text(ret));
    };
    for (;;) {
        Job *job = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock,
                       [&] { return stopping_ || failure_ || closed_ || !jobs_[context].empty(); });
            if (stopping_ || failure_) return;
            if (jobs_[context].empty()) break; // closed, every frame encoded
            job = jobs_[context].front();
            jobs_[context].pop_front();
        }
        std::vector<PacketOwner> packets;
        const int ret = avcodec_send_frame(encoder, converter.convert(job->frame, job->pts));
        if (ret < 0) throw HostError(failure_text_ + error_text(ret));
        receive(packets);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_[job->number] = std::move(packets);
            spare_.push_back(job);
        }
        done_.notify_all();
    }
    // Only encoders that give each frame's packets at once are encoded this way: one that held
    // frames back would put their packets out of order.
    std::vector<PacketOwner> held;
    const int ret = avcodec_send_frame(encoder, nullptr);
    if (ret < 0) throw HostError(failure_text_ + error_text(ret));
    receive(held);
    if (!held.empty()) throw HostError(failure_text_ + "the encoder held frames back");
}

double ffv1_context_memory(int w, int h) {
    // The packet buffer: 37 x 4 bytes a pixel at level 3, zero-filled and kept, so every page of
    // it is resident; FFmpeg's own FFV1 encode of a 4K clip holds some 1.3 GB beyond its decoder.
    return double(w) * double(h) * (148 + 12);
}

int gop_contexts_for(int w, int h, bool alpha, int64_t frames, int gop, double spare_memory,
                     int cores) {
    // One context keeps only some of the cores busy (FFmpeg's FFV1 encoder alone uses about
    // three of eight at 1080p, however many threads it is given); a third or more gained nothing
    // over two.
    constexpr int kMostContexts = 3;
    if (gop < 1 || w <= 0 || h <= 0) return 1;
    const double pixels = double(w) * double(h);
    // Each context beyond the first: what every context holds, a group of copies waiting, and
    // its packets waiting their turn.
    const double per_context =
        ffv1_context_memory(w, h) + pixels * double(gop) * ((alpha ? 4 : 3) + 1);
    double contexts = 1 + std::floor(spare_memory / per_context);
    contexts = std::min({contexts, double(std::max(1, cores / 3)), double(kMostContexts)});
    if (frames > 0) contexts = std::min(contexts, double((frames + gop - 1) / gop));
    return int(std::max(1.0, contexts));
}
