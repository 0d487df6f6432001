#include "keying/trace.h"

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

// printf("%0*d") for the values a trace line can hold, without printf's per-call cost, which
// dominates frames with very many regions.
char *put_decimal(char *out, int value, int min_digits) {
    if (value < 0) return out + std::sprintf(out, "%0*d", min_digits, value);
    char digits[10];
    int n = 0;
    unsigned v = unsigned(value);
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
static_assert(kLongestRegionLine <= kLineMargin, "a region line can overflow the trace buffer");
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
    for (const char *s = kRegionSeparator; *s != '\0'; ++s)
        *p++ = *s;
    p = put_decimal(p, y, 3);
    for (const char *s = kRegionArrow; *s != '\0'; ++s)
        *p++ = *s;
    p = put_decimal(p, count, 1);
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
