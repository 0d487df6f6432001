#include "host/base/whole_number.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "host/base/host_error.h"

int parse_int(const std::string &text, const std::string &what) {
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Spaces after the number, as strtol takes them before it ("1, 2" and "1 ,2" alike).
    const char *const text_end = text.c_str() + text.size();
    while (end != text.c_str() && end < text_end && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    // The whole text, so that a NUL byte cannot end it early.
    if (text.empty() || end != text_end || errno == ERANGE || value < -2147483647L - 1 ||
        value > 2147483647L)
        throw usage_error(what + ": '" + text + "' is not a whole number");
    return int(value);
}
