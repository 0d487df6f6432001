// The little JSON the preview page needs: strings escaped, everything else written by hand.
#ifndef ORMELT_HOST_PREVIEW_JSON_TEXT_H
#define ORMELT_HOST_PREVIEW_JSON_TEXT_H

#include <string>

// `text` (UTF-8) as a quoted JSON string.
inline std::string json_string(const std::string &text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u == 0x7f) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

#endif
