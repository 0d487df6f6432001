#include "keying/working_storage.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "keying/engine_state.h"

namespace {

bool multiply(size_t a, size_t b, size_t *product) {
    if (a != 0 && b > SIZE_MAX / a) return false;
    *product = a * b;
    return true;
}

// A buffer's growth for one frame: the bytes it must hold, and the storage taken for them while
// the old storage is still held.
struct GROWTH {
    size_t needed;
    void *fresh;
};

bool take(size_t held, GROWTH *growth) {
    if (growth->needed <= held) return true;
    growth->fresh = std::malloc(growth->needed);
    return growth->fresh != nullptr;
}

template <typename T> void put_in_place(T **buffer, size_t *held, const GROWTH &growth) {
    if (growth.fresh == nullptr) return;
    std::free(*buffer);
    *buffer = static_cast<T *>(growth.fresh);
    *held = growth.needed;
}

} // namespace

namespace {

// image_rows rows of max_w pixels for each working image: h for the editor's frames, 0 for a
// caller with images of its own.
bool reserve(ENGINE_STATE *e, int w, int h, int image_rows, int max_w) {
    size_t pixels, image_pixels, image_size, ring_size;
    if (!multiply(size_t(w), size_t(h), &pixels) || pixels > size_t(INT_MAX)) return false;
    if (!multiply(size_t(image_rows), size_t(max_w), &image_pixels) ||
        !multiply(image_pixels, sizeof(PIXEL), &image_size) ||
        !multiply(pixels, sizeof(SEED), &ring_size))
        return false;
    // The ring, eight bytes a pixel, first: a size that cannot be had is mostly found before
    // anything is taken. Whatever was taken is given back when a later buffer cannot be had.
    GROWTH ring{ring_size, nullptr}, src{image_size, nullptr}, dst{image_size, nullptr};
    GROWTH labels{pixels, nullptr};
    if (!take(e->ring_bytes, &ring) || !take(e->src_bytes, &src) || !take(e->dst_bytes, &dst) ||
        !take(e->label_bytes, &labels)) {
        std::free(ring.fresh);
        std::free(src.fresh);
        std::free(dst.fresh);
        std::free(labels.fresh);
        return false;
    }
    put_in_place(&e->seed_ring, &e->ring_bytes, ring);
    put_in_place(&e->src_rgb, &e->src_bytes, src);
    put_in_place(&e->dst_rgb, &e->dst_bytes, dst);
    put_in_place(&e->label_map, &e->label_bytes, labels);
    e->first_frame = false;
    return true;
}

} // namespace

bool reserve_working_storage(ENGINE_STATE *engine, int w, int h, int max_w) {
    return reserve(engine, w, h, h, max_w);
}

bool reserve_region_storage(ENGINE_STATE *engine, int w, int h) {
    return reserve(engine, w, h, 0, w);
}

size_t working_storage_bytes(const ENGINE_STATE *engine) {
    return engine->label_bytes + engine->src_bytes + engine->dst_bytes + engine->ring_bytes;
}

void release_working_storage(ENGINE_STATE *engine) {
    std::free(engine->src_rgb);
    std::free(engine->dst_rgb);
    std::free(engine->label_map);
    std::free(engine->seed_ring);
    engine->src_rgb = nullptr;
    engine->dst_rgb = nullptr;
    engine->label_map = nullptr;
    engine->seed_ring = nullptr;
    engine->label_bytes = engine->src_bytes = engine->dst_bytes = engine->ring_bytes = 0;
    engine->first_frame = true;
}
