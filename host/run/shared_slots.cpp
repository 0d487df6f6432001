/*
 * Keeps frames in the slots of memory shared with the worker processes. Each worker has its own
 * queue of free slots, and reads take from the queues in turn, so frame i goes to a slot of worker
 * i mod count. Writing copies a slot's pixels out when the writer keeps them, then returns the
 * slot to its worker.
 */
#include "host/run/shared_slots.h"

#include <string>

#include "host/base/host_error.h"
#include "host/run/filter_workers.h"

SharedSlots::SharedSlots(FilterWorkers &workers) : workers_(workers) {
    for (int i = 0; i < workers.count(); ++i)
        free_.push_back(std::make_unique<Handover<int>>(size_t(workers.slots())));
    // Slot s belongs to worker s mod count: with 6 slots and 3 workers, worker 0 holds slots 0 and
    // 3, and each slot goes back to that same queue.
    for (int slot = 0; slot < workers.slots(); ++slot)
        free_[size_t(slot % workers.count())]->put(slot);
    write_frame_.bgr = true;
}

size_t SharedSlots::in_flight() const {
    return size_t(workers_.slots());
}

bool SharedSlots::read(FrameReader &reader, int64_t number, SlotFrame &frame) {
    const size_t worker = size_t(reads_++) % free_.size();
    if (!free_[worker]->take(frame.slot)) return false;
    try {
        if (!reader.read_decoded_into(read_frame_, frame.planes, workers_.slot(frame.slot),
                                      workers_.slot_bytes()))
            return false;
    } catch (const LargerFrameKept &) {
        larger_frame_ = number; // the rest is keyed in one process
        return false;
    }
    if (!read_frame_.bgr)
        throw HostError("frame " + std::to_string(number) + " is not in the editor's pixel order");
    frame.number = number;
    frame.w = read_frame_.w;
    frame.h = read_frame_.h;
    frame.pts = read_frame_.pts;
    frame.alpha = read_frame_.alpha;
    return true;
}

bool SharedSlots::write(FrameWriter &writer, SlotFrame &frame) {
    RgbFrame &out = write_frame_;
    out.w = frame.w;
    out.h = frame.h;
    out.pts = frame.pts;
    out.alpha.swap(frame.alpha);
    if (writer.keeps_frames()) {
        const uint8_t *pixels = workers_.slot(frame.slot);
        out.rgb.assign(pixels, pixels + size_t(out.w) * size_t(out.h) * 3);
    }
    // Freed before the encode, once its pixels are copied out, so the reader can refill it while
    // the writer works.
    if (!free_[size_t(frame.slot) % free_.size()]->put(frame.slot)) return false;
    writer.write(out);
    return true;
}

void SharedSlots::stop() {
    for (auto &slots : free_)
        slots->close();
}
