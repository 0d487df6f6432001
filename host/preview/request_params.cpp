/*
 * Reads the page's request parameters, turning an absent parameter, a malformed integer, too many
 * values, a wrong count or a value below the floor into usage errors.
 */
#include "host/preview/request_params.h"

#include <httplib.h>

#include "host/base/host_error.h"
#include "host/base/whole_number.h"

std::string param(const httplib::Request &request, const char *name) {
    if (!request.has_param(name))
        throw usage_error(std::string("the request lacks '") + name + "'");
    return request.get_param_value(name);
}

// Splits on commas and parses each piece; a trailing comma hands parse_int an empty piece. The
// size check comes after a piece is added and before the next, so 257 values pass and a 258th
// throws.
std::vector<int> int_list(const std::string &text, const char *what) {
    std::vector<int> values;
    if (text.empty()) return values;
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        values.push_back(parse_int(text.substr(begin, comma - begin), what));
        if (comma == std::string::npos) return values;
        if (values.size() > 256) throw usage_error(std::string("too many values in ") + what);
        begin = comma + 1;
    }
}

std::vector<int> numbers(const httplib::Request &request, const char *name, size_t count,
                         int least) {
    // The parameter's presence is not checked here; its count and floor are checked afterwards.
    const std::vector<int> values = int_list(request.get_param_value(name), name);
    if (values.size() != count)
        throw usage_error(std::string(name) + " wants " + std::to_string(count) + " numbers");
    for (const int value : values)
        if (value < least)
            throw usage_error(std::string(name) + " holds " + std::to_string(value) + ", below " +
                              std::to_string(least));
    return values;
}
