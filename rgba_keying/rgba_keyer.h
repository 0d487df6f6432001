// The keyer over whole RGBA frames, for hosts that run many instances at once (frei0r, OBS).
//
// A host holds one RGBA_KEYER per filter instance, sized with take_keyer for its frames (again
// when their size changes), and frees it with release_keyer. Everything a frame needs lives in it,
// the engine's state included, so that instances on different threads share nothing, and frames
// of a size already taken allocate nothing.
#ifndef ORMELT_RGBA_KEYING_RGBA_KEYER_H
#define ORMELT_RGBA_KEYING_RGBA_KEYER_H

#include <cstddef>
#include <cstdint>

#include "keying/engine_state.h"
#include "keying/matte.h"
#include "rgba_keying/key_settings.h"
#include "rgba_keying/soft_key.h"

struct RGBA_KEYER {
    int w = 0;
    int h = 0;
    uint64_t *bits = nullptr;      // match bits, rows match_words(w) apart
    signed char *labels = nullptr; // w x h
    ENGINE_STATE engine;
    // The matte's, taken on the first frame that has its steps on.
    unsigned char *amount = nullptr;   // w x h
    unsigned char *absorbed = nullptr; // w x h
    MATTE_STORAGE matte{};
    // The soft key's, taken on the first frame that asks for it.
    unsigned char *colour = nullptr;  // w x h: each pixel's amount by its colour
    unsigned char *nearest = nullptr; // w x h: the key colour it is nearest
    SOFT_TABLES tables{};
};

// Sizes the keyer for w x h frames; nothing changes when it has that size already. False, with
// the keyer empty (w and h 0), when the memory cannot be had or w x h does not fit an int.
bool take_keyer(RGBA_KEYER *keyer, int w, int h);
void release_keyer(RGBA_KEYER *keyer);

// Keys a frame of the keyer's size: `in` and `out` are w x h pixels in RGBA byte order, rows
// packed; `out` may be `in`. A frame the engine cannot take for want of memory is copied as it
// came, and the result is false.
bool key_rgba_frame(RGBA_KEYER *keyer, const KeySettings &settings, const uint32_t *in,
                    uint32_t *out);

// The soft key's path, which key_rgba_frame takes when soft_key_on(settings.soft); at the hard
// key's settings it gives what the hard path gives, byte for byte (the tests hold it to that).
bool key_rgba_frame_soft(RGBA_KEYER *keyer, const KeySettings &settings, const uint32_t *in,
                         uint32_t *out);

#endif
