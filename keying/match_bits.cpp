#include "keying/match_bits.h"

#include <cstddef>
#include <cstring>

#include "keying/engine_state.h"
#include "keying/region_runs.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define ORMELT_MATCH_BITS_AVX512 1
#include <immintrin.h>
#endif

namespace {

#ifdef ORMELT_MATCH_BITS_AVX512

// 64 pixels are 192 bytes: three registers, whose bytes test against the low bound and span of the
// channel each holds. A pixel matches when its three bytes do, so the three byte masks (192 bits)
// are folded onto each pixel's first byte (bit 3 i) and those bits gathered with pext. Pixel 21's
// bytes straddle the first two masks and pixel 42's the last two; the folds carry across.
struct BOX_BYTES {
    __m512i low[3], span[3];
};

__attribute__((target("avx512f,avx512bw,bmi2"))) BOX_BYTES box_bytes(const COLOUR_BOX *box) {
    alignas(64) unsigned char low[192], span[192];
    for (int i = 0; i < 192; i += 3) {
        low[i] = box->low_b, low[i + 1] = box->low_g, low[i + 2] = box->low_r;
        span[i] = box->span_b, span[i + 1] = box->span_g, span[i + 2] = box->span_r;
    }
    BOX_BYTES bytes;
    for (int k = 0; k < 3; ++k) {
        bytes.low[k] = _mm512_load_si512(low + 64 * k);
        bytes.span[k] = _mm512_load_si512(span + 64 * k);
    }
    return bytes;
}

// Bits 3 i of each of the three masks after folding: pixels 0-21, 22-42 and 43-63.
constexpr uint64_t kFirstBytes0 = 0x9249249249249249u;
constexpr uint64_t kFirstBytes1 = 0x4924924924924924u;
constexpr uint64_t kFirstBytes2 = 0x2492492492492492u;

// `valid` covers the bytes of the pixels to test; the other bytes are neither read nor matched.
__attribute__((target("avx512f,avx512bw,bmi2"))) inline uint64_t
match_64(const unsigned char *bytes, const BOX_BYTES &box, const __mmask64 valid[3]) {
    uint64_t m[3];
    for (int k = 0; k < 3; ++k) {
        const __m512i v = _mm512_maskz_loadu_epi8(valid[k], bytes + 64 * k);
        m[k] = _mm512_mask_cmple_epu8_mask(valid[k], _mm512_sub_epi8(v, box.low[k]), box.span[k]);
    }
    const uint64_t t0 = m[0] & ((m[0] >> 1) | (m[1] << 63)) & ((m[0] >> 2) | (m[1] << 62));
    const uint64_t t1 = m[1] & ((m[1] >> 1) | (m[2] << 63)) & ((m[1] >> 2) | (m[2] << 62));
    const uint64_t t2 = m[2] & (m[2] >> 1) & (m[2] >> 2);
    return _pext_u64(t0, kFirstBytes0) | (_pext_u64(t1, kFirstBytes1) << 22) |
           (_pext_u64(t2, kFirstBytes2) << 43);
}

__attribute__((target("avx512f,avx512bw,bmi2"))) void
match_bits_avx512(const PIXEL *src, int w, const COLOUR_BOX *box, uint64_t *bits) {
    const BOX_BYTES bytes = box_bytes(box);
    const unsigned char *row = reinterpret_cast<const unsigned char *>(src);
    const __mmask64 all[3] = {~__mmask64(0), ~__mmask64(0), ~__mmask64(0)};
    int x = 0;
    size_t word = 0;
    for (; x + 64 <= w; x += 64, ++word)
        bits[word] = match_64(row + 3 * size_t(x), bytes, all);
    if (x < w) {
        const int left = 3 * (w - x); // bytes, fewer than 192
        __mmask64 valid[3];
        for (int k = 0; k < 3; ++k) {
            const int n = left - 64 * k;
            valid[k] = n >= 64 ? ~__mmask64(0) : n <= 0 ? 0 : (__mmask64(1) << n) - 1;
        }
        bits[word] = match_64(row + 3 * size_t(x), bytes, valid);
    }
}

bool avx512_usable() {
    static const bool usable = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi2");
    return usable;
}

// Four bytes a pixel: each 32-bit lane of a register is one pixel. A box's test per byte is
// (v - low) mod 256 saturating-minus span, which is 0 exactly when the byte lies in the box; the
// alpha byte's low 0 and span 255 always pass. A pixel lies in the box when its whole lane is 0.
// The boxes are unrolled, so that each register of pixels is loaded once for all of them.
// Registers of 256 bits: the 512-bit ones lower the clock of some processors for the whole frame.
struct RGBA_BOX_WORDS {
    __m256i low, span;
};

__attribute__((target("avx512f,avx512bw,avx512vl"))) RGBA_BOX_WORDS
rgba_box_words(const COLOUR_BOX &box) {
    const unsigned char low[4] = {box.low_r, box.low_g, box.low_b, 0};
    const unsigned char span[4] = {box.span_r, box.span_g, box.span_b, 255};
    int32_t low_word, span_word;
    std::memcpy(&low_word, low, 4);
    std::memcpy(&span_word, span, 4);
    return RGBA_BOX_WORDS{_mm256_set1_epi32(low_word), _mm256_set1_epi32(span_word)};
}

template <int N>
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline __mmask8
in_any_box(__m256i v, const RGBA_BOX_WORDS *box) {
    __mmask8 in_any = 0;
    for (int b = 0; b < N; ++b) {
        const __m256i outside = _mm256_subs_epu8(_mm256_sub_epi8(v, box[b].low), box[b].span);
        in_any |= _mm256_testn_epi32_mask(outside, outside);
    }
    return in_any;
}

template <int N>
__attribute__((target("avx512f,avx512bw,avx512vl"))) void
rgba_match_bits_avx512(const unsigned char *src, signed char *labels, int w,
                       const COLOUR_BOX *boxes, uint64_t *bits) {
    RGBA_BOX_WORDS box[N];
    for (int b = 0; b < N; ++b)
        box[b] = rgba_box_words(boxes[b]);
    const __m512i ones = _mm512_set1_epi8(LABEL_MATCH);
    size_t word = 0;
    int x = 0;
    for (; x + 64 <= w; x += 64, ++word) {
        uint64_t matched = 0;
        for (int part = 0; part < 8; ++part) {
            const __m256i v = _mm256_loadu_si256(
                reinterpret_cast<const __m256i *>(src + 4 * (size_t(x) + 8 * part)));
            matched |= uint64_t(in_any_box<N>(v, box)) << (8 * part);
        }
        bits[word] = matched;
        _mm512_storeu_si512(labels + x, _mm512_maskz_mov_epi8(matched, ones));
    }
    if (x < w) {
        const int left = w - x; // fewer than 64
        uint64_t matched = 0;
        for (int part = 0; 8 * part < left; ++part) {
            const int n = left - 8 * part;
            const __mmask8 valid = n >= 8 ? __mmask8(0xFF) : __mmask8((1u << n) - 1);
            const __m256i v = _mm256_maskz_loadu_epi32(valid, src + 4 * (size_t(x) + 8 * part));
            matched |= uint64_t(in_any_box<N>(v, box) & valid) << (8 * part);
        }
        bits[word] = matched;
        _mm512_mask_storeu_epi8(labels + x, (__mmask64(1) << left) - 1,
                                _mm512_maskz_mov_epi8(matched, ones));
    }
}

__attribute__((target("avx512f,avx512bw"))) void
keyed_amounts_and_bits_avx512(const signed char *labels, int w, unsigned char *amount,
                              uint64_t *bits) {
    const __m512i label_keyed = _mm512_set1_epi8(LABEL_KEYED);
    size_t word = 0;
    for (int x = 0; x < w; x += 64, ++word) {
        const int left = w - x;
        const __mmask64 in_row = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(in_row, labels + x);
        const __mmask64 keyed = _mm512_mask_cmpeq_epi8_mask(in_row, v, label_keyed);
        _mm512_mask_storeu_epi8(amount + x, in_row, _mm512_movm_epi8(keyed));
        bits[word] = keyed;
    }
}

bool avx512bw_usable() {
    static const bool usable = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl");
    return usable;
}

#endif

void keyed_amounts_and_bits_portable(const signed char *labels, int w, unsigned char *amount,
                                     uint64_t *bits) {
    int x = 0;
    for (size_t word = 0; x < w; ++word, x += 64) {
        uint64_t keyed = 0;
        int i = x;
#ifdef __SSE2__
        const __m128i label_keyed = _mm_set1_epi8(LABEL_KEYED);
        for (; i + 16 <= w && i < x + 64; i += 16) {
            const __m128i is_keyed = _mm_cmpeq_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(labels + i)), label_keyed);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(amount + i), is_keyed);
            keyed |= uint64_t(unsigned(_mm_movemask_epi8(is_keyed))) << (i - x);
        }
#endif
        for (; i < w && i < x + 64; ++i) {
            const bool in_k = labels[i] == LABEL_KEYED;
            amount[i] = in_k ? 255 : 0;
            keyed |= uint64_t(in_k) << (i - x);
        }
        bits[word] = keyed;
    }
}

} // namespace

void classify_match_bits(const PIXEL *src, signed char *labels, int w, const COLOUR_BOX *box,
                         uint64_t *bits) {
#ifdef ORMELT_MATCH_BITS_AVX512
    if (avx512_usable()) {
        match_bits_avx512(src, w, box, bits);
        return;
    }
#endif
    classify_row(src, labels, w, box);
    pack_match_bits(labels, w, bits);
}

void classify_rgba_match_bits(const unsigned char *src, signed char *labels, int w,
                              const COLOUR_BOX *boxes, int count, uint64_t *bits) {
#ifdef ORMELT_MATCH_BITS_AVX512
    if (avx512bw_usable()) {
        if (count <= 1)
            rgba_match_bits_avx512<1>(src, labels, w, boxes, bits);
        else if (count == 2)
            rgba_match_bits_avx512<2>(src, labels, w, boxes, bits);
        else if (count == 3)
            rgba_match_bits_avx512<3>(src, labels, w, boxes, bits);
        else
            rgba_match_bits_avx512<4>(src, labels, w, boxes, bits);
        return;
    }
#endif
    classify_rgba_row_any(src, labels, w, boxes, count);
    pack_match_bits(labels, w, bits);
}

void keyed_amounts_and_bits(const signed char *labels, int w, unsigned char *amount,
                            uint64_t *bits) {
#ifdef ORMELT_MATCH_BITS_AVX512
    if (avx512bw_usable()) {
        keyed_amounts_and_bits_avx512(labels, w, amount, bits);
        return;
    }
#endif
    keyed_amounts_and_bits_portable(labels, w, amount, bits);
}
