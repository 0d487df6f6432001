// Raw deflate (RFC 1951, no zlib or gzip wrapper) made in parts on several threads at once: each
// part is compressed on its own and ends on a byte boundary, so the parts put together are one
// stream that any inflater reads, a browser's DecompressionStream("deflate-raw") among them.
#ifndef ORMELT_HOST_PREVIEW_PARALLEL_DEFLATE_H
#define ORMELT_HOST_PREVIEW_PARALLEL_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <string>

// Appends `data` compressed at zlib's fastest level to `out`, in up to `parts` parts (at least
// one; inputs too small to be worth splitting make one). Throws HostError when zlib fails.
void append_deflate_raw(const uint8_t *data, size_t size, int parts, std::string &out);

// How many parts the preview splits an image into: one a core, at most four.
int deflate_parts();

#endif
