// The editor's texts are Shift-JIS (code page 932) byte strings; the host shows and compares them
// as UTF-8. The only file that knows the platform's converter.
#ifndef ORMELT_HOST_SHIFT_JIS_H
#define ORMELT_HOST_SHIFT_JIS_H

#include <string>

// Bytes that are not valid Shift-JIS come out as U+FFFD, so a broken table still prints.
std::string shift_jis_to_utf8(const std::string &text);

#endif
