#include "keying/working_storage.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "keying/engine_state.h"

bool first_frame = true;
signed char *label_map = nullptr;
PIXEL *src_rgb = nullptr;
PIXEL *dst_rgb = nullptr;
SEED *seed_ring = nullptr;

namespace {

// Bytes held by each buffer.
size_t label_bytes = 0;
size_t src_bytes = 0;
size_t dst_bytes = 0;
size_t ring_bytes = 0;

bool multiply(size_t a, size_t b, size_t *product) {
    if (a != 0 && b > SIZE_MAX / a) return false;
    *product = a * b;
    return true;
}

// A buffer that cannot grow keeps its old storage, which still serves frames that fit it.
template <typename T> bool grow(T **buffer, size_t *held, size_t needed) {
    if (needed <= *held) return true;
    void *fresh = std::malloc(needed);
    if (fresh == nullptr) return false;
    std::free(*buffer);
    *buffer = static_cast<T *>(fresh);
    *held = needed;
    return true;
}

} // namespace

bool reserve_working_storage(int w, int h, int max_w) {
    size_t pixels, image_pixels, image_size, ring_size;
    if (!multiply(size_t(w), size_t(h), &pixels) || pixels > size_t(INT_MAX)) return false;
    if (!multiply(size_t(h), size_t(max_w), &image_pixels) ||
        !multiply(image_pixels, sizeof(PIXEL), &image_size) ||
        !multiply(pixels, sizeof(SEED), &ring_size))
        return false;
    // Largest first, so that a size that cannot be had is found before smaller buffers grow.
    if (!grow(&src_rgb, &src_bytes, image_size) || !grow(&dst_rgb, &dst_bytes, image_size) ||
        !grow(&seed_ring, &ring_bytes, ring_size) || !grow(&label_map, &label_bytes, pixels))
        return false;
    first_frame = false;
    return true;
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
