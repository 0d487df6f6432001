// Memory that FFmpeg's libraries write into or read from, laid out as FFmpeg lays out its own
// frames (av_frame_get_buffer): rows a multiple of 64 bytes apart, the alignment of its widest
// vector code, and slack after every plane. Its vector code works on whole blocks of pixels and
// writes up to 32 bytes past the end of a row: here every row keeps slack of its own after it as
// well, so that what is written past one row never lands in another, whatever order the rows are
// made in. Plain arithmetic, in every build: frames are bounded by frame_size_acceptable(), whose
// sizes keep all of it well inside size_t, 32-bit included.
#ifndef ORMELT_HOST_BASE_PADDED_LAYOUT_H
#define ORMELT_HOST_BASE_PADDED_LAYOUT_H

#include <cstddef>

constexpr size_t kLayoutAlign = 64;
// At least what swscale's vector code writes past a row, with room to spare.
constexpr size_t kRowSlack = 64;
// After the last row of a plane, as av_frame_get_buffer leaves it: what vector code reads or
// writes past the end stays inside.
constexpr size_t kPlaneSlack = 64;

constexpr size_t padded_to_alignment(size_t bytes) {
    return (bytes + kLayoutAlign - 1) / kLayoutAlign * kLayoutAlign;
}

// Bytes from one row to the next, for rows that FFmpeg writes `row_bytes` of.
constexpr size_t padded_stride(size_t row_bytes) {
    return padded_to_alignment(row_bytes + kRowSlack);
}

// Bytes of a plane of `rows` rows `stride` apart, its slack included.
constexpr size_t padded_plane_bytes(size_t stride, size_t rows) {
    return stride * rows + kPlaneSlack;
}

// Bytes of a slot of shared memory that holds a w x h frame, either as the editor's pixels (rows
// of 3 * w bytes, which only the host's own code writes) or as decoded planes that fit (laid out
// as above, for swscale to read); a multiple of the alignment, so that every slot after it starts
// aligned too.
constexpr size_t frame_slot_bytes(size_t w, size_t h) {
    return padded_to_alignment(w * h * 3) + kPlaneSlack;
}

#endif
