// Where the preview page may write: a name it gives, taken inside the folder the user chose when
// starting the preview, so that a request can never name a file elsewhere.
#ifndef ORMELT_HOST_EXPORT_TARGET_H
#define ORMELT_HOST_EXPORT_TARGET_H

#include <string>

// `name` inside `folder`: a relative path that never steps up (no "..", no leading "/", no control
// characters). Throws a usage error for anything else.
std::string export_target(const std::string &folder, const std::string &name);

// `path` as the user would type it in the current folder: relative when it lies below it.
std::string shown_path(const std::string &path);

// `text` as one word for a POSIX shell: as it is when that is safe, in single quotes otherwise.
std::string shell_word(const std::string &text);

#endif
