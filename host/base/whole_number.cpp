#include "host/base/whole_number.h"

#include <cerrno>
#include <cstdlib>

#include "host/base/host_error.h"

int parse_int(const std::string &text, const std::string &what) {
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text, so that a NUL byte cannot end it early.
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE ||
        value < -2147483647L - 1 || value > 2147483647L)
        throw usage_error(what + ": '" + text + "' is not a whole number");
    return int(value);
}
