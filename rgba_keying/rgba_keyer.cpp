#include "rgba_keying/rgba_keyer.h"

#include <climits>
#include <cstring>
#include <new>

#include "keying/match_bits.h"
#include "keying/pixel_classify.h"
#include "keying/region_runs.h"
#include "keying/vector_clones.h"
#include "keying/working_storage.h"
#include "rgba_keying/accepted_regions.h"
#include "rgba_keying/output_composition.h"

namespace {

void release_frame_storage(RGBA_KEYER *k) {
    delete[] k->bits;
    delete[] k->labels;
    delete[] k->amount;
    delete[] k->absorbed;
    delete[] k->colour;
    delete[] k->nearest;
    free_matte_storage(&k->matte);
    k->bits = nullptr;
    k->labels = nullptr;
    k->amount = k->absorbed = nullptr;
    k->colour = k->nearest = nullptr;
    k->w = k->h = 0;
}

// Pixels in any box that is on are key-coloured.
void classify(RGBA_KEYER *k, const KeySettings &s, const uint32_t *in) {
    COLOUR_BOX boxes[kKeyBoxes];
    int count = 0;
    boxes[count++] = colour_box(s.bg[0], s.bg[1], s.bg[2], s.diff[0], s.diff[1], s.diff[2]);
    for (const KeyBox &box : s.more_boxes)
        if (box.on)
            boxes[count++] =
                colour_box(box.bg[0], box.bg[1], box.bg[2], box.diff[0], box.diff[1], box.diff[2]);
    const int w = k->w;
    const size_t words = match_words(w);
    const unsigned char *row = reinterpret_cast<const unsigned char *>(in);
    for (int y = 0; y < k->h; ++y, row += size_t(w) * 4) {
        classify_rgba_match_bits(row, k->labels + ptrdiff_t(y) * w, w, boxes, count,
                                 k->bits + size_t(y) * words);
    }
}

// The matte's storage for the keyer's frames; false when it cannot be had.
bool take_matte(RGBA_KEYER *k) {
    if (k->amount != nullptr) return true;
    const size_t pixels = size_t(k->w) * size_t(k->h);
    k->amount = new (std::nothrow) unsigned char[pixels];
    k->absorbed = new (std::nothrow) unsigned char[pixels];
    if (k->amount && k->absorbed && take_matte_storage(&k->matte, k->w, k->h)) return true;
    delete[] k->amount;
    delete[] k->absorbed;
    k->amount = k->absorbed = nullptr;
    return false;
}

// The soft key's storage, and its tables for `settings`; false when the storage cannot be had.
bool take_soft(RGBA_KEYER *k, const KeySettings &settings) {
    take_soft_tables(&k->tables, settings);
    if (k->colour != nullptr) return true;
    const size_t pixels = size_t(k->w) * size_t(k->h);
    k->colour = new (std::nothrow) unsigned char[pixels];
    k->nearest = new (std::nothrow) unsigned char[pixels];
    if (k->colour && k->nearest) return true;
    delete[] k->colour;
    delete[] k->nearest;
    k->colour = k->nearest = nullptr;
    return false;
}

// A row of colour amounts as the region pass takes them: a pixel with any amount matches.
ORMELT_VECTOR_CLONES
void match_labels(const unsigned char *amount, int w, signed char *labels) {
    for (int x = 0; x < w; ++x)
        labels[x] = amount[x] > 0 ? LABEL_MATCH : LABEL_CLEAR;
}

// The labels and the match bits the region pass reads; the bits packed from the labels as the
// hard key packs its own.
void match_amounts(const unsigned char *amount, int w, signed char *labels, uint64_t *bits) {
    match_labels(amount, w, labels);
    pack_match_bits(labels, w, bits);
}

// The amounts of accepted regions' pixels: the colour's, or with the matte's steps (`amount` on
// the way in) the smaller of the two; other pixels keep the matte's amount, or 0 without it.
ORMELT_VECTOR_CLONES
void soft_amounts(const signed char *__restrict labels, const unsigned char *__restrict colour,
                  bool matte, unsigned char *__restrict amount, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int other = matte ? amount[i] : 0;
        const int within = colour[i] < other || !matte ? colour[i] : other;
        amount[i] = static_cast<unsigned char>(labels[i] == LABEL_KEYED ? within : other);
    }
}

bool pass_through(const uint32_t *in, uint32_t *out, size_t pixels) {
    if (out != in) std::memcpy(out, in, pixels * sizeof(uint32_t));
    return false;
}

} // namespace

bool take_keyer(RGBA_KEYER *k, int w, int h) {
    if (k->bits != nullptr && k->w == w && k->h == h) return true;
    release_frame_storage(k);
    if (w < 0 || h < 0 || (w != 0 && h > INT_MAX / w)) return false;
    const size_t pixels = size_t(w) * size_t(h);
    k->bits = new (std::nothrow) uint64_t[match_words(w) * size_t(h) + 1];
    k->labels = new (std::nothrow) signed char[pixels + 1];
    if (k->bits == nullptr || k->labels == nullptr) {
        release_frame_storage(k);
        return false;
    }
    k->w = w;
    k->h = h;
    return true;
}

void release_keyer(RGBA_KEYER *k) {
    release_frame_storage(k);
    release_working_storage(&k->engine);
}

bool key_rgba_frame(RGBA_KEYER *k, const KeySettings &settings, const uint32_t *in, uint32_t *out) {
    const size_t pixels = size_t(k->w) * size_t(k->h);
    if (pixels == 0) return true;
    if (soft_key_on(settings.soft)) return key_rgba_frame_soft(k, settings, in, out);
    classify(k, settings, in);
    if (!mark_accepted_regions(&k->engine, k->w, k->h, settings.range_threshold, k->bits,
                               k->labels)) {
        if (out != in) std::memcpy(out, in, pixels * sizeof(uint32_t));
        return false;
    }
    if (!matte_steps_on(&settings.matte)) {
        compose_output(settings, in, k->labels, out, pixels);
        return true;
    }
    if (!take_matte(k)) {
        if (out != in) std::memcpy(out, in, pixels * sizeof(uint32_t));
        return false;
    }
    // The matte starts from K as amounts and as bits; the match bits are done with, and their rows
    // hold K's bits.
    for (int y = 0; y < k->h; ++y)
        keyed_amounts_and_bits(k->labels + ptrdiff_t(y) * k->w, k->w,
                               k->amount + ptrdiff_t(y) * k->w,
                               k->bits + size_t(y) * match_words(k->w));
    // Only the regions view shows which pixels joined as islands.
    unsigned char *absorbed = settings.output == OUTPUT_REGIONS ? k->absorbed : nullptr;
    refine_matte_with_bits(&settings.matte, k->w, k->h, k->amount, k->bits, absorbed, &k->matte);
    compose_output_amounts(settings, in, k->labels, k->amount, absorbed, out, pixels);
    return true;
}

// The colour amounts take the place of the match, and the region pass runs on the pixels they
// key at all. Within accepted regions the amount is the colour's; the matte's steps run on the
// accepted pixels as on the hard key's, and where they keep a pixel of an accepted region, its
// amount is the smaller of the matte's and the colour's, so that a soft edge stays soft; pixels
// the steps add (islands, a grown edge, the feather beyond the regions) take the matte's.
bool key_rgba_frame_soft(RGBA_KEYER *k, const KeySettings &settings, const uint32_t *in,
                         uint32_t *out) {
    const int w = k->w, h = k->h;
    const size_t pixels = size_t(w) * size_t(h);
    if (pixels == 0) return true;
    if (!take_soft(k, settings) || !take_matte(k)) return pass_through(in, out, pixels);
    const bool spill = settings.soft.spill > 0 &&
                       (settings.output == OUTPUT_PAINT || settings.output == OUTPUT_TRANSPARENT);
    colour_amounts(k->tables, in, k->colour, k->nearest, pixels);
    const size_t words = match_words(w);
    for (int y = 0; y < h; ++y)
        match_amounts(k->colour + ptrdiff_t(y) * w, w, k->labels + ptrdiff_t(y) * w,
                      k->bits + size_t(y) * words);
    if (!mark_accepted_regions(&k->engine, w, h, settings.range_threshold, k->bits, k->labels))
        return pass_through(in, out, pixels);
    unsigned char *absorbed = settings.output == OUTPUT_REGIONS ? k->absorbed : nullptr;
    unsigned char *amount = k->amount;
    if (matte_steps_on(&settings.matte)) {
        for (int y = 0; y < h; ++y)
            keyed_amounts_and_bits(k->labels + ptrdiff_t(y) * w, w, amount + ptrdiff_t(y) * w,
                                   k->bits + size_t(y) * words);
        refine_matte_with_bits(&settings.matte, w, h, amount, k->bits, absorbed, &k->matte);
        soft_amounts(k->labels, k->colour, true, amount, pixels);
    } else {
        soft_amounts(k->labels, k->colour, false, amount, pixels);
        if (absorbed) std::memset(absorbed, 0, pixels);
    }
    const uint32_t *source = in;
    if (spill) {
        remove_spill(k->tables, settings.soft.spill, in, amount, k->nearest, out, pixels);
        source = out;
    }
    compose_output_amounts(settings, source, k->labels, amount, absorbed, out, pixels);
    return true;
}
