#include "rgba_keying/output_composition.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "keying/engine_state.h"
#include "keying/vector_clones.h"

namespace {

// A pixel in frei0r's RGBA8888 byte order, whatever the machine's.
uint32_t rgba(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    const unsigned char bytes[4] = {r, g, b, a};
    uint32_t pixel;
    std::memcpy(&pixel, bytes, sizeof pixel);
    return pixel;
}

uint32_t rgba(const unsigned char colour[3], unsigned char a) {
    return rgba(colour[0], colour[1], colour[2], a);
}

// Every mode as one rule, so that one branch-free loop serves them all:
//   keyed pixels:              keyed
//   LABEL_MATCH, if rejected_shown: rejected
//   every other pixel:         ((in >> shift) & keep) | add
struct Rule {
    uint32_t keyed;
    uint32_t rejected;
    uint32_t rejected_shown; // all ones or zero
    unsigned shift;
    uint32_t keep;
    uint32_t add;
};

Rule rule_for(const KeySettings &settings) {
    const uint32_t black = rgba(0, 0, 0, 255), white = rgba(255, 255, 255, 255);
    const uint32_t painted = rgba(settings.repl, 255);
    switch (settings.output) {
    case OUTPUT_MASK:
        return Rule{black, 0, 0, 0, 0, white};
    case OUTPUT_INVERTED_MASK:
        return Rule{white, 0, 0, 0, 0, black};
    case OUTPUT_TRANSPARENT:
        return Rule{rgba(settings.repl, 0), 0, 0, 0, ~0u, 0};
    case OUTPUT_REGIONS: {
        unsigned char second[3];
        rejected_colour(settings.repl, second);
        // Shifting the whole pixel right by one and clearing each byte's top bit halves each
        // byte on either byte order.
        return Rule{painted, rgba(second, 255), ~0u, 1, rgba(127, 127, 127, 0), rgba(0, 0, 0, 255)};
    }
    case OUTPUT_PAINT:
    default:
        return Rule{painted, 0, 0, 0, ~0u, 0};
    }
}

ORMELT_VECTOR_CLONES
void apply_rule(const Rule &rule, const uint32_t *in, const signed char *labels, uint32_t *out,
                size_t count) {
    const uint32_t keyed = rule.keyed, rejected = rule.rejected, shown = rule.rejected_shown;
    const uint32_t keep = rule.keep, add = rule.add;
    const unsigned shift = rule.shift;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t is_keyed = 0u - uint32_t(labels[i] == LABEL_KEYED);
        const uint32_t is_rejected = (0u - uint32_t(labels[i] == LABEL_MATCH)) & shown;
        const uint32_t other = ((in[i] >> shift) & keep) | add;
        out[i] =
            (keyed & is_keyed) | (rejected & is_rejected) | (other & ~(is_keyed | is_rejected));
    }
}

// Of the corners of the RGB cube other than black (and other than `passed_over`, when given), the
// one farthest from `colour`; the first in corner order among equals.
void farthest_corner(const unsigned char colour[3], const unsigned char *passed_over,
                     unsigned char corner_out[3]) {
    long farthest = -1;
    for (int corner = 1; corner < 8; ++corner) {
        long distance = 0;
        unsigned char candidate[3];
        for (int c = 0; c < 3; ++c) {
            candidate[c] = (corner >> (2 - c)) & 1 ? 255 : 0;
            const long d = long(candidate[c]) - long(colour[c]);
            distance += d * d;
        }
        if (passed_over && std::memcmp(candidate, passed_over, 3) == 0) continue;
        if (distance > farthest) {
            farthest = distance;
            std::memcpy(corner_out, candidate, 3);
        }
    }
}

// (a x + b y + 127) / 255 for a + b = 255: x and y mixed in the proportion b / 255 of y.
inline unsigned char mix(unsigned x, unsigned y, unsigned b) {
    return static_cast<unsigned char>((x * (255 - b) + y * b + 127) / 255);
}

// One pixel of each output mode with its amount a; the loops below are these over a block, and
// a lone pixel at a soft edge takes them as they are.
inline void paint_pixel(const unsigned char *p, unsigned a, const unsigned char *repl,
                        unsigned char *q) {
    const unsigned char pr = p[0], pg = p[1], pb = p[2], pa = p[3];
    q[0] = mix(pr, repl[0], a);
    q[1] = mix(pg, repl[1], a);
    q[2] = mix(pb, repl[2], a);
    q[3] = mix(pa, 255, a);
}

inline void clear_pixel(const unsigned char *p, unsigned a, const unsigned char *repl,
                        unsigned char *q) {
    const bool whole = a == 255;
    const unsigned char pr = p[0], pg = p[1], pb = p[2], pa = p[3];
    q[0] = whole ? repl[0] : pr;
    q[1] = whole ? repl[1] : pg;
    q[2] = whole ? repl[2] : pb;
    q[3] = mix(pa, 0, a);
}

inline void mask_pixel(unsigned a, bool inverted, unsigned char *q) {
    const unsigned char grey =
        static_cast<unsigned char>(a ^ (inverted ? 0 : 255)); // 255 - A, or A
    q[0] = q[1] = q[2] = grey;
    q[3] = 255;
}

ORMELT_VECTOR_CLONES
void paint_amounts(const unsigned char *in, const unsigned char *amount, const unsigned char *repl,
                   unsigned char *out, size_t count) {
    const unsigned char colour[3] = {repl[0], repl[1], repl[2]};
    for (size_t i = 0; i < count; ++i)
        paint_pixel(in + 4 * i, amount[i], colour, out + 4 * i);
}

ORMELT_VECTOR_CLONES
void clear_amounts(const unsigned char *in, const unsigned char *amount, const unsigned char *repl,
                   unsigned char *out, size_t count) {
    const unsigned char colour[3] = {repl[0], repl[1], repl[2]};
    for (size_t i = 0; i < count; ++i)
        clear_pixel(in + 4 * i, amount[i], colour, out + 4 * i);
}

ORMELT_VECTOR_CLONES
void mask_amounts(const unsigned char *amount, bool inverted, unsigned char *out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        mask_pixel(amount[i], inverted, out + 4 * i);
}

// Which of up to 64 amounts are 0 (`kept`) and which 255 (`keyed`), a bit each.
void amount_bits(const unsigned char *amount, size_t count, uint64_t *kept, uint64_t *keyed) {
    uint64_t zero = 0, full = 0;
#ifdef __SSE2__
    if (count == 64) {
        const __m128i none = _mm_setzero_si128(), all = _mm_set1_epi8(-1);
        for (int part = 0; part < 4; ++part) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(amount + 16 * part));
            zero |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, none)))) << (16 * part);
            full |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, all)))) << (16 * part);
        }
        *kept = zero;
        *keyed = full;
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i) {
        zero |= uint64_t(amount[i] == 0) << i;
        full |= uint64_t(amount[i] == 255) << i;
    }
    *kept = zero;
    *keyed = full;
}

// Pixels keyed whole take `keyed`, those kept whole `kept`, or the input where `kept_as_input`;
// pixels with amounts between take the input, which they still hold when `out` is the input, and
// which is mixed afresh from the input in any case. `out` is only written: reading it would wait
// for memory that writing need not.
ORMELT_VECTOR_CLONES
void select_pixels(const uint32_t *in, const unsigned char *amount, bool kept_as_input,
                   uint32_t kept, uint32_t keyed, uint32_t *out, size_t count) {
    const uint32_t input_mask = kept_as_input ? ~0u : 0u, constant = kept_as_input ? 0u : kept;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t is_keyed = 0u - uint32_t(amount[i] == 255);
        const uint32_t is_kept = 0u - uint32_t(amount[i] == 0);
        const uint32_t other = (in[i] & input_mask) | constant;
        out[i] = (keyed & is_keyed) | (other & is_kept) | (in[i] & ~(is_keyed | is_kept));
    }
}

// `value` into n pixels, in the widest stores the processor has: runs of keyed blocks are long,
// and their stores are what composing them costs.
ORMELT_VECTOR_CLONES
void fill_pixels(uint32_t *out, size_t n, uint32_t value) {
    for (size_t i = 0; i < n; ++i)
        out[i] = value;
}

// Blocks of pixels whose amounts are all 0 or 255 get what the plain key gives such pixels, the
// input (`kept_as_input`) or `kept`, and `keyed`; only pixels with amounts between are mixed by
// `mix_block`, so that the areas on either side of an edge cost what they cost without the matte.
// A soft edge crossing a block seldom holds more than a few of its pixels: those are mixed one by
// one after the block is composed as if they were keyed; blocks full of them are mixed whole.
template <typename MixBlock>
void compose_by_blocks(const uint32_t *in, const unsigned char *amount, uint32_t *out, size_t count,
                       bool kept_as_input, uint32_t kept, uint32_t keyed, MixBlock mix_block) {
    constexpr size_t kBlock = 64;
    constexpr int kMixedOneByOne = 16;
    constexpr size_t kAhead = 4;
    // Neighbouring blocks all kept or all keyed are written together.
    enum Whole { NONE, KEPT, KEYED };
    Whole run = NONE;
    size_t run_start = 0;
    auto write_run = [&](size_t end) {
        const size_t n = end - run_start;
        if (run == KEYED)
            fill_pixels(out + run_start, n, keyed);
        else if (run == KEPT && !kept_as_input)
            fill_pixels(out + run_start, n, kept);
        else if (run == KEPT && out != in)
            std::memcpy(out + run_start, in + run_start, n * sizeof(uint32_t));
        run = NONE;
    };
    // Each block's amounts are read once, kAhead blocks before it is composed, into a ring.
    constexpr size_t kRing = kAhead + 1;
    uint64_t zero_ring[kRing], full_ring[kRing];
    auto look_ahead = [&](size_t at) {
        if (at >= count) return;
        const size_t n = count - at < kBlock ? count - at : kBlock;
        uint64_t *zero = &zero_ring[at / kBlock % kRing], *full = &full_ring[at / kBlock % kRing];
        amount_bits(amount + at, n, zero, full);
        // The input of a block a few ahead is asked for now unless it is keyed whole: blocks
        // that read it are scattered, so the processor would not foresee them.
        if (n == kBlock && *full != ~0ull)
            for (size_t line = 0; line < kBlock; line += 16)
                __builtin_prefetch(in + at + line);
    };
    for (size_t ahead = 0; ahead < kAhead; ++ahead)
        look_ahead(ahead * kBlock);
    for (size_t i = 0; i < count; i += kBlock) {
        const size_t n = count - i < kBlock ? count - i : kBlock;
        const uint64_t in_block = n == kBlock ? ~0ull : (1ull << n) - 1;
        look_ahead(i + kAhead * kBlock);
        const uint64_t zero = zero_ring[i / kBlock % kRing], full = full_ring[i / kBlock % kRing];
        const Whole whole = zero == in_block ? KEPT : full == in_block ? KEYED : NONE;
        if (whole != run) {
            write_run(i);
            run = whole;
            run_start = i;
        }
        if (whole != NONE) continue;
        uint64_t between = in_block & ~(zero | full);
        int many = 0;
        for (uint64_t left = between; left != 0 && many <= kMixedOneByOne; left &= left - 1)
            ++many;
        if (many > kMixedOneByOne) {
            mix_block(i, n);
            continue;
        }
        select_pixels(in + i, amount + i, kept_as_input, kept, keyed, out + i, n);
        for (; between != 0; between &= between - 1)
            mix_block(i + size_t(__builtin_ctzll(between)), 1);
    }
    write_run(count);
}

} // namespace

void rejected_colour(const unsigned char repl[3], unsigned char colour[3]) {
    farthest_corner(repl, nullptr, colour);
}

void island_colour(const unsigned char repl[3], unsigned char colour[3]) {
    unsigned char rejected[3];
    farthest_corner(repl, nullptr, rejected);
    farthest_corner(repl, rejected, colour);
}

void compose_output(const KeySettings &settings, const uint32_t *in, const signed char *labels,
                    uint32_t *out, size_t count) {
    apply_rule(rule_for(settings), in, labels, out, count);
}

void compose_output_amounts(const KeySettings &settings, const uint32_t *in,
                            const signed char *labels, const unsigned char *amount,
                            const unsigned char *absorbed, uint32_t *out, size_t count) {
    const auto *from = reinterpret_cast<const unsigned char *>(in);
    auto *to = reinterpret_cast<unsigned char *>(out);
    const unsigned char *repl = settings.repl;
    const uint32_t black = rgba(0, 0, 0, 255), white = rgba(255, 255, 255, 255);
    switch (settings.output) {
    case OUTPUT_MASK:
    case OUTPUT_INVERTED_MASK: {
        const bool inverted = settings.output == OUTPUT_INVERTED_MASK;
        compose_by_blocks(in, amount, out, count, false, inverted ? black : white,
                          inverted ? white : black, [&](size_t i, size_t n) {
                              if (n == 1)
                                  mask_pixel(amount[i], inverted, to + 4 * i);
                              else
                                  mask_amounts(amount + i, inverted, to + 4 * i, n);
                          });
        break;
    }
    case OUTPUT_TRANSPARENT:
        compose_by_blocks(in, amount, out, count, true, 0, rgba(repl, 0), [&](size_t i, size_t n) {
            if (n == 1)
                clear_pixel(from + 4 * i, amount[i], repl, to + 4 * i);
            else
                clear_amounts(from + 4 * i, amount + i, repl, to + 4 * i, n);
        });
        break;
    case OUTPUT_REGIONS: {
        apply_rule(rule_for(settings), in, labels, out, count);
        unsigned char colour[3];
        island_colour(settings.repl, colour);
        const uint32_t island = rgba(colour, 255);
        for (size_t i = 0; i < count; ++i)
            if (absorbed[i]) out[i] = island;
        break;
    }
    case OUTPUT_PAINT:
    default:
        compose_by_blocks(in, amount, out, count, true, 0, rgba(repl, 255),
                          [&](size_t i, size_t n) {
                              if (n == 1)
                                  paint_pixel(from + 4 * i, amount[i], repl, to + 4 * i);
                              else
                                  paint_amounts(from + 4 * i, amount + i, repl, to + 4 * i, n);
                          });
        break;
    }
}
