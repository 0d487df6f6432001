// The matte beyond one hard key: from the pixels of the accepted key regions (K) to a key amount
// for every pixel, 0 (kept) to 255 (keyed), in three steps, each off by default:
//
// 1. Islands: the pixels not in K are grouped into components, 4- or 8-connected; every component
//    of fewer than `minimum_island` pixels joins K (specks of subject left in the background).
// 2. Edge offset r: r > 0 grows K by every pixel within r of it (nothing outside the frame counts);
//    r < 0 shrinks it by every pixel of K within -r of a pixel not in K, the outside of the frame
//    counting as keyed, so that key areas at the frame's edge are not eaten from that side.
// 3. Feather f: with s = +(distance to the nearest pixel not in K) for pixels in K and
//    s = -(distance to the nearest pixel in K) for the others, the amount is
//    clamp(floor((255 (s + f) + f) / (2 f)), 0, 255); with f = 0, 255 in K and 0 elsewhere.
//
// Distances of steps 2 and 3 are in one metric, chessboard (8 neighbours at 1) or city block (4
// neighbours at 1); each step reads and writes every pixel a bounded number of times (runs with a
// union-find for the islands, a two-pass distance transform each for the offset and the feather),
// whatever the sizes, and rows far from the edge of K are passed over.
//
// The caller owns a MATTE_STORAGE for the largest frame it keys; nothing is allocated per frame.
// Storage is the only state: several threads may refine several frames at once with storage of
// their own.
#ifndef ORMELT_KEYING_MATTE_H
#define ORMELT_KEYING_MATTE_H

#include <cstddef>
#include <cstdint>

#include "keying/bit_rows.h"

enum MATTE_METRIC {
    MATTE_CHESSBOARD = 0,
    MATTE_CITY_BLOCK = 1,
};

struct MATTE_SETTINGS {
    int minimum_island = 0;      // pixels; 0: no islands join K
    int island_connectivity = 8; // 4 or 8
    int edge_offset = 0;         // pixels, negative shrinks K; at most 65533 either way
    int feather = 0;             // pixels, at most 65534
    MATTE_METRIC metric = MATTE_CHESSBOARD;
};

// Whether the settings change anything: with none of the steps on, the amount is 255 on K and 0
// elsewhere.
bool matte_steps_on(const MATTE_SETTINGS *settings);

// Working memory for frames of up to `pixels` pixels and rows of up to `w` pixels.
struct MATTE_STORAGE {
    size_t pixels;
    int32_t *run_start; // the islands' runs of two rows: [start, end) and their component
    int32_t *run_end;
    int32_t *run_component;
    int32_t *component_parent; // union-find of the components; a root: minus its pixel count
    int32_t *component_seed;   // where each component's first run begins, y * w + x
    uint64_t *row_bits;        // two rows' pixels outside K, a bit each
    uint16_t *distance;        // one distance a pixel (a byte each while they fit one)
    unsigned char *row_kinds;  // whether each row is all K, all outside it, or both
    unsigned char *ramp;       // the feather's amount for each signed distance
    uint64_t *keyed;           // K a bit a pixel, for refine_matte
};

// Takes storage for w x h frames; false, with nothing held, when the memory cannot be had or the
// sizes are beyond what the pass counts (w * h must fit an int).
bool take_matte_storage(MATTE_STORAGE *storage, int w, int h);
void free_matte_storage(MATTE_STORAGE *storage);

// Values of `amount` on the way in: 255 for the pixels of K, 0 for all others, w x h in rows of w.
// On the way out: each pixel's key amount. Where `absorbed` is not null, it gets 1 for each pixel
// that joined K as an island and 0 for every other. The storage must have been taken for at least
// w x h.
void refine_matte(const MATTE_SETTINGS *settings, int w, int h, unsigned char *amount,
                  unsigned char *absorbed, MATTE_STORAGE *storage);

// The same for a caller that has K as bits already, a bit a pixel beside `amount`: bit i of word
// j of row y (rows match_words(w) apart) for pixel 64 j + i, set for the pixels of K, bits beyond
// w clear. The steps then read K from the bits rather than pack the amounts again; `keyed` is
// changed on the way (what it holds afterwards is not to be used).
void refine_matte_with_bits(const MATTE_SETTINGS *settings, int w, int h, unsigned char *amount,
                            uint64_t *keyed, unsigned char *absorbed, MATTE_STORAGE *storage);

#endif
