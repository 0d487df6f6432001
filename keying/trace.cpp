#include "keying/trace.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// A windowed process on Windows has no standard output at all; formatting text for it is waste.
bool stdout_usable() {
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE;
#else
    return fcntl(STDOUT_FILENO, F_GETFL) != -1;
#endif
}

// "00" to "99": two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "7475767778798081828384858687888990919293949596979899";

// printf("%0*d") for the values a trace line can hold, without printf's per-call cost, which
// dominates frames with very many regions. min_digits is at most 4; up to kDecimalOvershoot bytes
// past the number may be written.
constexpr size_t kDecimalOvershoot = 3;
char *put_decimal(char *out, int value, int min_digits) {
    if (value < 0) return out + std::sprintf(out, "%0*d", min_digits, value);
    unsigned v = unsigned(value);
    // Coordinates and the sizes of specks: four digits, zero-padded, of which the last are taken,
    // with no branch on their number, which varies at random from line to line. The digits stay
    // in a register (bytes just stored and read back at a varying offset stall the load), and four
    // bytes are stored whatever the width: those past it are written over or lie past the line.
    if (v < 10000) {
        const unsigned char *high =
            reinterpret_cast<const unsigned char *>(kDigitPairs) + 2 * (v / 100);
        const unsigned char *low =
            reinterpret_cast<const unsigned char *>(kDigitPairs) + 2 * (v % 100);
        const int digits = 1 + (v >= 10) + (v >= 100) + (v >= 1000);
        const int width = digits > min_digits ? digits : min_digits;
        const uint32_t chars = (uint32_t(high[0]) | uint32_t(high[1]) << 8 |
                                uint32_t(low[0]) << 16 | uint32_t(low[1]) << 24) >>
                               (8 * (4 - width));
        for (int i = 0; i < 4; ++i)
            out[i] = char(chars >> (8 * i));
        return out + width;
    }
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int pad = n; pad < min_digits; ++pad)
        *out++ = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

} // namespace

bool trace_enabled() {
    static const bool enabled = stdout_usable();
    return enabled;
}

namespace {

// Lines are gathered in TRACE_LINES and handed over before a new one could overflow it: a line is
// started only while this margin is left.
constexpr size_t kLineMargin = 48;

// The longest int as put_decimal writes it: every digit and a sign.
constexpr size_t kLongestDecimal = std::numeric_limits<int>::digits10 + 2;
constexpr char kRegionSeparator[] = ", ";
constexpr char kRegionArrow[] = " => ";
constexpr char kBelowThresholdLine[] = "\xE8\x87\x92\x6C\x93\xE0\n"; // 閾値内
constexpr size_t kLongestRegionLine =
    3 * kLongestDecimal + sizeof kRegionSeparator - 1 + sizeof kRegionArrow - 1 + 1;
static_assert(kLongestRegionLine + kDecimalOvershoot <= kLineMargin,
              "a region line can overflow the trace buffer");
static_assert(sizeof kBelowThresholdLine - 1 <= kLineMargin, "the margin misses a gathered line");
static_assert(kLineMargin < kTraceBufferBytes, "the trace buffer is smaller than its margin");

char *line_space(TRACE_LINES *lines) {
    if (lines->length > kTraceBufferBytes - kLineMargin) trace_flush(lines);
    return lines->bytes + lines->length;
}

} // namespace

void trace_flush(TRACE_LINES *lines) {
    if (lines->length == 0) return;
    std::fwrite(lines->bytes, 1, lines->length, stdout);
    lines->length = 0;
}

void trace_write(TRACE_LINES *lines, const char *text, size_t length) {
    if (!trace_enabled()) return;
    trace_flush(lines);
    std::fwrite(text, 1, length, stdout);
}

void trace_region(TRACE_LINES *lines, int x, int y, int count) {
    if (!trace_enabled()) return;
    char *line = line_space(lines);
    char *p = put_decimal(line, x, 3);
    std::memcpy(p, kRegionSeparator, sizeof kRegionSeparator - 1);
    p = put_decimal(p + sizeof kRegionSeparator - 1, y, 3);
    std::memcpy(p, kRegionArrow, sizeof kRegionArrow - 1);
    p = put_decimal(p + sizeof kRegionArrow - 1, count, 1);
    *p++ = '\n';
    lines->length += size_t(p - line);
}

void trace_below_threshold(TRACE_LINES *lines) {
    if (!trace_enabled()) return;
    char *line = line_space(lines);
    std::memcpy(line, kBelowThresholdLine, sizeof kBelowThresholdLine - 1);
    lines->length += sizeof kBelowThresholdLine - 1;
}

void trace_ring_wrap(TRACE_LINES *lines) {
    trace_write(lines, "fff\n", 4);
}
