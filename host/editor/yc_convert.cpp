#include "host/editor/yc_convert.h"

#include <atomic>
#include <cstdint>

#include "host/editor/yc_convert_kernels.h"
#include "keying/vector_clones.h"

#ifdef ORMELT_HAVE_AVX2_CONVERSIONS
#include <immintrin.h>
#endif

namespace {

// Coefficients in 16-bit fixed point. Forward: YC units per 8-bit level, i.e. the BT.601 weights
// scaled by 4096 / 255 for y and by 2048 / (255 * (1 - weight)) for the colour differences.
constexpr int kShift = 16;
constexpr int kHalf = 1 << (kShift - 1);
constexpr int kYR = 314754, kYG = 617928, kYB = 120006;
constexpr int kCbR = -177626, kCbG = -348718, kCbB = 526344;
constexpr int kCrR = 526344, kCrG = -440747, kCrB = -85597;
// Inverse: 8-bit levels per YC unit.
constexpr int kLevelPerY = 4080; // 255 / 4096, exact
constexpr int kRPerCr = 5720, kBPerCb = 7230;
constexpr int kGPerCb = -1404, kGPerCr = -2914;

unsigned char clamp_level(int fixed) {
    const int level = (fixed + kHalf) >> kShift;
    return static_cast<unsigned char>(level < 0 ? 0 : level > 255 ? 255 : level);
}

short round_fixed(int fixed) {
    return static_cast<short>((fixed + kHalf) >> kShift);
}

} // namespace

// Both loops are branch-free, so that the compiler turns them into vector code where no
// hand-written path runs.
ORMELT_VECTOR_CLONES
void yc2rgb_plain(PIXEL *out, const PIXEL_YC *in, int count) {
    for (int i = 0; i < count; ++i) {
        const int luma = in[i].y * kLevelPerY;
        const int cb = in[i].cb, cr = in[i].cr;
        out[i].r = clamp_level(luma + cr * kRPerCr);
        out[i].g = clamp_level(luma + cb * kGPerCb + cr * kGPerCr);
        out[i].b = clamp_level(luma + cb * kBPerCb);
    }
}

ORMELT_VECTOR_CLONES
void rgb2yc_plain(PIXEL_YC *out, const PIXEL *in, int count) {
    for (int i = 0; i < count; ++i) {
        const int r = in[i].r, g = in[i].g, b = in[i].b;
        out[i].y = round_fixed(r * kYR + g * kYG + b * kYB);
        out[i].cb = round_fixed(r * kCbR + g * kCbG + b * kCbB);
        out[i].cr = round_fixed(r * kCrR + g * kCrG + b * kCrB);
    }
}

#ifdef ORMELT_HAVE_AVX2_CONVERSIONS

// The vector code computes exactly what the plain loops compute. Each 128-bit lane holds 8 pixels;
// the interleaved 3- and 6-byte pixels are split into planes and joined again with byte shuffles
// and word blends, and the products are 16 x 16 -> 32-bit multiply-adds (pmaddwd), whose sums
// are the plain loops' int32 sums exactly.
namespace {

#define ORMELT_AVX2 __attribute__((target("avx2")))

// A dword of two words: low (first operand of pmaddwd's pair) and high.
constexpr int word_pair(int low, int high) {
    return int((unsigned(high) << 16) | (unsigned(low) & 0xFFFFu));
}

// The forward coefficients exceed 16 bits: c = 65536 * high + low with |low| <= 32768, so that
// (sum c * x + half) >> 16 == sum high * x + ((sum low * x + half) >> 16) exactly.
constexpr int high_part(int c) {
    return (c + kHalf) >> kShift;
}
constexpr int low_part(int c) {
    return c - high_part(c) * (1 << kShift);
}
constexpr bool splits(int c) {
    return low_part(c) >= -32768 && low_part(c) <= 32767;
}
static_assert(splits(kYR) && splits(kYG) && splits(kYB) && splits(kCbR) && splits(kCbG) &&
                  splits(kCbB) && splits(kCrR) && splits(kCrG) && splits(kCrB),
              "forward coefficients split into two 16-bit halves");

// The rounding half rides as 2 * 16384 in the pairs (b, 2) and (cr, 2).
constexpr int kTwoInHighWord = 2 << 16;
constexpr int kHalfOfTwo = kHalf / 2;

ORMELT_AVX2 __m256i load_lanes(const void *low, const void *high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(low))),
        _mm_loadu_si128(static_cast<const __m128i *>(high)), 1);
}

// The same 16 shuffle bytes in both lanes (-1 makes a zero byte).
ORMELT_AVX2 __m256i bytes_in_lanes(const signed char (&b)[16]) {
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    return _mm256_broadcastsi128_si256(lane);
}

// A byte shuffle that moves words: word i of the result is word w[i] of the source.
ORMELT_AVX2 __m256i word_shuffle(const int (&w)[8]) {
    signed char b[16];
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = static_cast<signed char>(2 * w[i]);
        b[2 * i + 1] = static_cast<signed char>(2 * w[i] + 1);
    }
    return bytes_in_lanes(b);
}

// One forward output plane for 4 pixels a lane: rg holds (r, g) pairs, b2 holds (b, 2) pairs.
ORMELT_AVX2 __m256i forward(__m256i rg, __m256i b2, int cr, int cg, int cb) {
    const __m256i high = _mm256_add_epi32(
        _mm256_madd_epi16(rg, _mm256_set1_epi32(word_pair(high_part(cr), high_part(cg)))),
        _mm256_madd_epi16(b2, _mm256_set1_epi32(word_pair(high_part(cb), 0))));
    const __m256i low = _mm256_add_epi32(
        _mm256_madd_epi16(rg, _mm256_set1_epi32(word_pair(low_part(cr), low_part(cg)))),
        _mm256_madd_epi16(b2, _mm256_set1_epi32(word_pair(low_part(cb), kHalfOfTwo))));
    return _mm256_add_epi32(high, _mm256_srai_epi32(low, kShift));
}

// Lane bytes 0..11 (pixels 0..3 of the lane) and 4..15 of a load 8 bytes further on (pixels 4..7)
// become (r, g) and (b, 0) word pairs.
constexpr signed char kRgFirst[16] = {2, -1, 1, -1, 5, -1, 4, -1, 8, -1, 7, -1, 11, -1, 10, -1};
constexpr signed char kBFirst[16] = {0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1};
constexpr signed char kRgSecond[16] = {6, -1, 5, -1, 9, -1, 8, -1, 12, -1, 11, -1, 15, -1, 14, -1};
constexpr signed char kBSecond[16] = {4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1};
// Word planes to and from the positions they take in three interleaved vectors of 8 pixels:
// y at 0, 3, 6 of the first, 1, 4, 7 of the second, 2, 5 of the third, cb and cr one word on.
constexpr int kYSpread[8] = {0, 3, 6, 1, 4, 7, 2, 5};
constexpr int kCbSpread[8] = {5, 0, 3, 6, 1, 4, 7, 2};
constexpr int kCrSpread[8] = {2, 5, 0, 3, 6, 1, 4, 7};
constexpr int kYGather[8] = {0, 3, 6, 1, 4, 7, 2, 5};
constexpr int kCbGather[8] = {1, 4, 7, 2, 5, 0, 3, 6};
constexpr int kCrGather[8] = {2, 5, 0, 3, 6, 1, 4, 7};
// Byte planes [r0..r7, g0..g7] and [b0..b7, ..] to the 24 bytes of 8 pixels: 16, then 8.
constexpr signed char kRgFront[16] = {-1, 8, 0, -1, 9, 1, -1, 10, 2, -1, 11, 3, -1, 12, 4, -1};
constexpr signed char kBFront[16] = {0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5};
constexpr signed char kRgBack[16] = {13, 5, -1, 14, 6, -1, 15, 7, -1, -1, -1, -1, -1, -1, -1, -1};
constexpr signed char kBBack[16] = {-1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Blend masks: words 1, 4, 7 and words 2, 5.
constexpr int kSecondOfThree = 0x92, kThirdOfThree = 0x24;

} // namespace

bool yc_convert_avx2_usable() {
    static const bool usable = __builtin_cpu_supports("avx2");
    return usable;
}

// yc2rgb reads a whole image that is long out of the cache as often as not; asking for the lines
// 4 KiB ahead keeps more of them on their way than the processor's own prefetching does (measured
// 4% faster whole runs at 3840 x 2160, no slower at 1920 x 1080). A block's worth of lines each
// time; prefetches never fault, so reading ahead past the row's end is harmless.
constexpr int kReadAhead = 4096;

template <int kLines> inline void read_ahead(const void *block) {
    const char *ahead = static_cast<const char *>(block) + kReadAhead;
    for (int line = 0; line < kLines; ++line)
        _mm_prefetch(ahead + 64 * line, _MM_HINT_T0);
}

// Pixels to convert plainly before `out` lies on an `alignment`-byte boundary (fewer than one
// vector block), or -1 where no number of 6-byte pixels gets there.
static int pixels_to_alignment(const PIXEL_YC *out, int alignment, int count) {
    const auto at = reinterpret_cast<uintptr_t>(out);
    for (int k = 0; k < alignment / 2 && k <= count; ++k)
        if ((at + uintptr_t(k) * sizeof(PIXEL_YC)) % uintptr_t(alignment) == 0) return k;
    return -1;
}

ORMELT_AVX2
void rgb2yc_avx2(PIXEL_YC *out, const PIXEL *in, int count, bool past_cache) {
    int i = 0;
    const int lead = past_cache ? pixels_to_alignment(out, 32, count) : -1;
    if (lead > 0) {
        rgb2yc_plain(out, in, lead);
        i = lead;
    }
    const bool stream = lead >= 0;
    const __m256i rg_first = bytes_in_lanes(kRgFirst), b_first = bytes_in_lanes(kBFirst);
    const __m256i rg_second = bytes_in_lanes(kRgSecond), b_second = bytes_in_lanes(kBSecond);
    const __m256i two = _mm256_set1_epi32(kTwoInHighWord);
    const __m256i y_spread = word_shuffle(kYSpread), cb_spread = word_shuffle(kCbSpread),
                  cr_spread = word_shuffle(kCrSpread);

    const unsigned char *src = reinterpret_cast<const unsigned char *>(in + i);
    unsigned char *dst = reinterpret_cast<unsigned char *>(out + i);
    for (; i + 16 <= count; i += 16, src += 48, dst += 96) {
        // Lane 0 holds pixels 0..7, lane 1 pixels 8..15.
        const __m256i first = load_lanes(src, src + 24);
        const __m256i second = load_lanes(src + 8, src + 32);
        const __m256i rg1 = _mm256_shuffle_epi8(first, rg_first);
        const __m256i b1 = _mm256_or_si256(_mm256_shuffle_epi8(first, b_first), two);
        const __m256i rg2 = _mm256_shuffle_epi8(second, rg_second);
        const __m256i b2 = _mm256_or_si256(_mm256_shuffle_epi8(second, b_second), two);

        // The sums fit a short for every colour, so saturation never cuts.
        const __m256i y =
            _mm256_packs_epi32(forward(rg1, b1, kYR, kYG, kYB), forward(rg2, b2, kYR, kYG, kYB));
        const __m256i cb = _mm256_packs_epi32(forward(rg1, b1, kCbR, kCbG, kCbB),
                                              forward(rg2, b2, kCbR, kCbG, kCbB));
        const __m256i cr = _mm256_packs_epi32(forward(rg1, b1, kCrR, kCrG, kCrB),
                                              forward(rg2, b2, kCrR, kCrG, kCrB));

        const __m256i ys = _mm256_shuffle_epi8(y, y_spread);
        const __m256i cbs = _mm256_shuffle_epi8(cb, cb_spread);
        const __m256i crs = _mm256_shuffle_epi8(cr, cr_spread);
        const __m256i out0 =
            _mm256_blend_epi16(_mm256_blend_epi16(ys, cbs, kSecondOfThree), crs, kThirdOfThree);
        const __m256i out1 =
            _mm256_blend_epi16(_mm256_blend_epi16(crs, ys, kSecondOfThree), cbs, kThirdOfThree);
        const __m256i out2 =
            _mm256_blend_epi16(_mm256_blend_epi16(cbs, crs, kSecondOfThree), ys, kThirdOfThree);
        __m256i *to = reinterpret_cast<__m256i *>(dst);
        const __m256i v0 = _mm256_permute2x128_si256(out0, out1, 0x20);
        const __m256i v1 = _mm256_permute2x128_si256(out2, out0, 0x30);
        const __m256i v2 = _mm256_permute2x128_si256(out1, out2, 0x31);
        if (stream) {
            _mm256_stream_si256(to, v0);
            _mm256_stream_si256(to + 1, v1);
            _mm256_stream_si256(to + 2, v2);
        } else {
            _mm256_storeu_si256(to, v0);
            _mm256_storeu_si256(to + 1, v1);
            _mm256_storeu_si256(to + 2, v2);
        }
    }
    if (stream) _mm_sfence(); // before anything else reads the row
    rgb2yc_plain(out + i, in + i, count - i);
}

ORMELT_AVX2
void yc2rgb_avx2(PIXEL *out, const PIXEL_YC *in, int count) {
    const __m256i y_gather = word_shuffle(kYGather), cb_gather = word_shuffle(kCbGather),
                  cr_gather = word_shuffle(kCrGather);
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i half = _mm256_set1_epi32(kHalf);
    const __m256i r_coef = _mm256_set1_epi32(word_pair(kLevelPerY, kRPerCr));
    const __m256i g_coef_y = _mm256_set1_epi32(word_pair(kLevelPerY, kGPerCb));
    const __m256i g_coef_cr = _mm256_set1_epi32(word_pair(kGPerCr, kHalfOfTwo));
    const __m256i b_coef = _mm256_set1_epi32(word_pair(kLevelPerY, kBPerCb));
    const __m256i rg_front = bytes_in_lanes(kRgFront), b_front = bytes_in_lanes(kBFront);
    const __m256i rg_back = bytes_in_lanes(kRgBack), b_back = bytes_in_lanes(kBBack);

    const unsigned char *src = reinterpret_cast<const unsigned char *>(in);
    unsigned char *dst = reinterpret_cast<unsigned char *>(out);
    int i = 0;
    for (; i + 16 <= count; i += 16, src += 96, dst += 48) {
        const __m256i *from = reinterpret_cast<const __m256i *>(src);
        read_ahead<2>(from); // 96 bytes a block
        const __m256i l0 = _mm256_loadu_si256(from), l1 = _mm256_loadu_si256(from + 1),
                      l2 = _mm256_loadu_si256(from + 2);
        // Lane 0 holds pixels 0..7, lane 1 pixels 8..15.
        const __m256i v0 = _mm256_permute2x128_si256(l0, l1, 0x30);
        const __m256i v1 = _mm256_permute2x128_si256(l0, l2, 0x21);
        const __m256i v2 = _mm256_permute2x128_si256(l1, l2, 0x30);
        const __m256i y = _mm256_shuffle_epi8(
            _mm256_blend_epi16(_mm256_blend_epi16(v0, v1, kSecondOfThree), v2, kThirdOfThree),
            y_gather);
        const __m256i cb = _mm256_shuffle_epi8(
            _mm256_blend_epi16(_mm256_blend_epi16(v2, v0, kSecondOfThree), v1, kThirdOfThree),
            cb_gather);
        const __m256i cr = _mm256_shuffle_epi8(
            _mm256_blend_epi16(_mm256_blend_epi16(v1, v2, kSecondOfThree), v0, kThirdOfThree),
            cr_gather);

        const __m256i ycr_lo = _mm256_unpacklo_epi16(y, cr), ycr_hi = _mm256_unpackhi_epi16(y, cr);
        const __m256i ycb_lo = _mm256_unpacklo_epi16(y, cb), ycb_hi = _mm256_unpackhi_epi16(y, cb);
        const __m256i cr2_lo = _mm256_unpacklo_epi16(cr, two),
                      cr2_hi = _mm256_unpackhi_epi16(cr, two);
        // Every sum stays within +-5700 after the shift, so packing to words never saturates.
        const __m256i r = _mm256_packs_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ycr_lo, r_coef), half), kShift),
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ycr_hi, r_coef), half), kShift));
        const __m256i g = _mm256_packs_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ycb_lo, g_coef_y),
                                               _mm256_madd_epi16(cr2_lo, g_coef_cr)),
                              kShift),
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ycb_hi, g_coef_y),
                                               _mm256_madd_epi16(cr2_hi, g_coef_cr)),
                              kShift));
        const __m256i b = _mm256_packs_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ycb_lo, b_coef), half), kShift),
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ycb_hi, b_coef), half), kShift));
        // Saturating to bytes is the plain loop's clamp to 0..255.
        const __m256i rg = _mm256_packus_epi16(r, g);
        const __m256i bb = _mm256_packus_epi16(b, b);
        const __m256i front =
            _mm256_or_si256(_mm256_shuffle_epi8(rg, rg_front), _mm256_shuffle_epi8(bb, b_front));
        const __m256i back =
            _mm256_or_si256(_mm256_shuffle_epi8(rg, rg_back), _mm256_shuffle_epi8(bb, b_back));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_castsi256_si128(front));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 16), _mm256_castsi256_si128(back));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 24), _mm256_extracti128_si256(front, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 40), _mm256_extracti128_si256(back, 1));
    }
    yc2rgb_plain(out + i, in + i, count - i);
}

// GCC 12 warns of the undefined pass-through operand inside its own AVX-512 shift intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The same arithmetic 32 pixels at a time. Byte and word permutes across the whole register
// (vpermt2b, vpermt2w) take the pixels apart and put them together, so the planes come out in
// pixel order.
namespace {

#define ORMELT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Permute indices, computed once.
struct Avx512Tables {
    // rgb2yc: 96 source bytes seen as bytes 0..63 and 32..95, to (r, g) and (b, _) word pairs of
    // pixels 8k..8k+3 (first) and 8k+4..8k+7 (second) in lane k, so that packing restores order.
    alignas(64) unsigned char rg_first[64], b_first[64], rg_second[64], b_second[64];
    // rgb2yc: planes y, cb (first step) and cr (second step) to three vectors of 32 words.
    alignas(64) unsigned short yc_step[3][32], cr_step[3][32];
    unsigned int cr_mask[3];
    // yc2rgb: 96 words in three vectors to planes; the second step takes words from the third.
    alignas(64) unsigned short plane_step[3][32], plane_third[3][32];
    unsigned int third_mask[3];
    // yc2rgb: [r, g] and [b, b] bytes, 8 pixels of each a lane, to 96 bytes of pixels.
    alignas(64) unsigned char bgr[2][64];
};

Avx512Tables make_avx512_tables() {
    Avx512Tables t{};
    const auto source_byte = [](int at) {
        return static_cast<unsigned char>(at < 64 ? at : at + 32);
    };
    for (int slot = 0; slot < 16; ++slot) {
        const int lane = slot / 4, m = slot % 4;
        for (int half = 0; half < 2; ++half) {
            const int p = 8 * lane + 4 * half + m;
            unsigned char *rg = half == 0 ? t.rg_first : t.rg_second;
            unsigned char *b = half == 0 ? t.b_first : t.b_second;
            rg[4 * slot] = source_byte(3 * p + 2);
            rg[4 * slot + 2] = source_byte(3 * p + 1);
            b[4 * slot] = source_byte(3 * p);
        }
    }
    for (int j = 0; j < 3; ++j) {
        t.cr_mask[j] = 0;
        for (int w = 0; w < 32; ++w) {
            const int word = 32 * j + w, p = word / 3, c = word % 3;
            t.yc_step[j][w] = static_cast<unsigned short>(c == 0 ? p : c == 1 ? 32 + p : 0);
            t.cr_step[j][w] = static_cast<unsigned short>(c == 2 ? p : 0);
            if (c == 2) t.cr_mask[j] |= 1u << w;
        }
    }
    for (int c = 0; c < 3; ++c)
        for (int p = 0; p < 32; ++p) {
            const int word = 3 * p + c;
            t.plane_step[c][p] = static_cast<unsigned short>(word < 64 ? word : 0);
            t.plane_third[c][p] = static_cast<unsigned short>(word < 64 ? 0 : word - 64);
            if (word >= 64) t.third_mask[c] |= 1u << p;
        }
    for (int at = 0; at < 96; ++at) {
        const int p = at / 3, c = at % 3; // c: 0 blue, 1 green, 2 red
        const int in_lanes = 16 * (p / 8) + p % 8;
        const int from = c == 0 ? 64 + in_lanes : c == 1 ? in_lanes + 8 : in_lanes;
        t.bgr[at / 64][at % 64] = static_cast<unsigned char>(from);
    }
    return t;
}

const Avx512Tables &avx512_tables() {
    static const Avx512Tables tables = make_avx512_tables();
    return tables;
}

ORMELT_AVX512 __m512i load64(const void *p) {
    return _mm512_loadu_si512(p);
}

ORMELT_AVX512 __m512i forward512(__m512i rg, __m512i b2, int cr, int cg, int cb) {
    const __m512i high = _mm512_add_epi32(
        _mm512_madd_epi16(rg, _mm512_set1_epi32(word_pair(high_part(cr), high_part(cg)))),
        _mm512_madd_epi16(b2, _mm512_set1_epi32(word_pair(high_part(cb), 0))));
    const __m512i low = _mm512_add_epi32(
        _mm512_madd_epi16(rg, _mm512_set1_epi32(word_pair(low_part(cr), low_part(cg)))),
        _mm512_madd_epi16(b2, _mm512_set1_epi32(word_pair(low_part(cb), kHalfOfTwo))));
    return _mm512_add_epi32(high, _mm512_srai_epi32(low, kShift));
}

// Only the r, g bytes (every other byte) and the b byte (one in four) are kept.
constexpr __mmask64 kPairBytes = 0x5555555555555555ull, kFirstBytes = 0x1111111111111111ull;

} // namespace

bool yc_convert_avx512_usable() {
    static const bool usable = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vbmi");
    return usable;
}

ORMELT_AVX512
void rgb2yc_avx512(PIXEL_YC *out, const PIXEL *in, int count, bool past_cache) {
    int i = 0;
    const int lead = past_cache ? pixels_to_alignment(out, 64, count) : -1;
    if (lead > 0) {
        rgb2yc_plain(out, in, lead);
        i = lead;
    }
    const bool stream = lead >= 0;
    const Avx512Tables &t = avx512_tables();
    const __m512i rg_first = load64(t.rg_first), b_first = load64(t.b_first);
    const __m512i rg_second = load64(t.rg_second), b_second = load64(t.b_second);
    const __m512i yc_step0 = load64(t.yc_step[0]), yc_step1 = load64(t.yc_step[1]),
                  yc_step2 = load64(t.yc_step[2]);
    const __m512i cr_step0 = load64(t.cr_step[0]), cr_step1 = load64(t.cr_step[1]),
                  cr_step2 = load64(t.cr_step[2]);
    const __m512i two = _mm512_set1_epi32(kTwoInHighWord);

    const unsigned char *src = reinterpret_cast<const unsigned char *>(in + i);
    short *dst = reinterpret_cast<short *>(out + i);
    for (; i + 32 <= count; i += 32, src += 96, dst += 96) {
        const __m512i low = load64(src), high = load64(src + 32);
        const __m512i rg1 = _mm512_maskz_permutex2var_epi8(kPairBytes, low, rg_first, high);
        const __m512i rg2 = _mm512_maskz_permutex2var_epi8(kPairBytes, low, rg_second, high);
        const __m512i b1 =
            _mm512_or_si512(_mm512_maskz_permutex2var_epi8(kFirstBytes, low, b_first, high), two);
        const __m512i b2 =
            _mm512_or_si512(_mm512_maskz_permutex2var_epi8(kFirstBytes, low, b_second, high), two);
        const __m512i y = _mm512_packs_epi32(forward512(rg1, b1, kYR, kYG, kYB),
                                             forward512(rg2, b2, kYR, kYG, kYB));
        const __m512i cb = _mm512_packs_epi32(forward512(rg1, b1, kCbR, kCbG, kCbB),
                                              forward512(rg2, b2, kCbR, kCbG, kCbB));
        const __m512i cr = _mm512_packs_epi32(forward512(rg1, b1, kCrR, kCrG, kCrB),
                                              forward512(rg2, b2, kCrR, kCrG, kCrB));
        const __m512i v0 = _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(y, yc_step0, cb),
                                                         t.cr_mask[0], cr_step0, cr);
        const __m512i v1 = _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(y, yc_step1, cb),
                                                         t.cr_mask[1], cr_step1, cr);
        const __m512i v2 = _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(y, yc_step2, cb),
                                                         t.cr_mask[2], cr_step2, cr);
        if (stream) {
            _mm512_stream_si512(reinterpret_cast<__m512i *>(dst), v0);
            _mm512_stream_si512(reinterpret_cast<__m512i *>(dst + 32), v1);
            _mm512_stream_si512(reinterpret_cast<__m512i *>(dst + 64), v2);
        } else {
            _mm512_storeu_si512(dst, v0);
            _mm512_storeu_si512(dst + 32, v1);
            _mm512_storeu_si512(dst + 64, v2);
        }
    }
    if (stream) _mm_sfence(); // before anything else reads the row
    rgb2yc_plain(out + i, in + i, count - i);
}

ORMELT_AVX512
void yc2rgb_avx512(PIXEL *out, const PIXEL_YC *in, int count) {
    const Avx512Tables &t = avx512_tables();
    const __m512i y_step = load64(t.plane_step[0]), cb_step = load64(t.plane_step[1]),
                  cr_step = load64(t.plane_step[2]);
    const __m512i y_third = load64(t.plane_third[0]), cb_third = load64(t.plane_third[1]),
                  cr_third = load64(t.plane_third[2]);
    const __m512i bgr_front = load64(t.bgr[0]), bgr_back = load64(t.bgr[1]);
    const __m512i two = _mm512_set1_epi16(2);
    const __m512i half = _mm512_set1_epi32(kHalf);
    const __m512i r_coef = _mm512_set1_epi32(word_pair(kLevelPerY, kRPerCr));
    const __m512i g_coef_y = _mm512_set1_epi32(word_pair(kLevelPerY, kGPerCb));
    const __m512i g_coef_cr = _mm512_set1_epi32(word_pair(kGPerCr, kHalfOfTwo));
    const __m512i b_coef = _mm512_set1_epi32(word_pair(kLevelPerY, kBPerCb));

    const short *src = reinterpret_cast<const short *>(in);
    unsigned char *dst = reinterpret_cast<unsigned char *>(out);
    int i = 0;
    for (; i + 32 <= count; i += 32, src += 96, dst += 96) {
        read_ahead<3>(src); // 192 bytes a block
        const __m512i v0 = load64(src), v1 = load64(src + 32), v2 = load64(src + 64);
        // The third vector's words are taken where the mask is set: the last pixels' words.
        const __m512i y = _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(v0, y_step, v1),
                                                        t.third_mask[0], y_third, v2);
        const __m512i cb = _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(v0, cb_step, v1),
                                                         t.third_mask[1], cb_third, v2);
        const __m512i cr = _mm512_mask_permutexvar_epi16(_mm512_permutex2var_epi16(v0, cr_step, v1),
                                                         t.third_mask[2], cr_third, v2);

        const __m512i ycr_lo = _mm512_unpacklo_epi16(y, cr), ycr_hi = _mm512_unpackhi_epi16(y, cr);
        const __m512i ycb_lo = _mm512_unpacklo_epi16(y, cb), ycb_hi = _mm512_unpackhi_epi16(y, cb);
        const __m512i cr2_lo = _mm512_unpacklo_epi16(cr, two),
                      cr2_hi = _mm512_unpackhi_epi16(cr, two);
        const __m512i r = _mm512_packs_epi32(
            _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(ycr_lo, r_coef), half), kShift),
            _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(ycr_hi, r_coef), half), kShift));
        const __m512i g = _mm512_packs_epi32(
            _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(ycb_lo, g_coef_y),
                                               _mm512_madd_epi16(cr2_lo, g_coef_cr)),
                              kShift),
            _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(ycb_hi, g_coef_y),
                                               _mm512_madd_epi16(cr2_hi, g_coef_cr)),
                              kShift));
        const __m512i b = _mm512_packs_epi32(
            _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(ycb_lo, b_coef), half), kShift),
            _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(ycb_hi, b_coef), half), kShift));
        const __m512i rg = _mm512_packus_epi16(r, g);
        const __m512i bb = _mm512_packus_epi16(b, b);
        _mm512_storeu_si512(dst, _mm512_permutex2var_epi8(rg, bgr_front, bb));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64),
                            _mm512_castsi512_si256(_mm512_permutex2var_epi8(rg, bgr_back, bb)));
    }
    yc2rgb_plain(out + i, in + i, count - i);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

BOOL yc2rgb(PIXEL *out, const PIXEL_YC *in, int count) {
#ifdef ORMELT_HAVE_AVX2_CONVERSIONS
    if (yc_convert_avx512_usable()) {
        yc2rgb_avx512(out, in, count);
        return TRUE;
    }
    if (yc_convert_avx2_usable()) {
        yc2rgb_avx2(out, in, count);
        return TRUE;
    }
#endif
    yc2rgb_plain(out, in, count);
    return TRUE;
}

namespace {
// Read by whichever thread converts; set by the one that hands frames to the filter.
std::atomic<bool> rgb2yc_past_cache{false};
} // namespace

void write_yc_past_cache(bool on) {
    rgb2yc_past_cache.store(on, std::memory_order_relaxed);
}

BOOL rgb2yc(PIXEL_YC *out, const PIXEL *in, int count) {
#ifdef ORMELT_HAVE_AVX2_CONVERSIONS
    if (yc_convert_avx512_usable()) {
        rgb2yc_avx512(out, in, count, rgb2yc_past_cache.load(std::memory_order_relaxed));
        return TRUE;
    }
    if (yc_convert_avx2_usable()) {
        rgb2yc_avx2(out, in, count, rgb2yc_past_cache.load(std::memory_order_relaxed));
        return TRUE;
    }
#endif
    rgb2yc_plain(out, in, count);
    return TRUE;
}
