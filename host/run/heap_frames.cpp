#include "host/run/heap_frames.h"

namespace {

// Frames in flight at each handover: enough to ride out one slow frame, few enough to keep
// memory to a handful of frames.
constexpr size_t kFramesInFlight = 3;

} // namespace

HeapFrames::HeapFrames() : read_free_(kFramesInFlight + 1), write_free_(kFramesInFlight + 1) {
    for (size_t i = 0; i < 2 * (kFramesInFlight + 1); ++i) {
        frames_.push_back(std::make_unique<RgbFrame>());
        (i % 2 ? write_free_ : read_free_).put(frames_.back().get());
    }
}

size_t HeapFrames::in_flight() const {
    return kFramesInFlight;
}

bool HeapFrames::read(FrameReader &reader, int64_t number, HeapFrame &frame) {
    if (!read_free_.take(frame.input)) return false;
    frame.number = number;
    return reader.read(*frame.input);
}

bool HeapFrames::take(HeapFrame &frame) {
    // The frame keyed before is done with.
    if (in_hand_) read_free_.put(in_hand_);
    in_hand_ = frame.input;
    return write_free_.take(frame.result);
}

bool HeapFrames::write(FrameWriter &writer, HeapFrame &frame) {
    writer.write(*frame.result);
    return write_free_.put(frame.result);
}

void HeapFrames::stop() {
    read_free_.close();
    write_free_.close();
}
