// Names that are written into rather than replaced. A device, a FIFO or a socket, and whatever is
// reached through /proc (as /dev/stdout and /dev/fd/N lead to an open descriptor), is opened and
// written as it is: a file renamed over it would put a plain file where the system keeps its
// device, or cut a pipe off from whoever reads it. Everything else is an output file, written
// beside its name and moved into place (output_files.h).
#ifndef ORMELT_HOST_MEDIA_IN_PLACE_TARGET_H
#define ORMELT_HOST_MEDIA_IN_PLACE_TARGET_H

#include <string>

// Symbolic links followed, the last one's too.
bool written_in_place(const std::string &path);

#endif
