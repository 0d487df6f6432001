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

bool reserve_working_storage(int w, int h, int max_w) {
    size_t pixels, image_pixels, image_size, ring_size;
    if (!multiply(size_t(w), size_t(h), &pixels) || pixels > size_t(INT_MAX)) return false;
    if (!multiply(size_t(h), size_t(max_w), &image_pixels) ||
        !multiply(image_pixels, sizeof(PIXEL), &image_size) ||
        !multiply(pixels, sizeof(SEED), &ring_size))
        return false;
    // The ring, eight bytes a pixel, first: a size that cannot be had is mostly found before
    // anything is taken. Whatever was taken is given back when a later buffer cannot be had.
    GROWTH ring{ring_size, nullptr}, src{image_size, nullptr}, dst{image_size, nullptr};
    GROWTH labels{pixels, nullptr};
    if (!take(ring_bytes, &ring) || !take(src_bytes, &src) || !take(dst_bytes, &dst) ||
        !take(label_bytes, &labels)) {
        std::free(ring.fresh);
        std::free(src.fresh);
        std::free(dst.fresh);
        std::free(labels.fresh);
        return false;
    }
    put_in_place(&seed_ring, &ring_bytes, ring);
    put_in_place(&src_rgb, &src_bytes, src);
    put_in_place(&dst_rgb, &dst_bytes, dst);
    put_in_place(&label_map, &label_bytes, labels);
    first_frame = false;
    return true;
}

size_t working_storage_bytes() {
    return label_bytes + src_bytes + dst_bytes + ring_bytes;
}

void release_working_storage() {
    std::free(src_rgb);
    std::free(dst_rgb);
    std::free(label_map);
    std::free(seed_ring);
    src_rgb = nullptr;
    dst_rgb = nullptr;
    label_map = nullptr;
    seed_ring = nullptr;
    label_bytes = src_bytes = dst_bytes = ring_bytes = 0;
    first_frame = true;
}
