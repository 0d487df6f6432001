// Channel values that probe a key box's edges: a box's tests go wrong at its bounds, not inside.
#ifndef ORMELT_TESTS_SUPPORT_NEAR_BOUND_H
#define ORMELT_TESTS_SUPPORT_NEAR_BOUND_H

#include <random>

// Values on and next to the bounds low and low + span of one channel, and now and then any value.
inline unsigned char near_bound(unsigned char low, unsigned char span, std::mt19937 &random) {
    const int choices[] = {
        low - 1, low, low + 1, low + span - 1, low + span, low + span + 1, int(random() & 255)};
    const int v = choices[random() % 7];
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

#endif
