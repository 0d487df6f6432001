// The parameters of the page's requests: whatever is missing or malformed is a usage error, which
// the page is answered as a bad request (400).
#ifndef ORMELT_HOST_PREVIEW_REQUEST_PARAMS_H
#define ORMELT_HOST_PREVIEW_REQUEST_PARAMS_H

#include <string>
#include <vector>

namespace httplib {
struct Request;
}

// The parameter `name`, which the request must carry.
std::string param(const httplib::Request &request, const char *name);

// Comma-separated integers, none for an empty text; `what` names them in errors.
std::vector<int> int_list(const std::string &text, const char *what);

// `count` integers, each at least `least`, from the parameter `name`.
std::vector<int> numbers(const httplib::Request &request, const char *name, size_t count,
                         int least);

#endif
