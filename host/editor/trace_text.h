// The filter's trace lines as a person reads them, on a terminal or in the preview: UTF-8 rather
// than the Shift-JIS bytes the filter writes, and a pick's line,
// "frame:[2]  x:40  y:20  => (40, 200, 90)  0x55d0c8a0", ending in the colour it took ("#28c85a")
// rather than the address of the image it read, which tells a person nothing. Files and pipes get
// the filter's bytes as they are.
#ifndef ORMELT_HOST_EDITOR_TRACE_TEXT_H
#define ORMELT_HOST_EDITOR_TRACE_TEXT_H

#include <string>

// Whole lines of trace bytes, as they are shown.
std::string trace_for_people(const std::string &shift_jis_lines);

#endif
