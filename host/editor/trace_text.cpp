/*
 * Converts trace bytes to UTF-8, splits them at newlines and rewrites each line on its own. A last
 * line with no newline is kept without one.
 */
#include "host/editor/trace_text.h"

#include <cstdio>

#include "host/editor/text_encoding.h"

namespace {

// `line` with the address after a pick's colour replaced by the colour, when it is a pick's line.
std::string readable(const std::string &line) {
    // A line counts only when it starts with "frame:[". The last "=> (" and the last two-space gap
    // after it must both be found, with each level from 0 to 255; otherwise the line stays as it
    // is.
    if (line.rfind("frame:[", 0) != 0) return line;
    const size_t colour = line.rfind("=> (");
    const size_t address = line.rfind("  ");
    int r = -1, g = -1, b = -1;
    if (colour == std::string::npos || address == std::string::npos || address < colour ||
        std::sscanf(line.c_str() + colour, "=> (%d, %d, %d)", &r, &g, &b) != 3 || r < 0 ||
        r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
        return line;
    char hex[8];
    // For example, (40, 200, 90) gives #28c85a: seven characters plus the terminator fill the 8
    // bytes.
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", r, g, b);
    return line.substr(0, address) + "  " + hex;
}

} // namespace

std::string trace_for_people(const std::string &shift_jis_lines) {
    const std::string text = shift_jis_to_utf8(shift_jis_lines);
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t newline = text.find('\n', at);
        const size_t end = newline == std::string::npos ? text.size() : newline;
        out += readable(text.substr(at, end - at));
        if (newline != std::string::npos) out += '\n';
        at = end + 1;
    }
    return out;
}
