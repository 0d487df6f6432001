// Whole numbers as users and the preview page type them, with the host's own message for a bad one.
#ifndef ORMELT_HOST_BASE_WHOLE_NUMBER_H
#define ORMELT_HOST_BASE_WHOLE_NUMBER_H

#include <string>

// Parses a whole decimal int with an optional sign, spaces around it allowed. Throws a usage error
// naming `what`.
int parse_int(const std::string &text, const std::string &what);

#endif
