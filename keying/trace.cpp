#include "keying/trace.h"

#include <cstdio>
#include <cstring>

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

// Gathered lines: always whole lines, handed over before a new one could overflow the buffer.
char gathered[16384];
size_t gathered_length = 0;
constexpr size_t kLongestLine = 48;

char *line_space() {
    if (gathered_length > sizeof gathered - kLongestLine) trace_flush();
    return gathered + gathered_length;
}

} // namespace

void trace_flush() {
    if (gathered_length == 0) return;
    std::fwrite(gathered, 1, gathered_length, stdout);
    gathered_length = 0;
}

void trace_write(const char *text, size_t length) {
    if (!trace_enabled()) return;
    trace_flush();
    std::fwrite(text, 1, length, stdout);
}

void trace_region(int x, int y, int count) {
    if (!trace_enabled()) return;
    char *line = line_space();
    char *p = put_decimal(line, x, 3);
    *p++ = ',';
    *p++ = ' ';
    p = put_decimal(p, y, 3);
    for (const char *s = " => "; *s != '\0'; ++s)
        *p++ = *s;
    p = put_decimal(p, count, 1);
    *p++ = '\n';
    gathered_length += size_t(p - line);
}

void trace_below_threshold() {
    if (!trace_enabled()) return;
    static const char text[] = "\xE8\x87\x92\x6C\x93\xE0\n"; // 閾値内
    char *line = line_space();
    std::memcpy(line, text, sizeof text - 1);
    gathered_length += sizeof text - 1;
}

void trace_ring_wrap() {
    trace_write("fff\n", 4);
}
