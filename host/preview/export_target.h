// Where the preview page may write: a name it gives, taken inside the folder the user chose when
// starting the preview, so that a request can never name a file elsewhere, not even through a
// symbolic link.
#ifndef ORMELT_HOST_PREVIEW_EXPORT_TARGET_H
#define ORMELT_HOST_PREVIEW_EXPORT_TARGET_H

#include <cstdint>
#include <string>

struct ExportTarget {
    std::string path;     // the folder and the name as given: what the user is shown
    std::string real;     // where that leads, every symbolic link followed: what the run writes
    std::string existing; // as `path`, the first file the run would replace; empty when none is
};

// `name` inside `folder`: a relative path that never steps up (no "..", no leading "/", no control
// characters) and that, with every symbolic link along it followed as far as it exists, stays
// inside the folder; for a numbered pattern, so does each of its images 1 to `frames`. Any entry
// already at one of those names counts as existing, a dangling link too. A pattern holds one
// numbering field, as `run` wants. Throws a usage error for a name it refuses.
ExportTarget export_target(const std::string &folder, const std::string &name, int64_t frames);

// `path` as the user would type it in the current folder: relative when it lies below it.
std::string shown_path(const std::string &path);

// `text` as one word for a POSIX shell: as it is when that is safe, in single quotes otherwise.
std::string shell_word(const std::string &text);

#endif
