#include "keying/matte.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "keying/matte_steps.h"

namespace {

constexpr int kLongestDistance = 65534; // what a distance of 16 bits holds, with a step to spare

// Keeps in K what lies within `reach` pixels of it (reach > 0), or what lies farther than
// -reach from every pixel outside it (reach < 0).
void offset_edge(unsigned char *amount, int w, int h, int reach, MATTE_METRIC metric,
                 uint16_t *distance) {
    const size_t pixels = size_t(w) * size_t(h);
    const bool grow = reach > 0;
    const int by = grow ? reach : -reach;
    const uint16_t cap = uint16_t(by < kLongestDistance ? by + 1 : kLongestDistance);
    distance_transform(amount, grow, w, h, metric, cap, distance);
    if (grow) {
        for (size_t i = 0; i < pixels; ++i)
            amount[i] = distance[i] <= by ? MATTE_KEYED : 0;
    } else {
        for (size_t i = 0; i < pixels; ++i)
            amount[i] = amount[i] == MATTE_KEYED && distance[i] > by ? MATTE_KEYED : 0;
    }
}

// Pixels outside K first (their amounts stay below 128, so K is still told by MATTE_KEYED), then
// the pixels of K. `ramp` holds the amount for each signed distance -f..f, at f + s.
void feather_edge(unsigned char *amount, int w, int h, int f, MATTE_METRIC metric,
                  uint16_t *distance, unsigned char *ramp) {
    const size_t pixels = size_t(w) * size_t(h);
    const uint16_t cap = uint16_t(f < kLongestDistance ? f : kLongestDistance);
    for (int s = -int(cap); s <= int(cap); ++s)
        ramp[cap + s] = static_cast<unsigned char>((255 * (s + f) + f) / (2 * f));
    distance_transform(amount, true, w, h, metric, cap, distance);
    for (size_t i = 0; i < pixels; ++i)
        if (amount[i] != MATTE_KEYED) amount[i] = ramp[cap - distance[i]];
    distance_transform(amount, false, w, h, metric, cap, distance);
    for (size_t i = 0; i < pixels; ++i)
        if (amount[i] == MATTE_KEYED) amount[i] = ramp[cap + distance[i]];
}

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
    if (w <= 0 || h <= 0 || w > INT_MAX / h) return false;
    const size_t pixels = size_t(w) * size_t(h);
    // A row of w pixels holds at most (w + 1) / 2 runs of pixels outside K.
    const size_t runs = size_t(h) * (size_t(w) / 2 + 1);
    const bool taken = take(storage->run_start, runs) && take(storage->run_end, runs) &&
                       take(storage->run_parent, runs) && take(storage->row_runs, size_t(h) + 1) &&
                       take(storage->distance, pixels) &&
                       take(storage->ramp, size_t(2) * kLongestDistance + 1);
    if (!taken) {
        free_matte_storage(storage);
        return false;
    }
    storage->pixels = pixels;
    return true;
}

void free_matte_storage(MATTE_STORAGE *storage) {
    std::free(storage->run_start);
    std::free(storage->run_end);
    std::free(storage->run_parent);
    std::free(storage->row_runs);
    std::free(storage->distance);
    std::free(storage->ramp);
    *storage = MATTE_STORAGE{};
}

void refine_matte(const MATTE_SETTINGS *settings, int w, int h, unsigned char *amount,
                  unsigned char *absorbed, MATTE_STORAGE *storage) {
    if (settings->minimum_island > 0)
        absorb_islands(amount, absorbed, w, h, settings->minimum_island,
                       settings->island_connectivity == 4 ? 4 : 8, storage);
    else if (absorbed)
        std::memset(absorbed, 0, size_t(w) * size_t(h));
    if (settings->edge_offset != 0)
        offset_edge(amount, w, h, settings->edge_offset, settings->metric, storage->distance);
    if (settings->feather > 0)
        feather_edge(amount, w, h, settings->feather, settings->metric, storage->distance,
                     storage->ramp);
}
