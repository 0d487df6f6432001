// Text encodings: the editor's texts are Shift-JIS (code page 932) byte strings, while the host
// shows and compares them as UTF-8 and takes its command line in UTF-8. The only file that knows
// the platform's converters.
#ifndef ORMELT_HOST_EDITOR_TEXT_ENCODING_H
#define ORMELT_HOST_EDITOR_TEXT_ENCODING_H

#include <string>
#include <vector>

// Bytes that are not valid Shift-JIS come out as U+FFFD, so a broken table still prints.
std::string shift_jis_to_utf8(const std::string &text);

// The program's arguments after its name, in UTF-8: as given on POSIX, converted from the wide
// command line on Windows, whose argv holds the ANSI code page.
std::vector<std::string> utf8_arguments(int argc, char **argv);

#endif
