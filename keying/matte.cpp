/*
 * Allocates and frees the matte's working memory and runs the matte steps in their fixed order.
 * take_matte_storage sizes every array from w and h and holds nothing if any allocation fails.
 * refine_matte packs the 255 amounts into K bits in storage->keyed and hands over to
 * refine_matte_with_bits. That function absorbs islands, or zeroes `absorbed`, before the combined
 * offset and feather pass, because absorbing changes both the amounts and the K bits that the
 * later pass reads.
 */
#include "keying/matte.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "keying/matte_steps.h"

namespace {

// Sizes the ramp at one entry for each signed distance from -kLongestDistance to kLongestDistance,
// and bounds the offset and feather in refine_matte_with_bits.
constexpr int kLongestDistance = 65534; // what a distance of 16 bits holds, with a step to spare

// On failure the pointer is left null, so free_matte_storage can release a partly taken storage
// with std::free.
template <typename T> bool take(T *&array, size_t count) {
    array = static_cast<T *>(std::malloc(count * sizeof(T)));
    return array != nullptr;
}

} // namespace

bool matte_steps_on(const MATTE_SETTINGS *settings) {
    return settings->minimum_island > 0 || settings->edge_offset != 0 || settings->feather > 0;
}

bool take_matte_storage(MATTE_STORAGE *storage, int w, int h) {
    *storage = MATTE_STORAGE{};
    // Keeps w * h within an int: with h = 2, w may be at most INT_MAX / 2.
    if (w <= 0 || h <= 0 || w > INT_MAX / h) return false;
    const size_t pixels = size_t(w) * size_t(h);
    // A row of w pixels holds at most w / 2 + 1 runs of pixels outside K, each of which may
    // start a component.
    const size_t row_runs = size_t(w) / 2 + 1;
    // The && chain stops at the first failed allocation; because storage was zeroed first, every
    // pointer after it is still null. For w = 10: row_runs = 6, so 12 entries for each run array,
    // and row_bits is 2 * (10 / 64 + 1) = 2 words.
    const bool taken = take(storage->run_start, 2 * row_runs) &&
                       take(storage->run_end, 2 * row_runs) &&
                       take(storage->run_component, 2 * row_runs) &&
                       take(storage->component_parent, size_t(h) * row_runs) &&
                       take(storage->component_seed, size_t(h) * row_runs) &&
                       take(storage->row_bits, 2 * (size_t(w) / 64 + 1)) &&
                       take(storage->distance, pixels) && take(storage->row_kinds, size_t(h)) &&
                       take(storage->ramp, size_t(2) * kLongestDistance + 1) &&
                       take(storage->keyed, match_words(w) * size_t(h));
    if (!taken) {
        free_matte_storage(storage);
        return false;
    }
    // pixels is set only on success, so a failed storage reports 0.
    storage->pixels = pixels;
    return true;
}

void free_matte_storage(MATTE_STORAGE *storage) {
    std::free(storage->run_start);
    std::free(storage->run_end);
    std::free(storage->run_component);
    std::free(storage->component_parent);
    std::free(storage->component_seed);
    std::free(storage->row_bits);
    std::free(storage->distance);
    std::free(storage->row_kinds);
    std::free(storage->ramp);
    std::free(storage->keyed);
    *storage = MATTE_STORAGE{};
}

void refine_matte(const MATTE_SETTINGS *settings, int w, int h, unsigned char *amount,
                  unsigned char *absorbed, MATTE_STORAGE *storage) {
    const size_t words = match_words(w);
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = amount + size_t(y) * size_t(w);
        uint64_t *bits = storage->keyed + size_t(y) * words;
        // Bits are ORed in below, so the row is cleared first; this also leaves the bits beyond w
        // clear, as refine_matte_with_bits requires. Pixel x = 70 lands in word 1, bit 6.
        std::memset(bits, 0, words * sizeof(uint64_t));
        for (int x = 0; x < w; ++x)
            bits[x / 64] |= uint64_t(row[x] == MATTE_KEYED) << (x % 64);
    }
    refine_matte_with_bits(settings, w, h, amount, storage->keyed, absorbed, storage);
}

void refine_matte_with_bits(const MATTE_SETTINGS *settings, int w, int h, unsigned char *amount,
                            uint64_t *keyed, unsigned char *absorbed, MATTE_STORAGE *storage) {
    // Any connectivity other than 4 runs as 8. With islands off, `absorbed` is still zeroed, so it
    // reads 0 for every pixel.
    if (settings->minimum_island > 0)
        absorb_islands(amount, keyed, absorbed, w, h, settings->minimum_island,
                       settings->island_connectivity == 4 ? 4 : 8, storage);
    else if (absorbed)
        std::memset(absorbed, 0, size_t(w) * size_t(h));
    const MATTE_METRIC metric = settings->metric;
    // Clamps r to -65533..65533 and f to at most 65534: an edge_offset of 100000 becomes 65533.
    // When both are 0 the amounts stay 255 and 0.
    const int r =
        std::max(1 - kLongestDistance, std::min(kLongestDistance - 1, settings->edge_offset));
    const int f = std::min(kLongestDistance, settings->feather);
    if (r != 0 || f > 0) offset_and_feather_edge(amount, keyed, w, h, r, f, metric, storage);
}
