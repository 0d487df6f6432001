// Numbered names such as frame_%04d.png, as FFmpeg's image sequences name their files: one %d, or
// %0Nd for numbers padded with zeros to N digits.
#ifndef ORMELT_HOST_MEDIA_NUMBERED_PATTERN_H
#define ORMELT_HOST_MEDIA_NUMBERED_PATTERN_H

#include <cstdint>
#include <string>

// True when `path` holds a numbered pattern.
bool is_numbered_pattern(const std::string &path);
// The pattern with its number (not negative) filled in, however wide.
std::string expand_pattern(const std::string &pattern, int64_t number);
// Throws a usage error for a name with more numbering fields than one, counted as FFmpeg's image
// writer counts them (%d, %Nd, %0Nd; %% is a per cent sign): FFmpeg refuses such a name, and here
// every image would keep the second field in its name.
void check_one_numbering_field(const std::string &path);
// The number of the image of `pattern` that `path` names, in the same folder as far as that
// exists, the folder's links followed; -1 when it names none. The folder holds no number.
int64_t image_number(const std::string &pattern, const std::string &path);

// The files of a pattern on disk: numbers first to end - 1 exist.
struct NumberedFiles {
    int64_t first = -1; // -1 when none of 0 to 4 exists
    int64_t end = -1;
    int64_t later = -1; // the lowest number above `end` that also exists, or -1
};
// A sequence starts at the first of 0 to 4 that exists and runs while files exist; `later` is
// found in the pattern's folder, so that a sequence with a gap is told from one that ends.
NumberedFiles find_numbered_files(const std::string &pattern);

#endif
