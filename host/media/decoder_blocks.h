// Blocks of memory shared with other processes that a decoder makes its frames in (FFmpeg's
// get_buffer2), so that a frame it gives is already where a worker process reads it and needs no
// copy. A decoder keeps frames as references after giving them: a block is given out again only
// once nothing holds it any more, neither the decoder nor whoever the frame went to (each block is
// an AVBuffer whose last reference returns it). The blocks map the memory themselves and keep it
// mapped while any frame lies in it, however long the decoder outlives the other processes.
// Frames that do not fit (formats the workers cannot convert, sizes past a block, decoders that
// take no buffers of their own, every block in use) are left to FFmpeg's own buffers. Thread-safe:
// frame threads ask for buffers and drop references on threads of their own.
#ifndef ORMELT_HOST_MEDIA_DECODER_BLOCKS_H
#define ORMELT_HOST_MEDIA_DECODER_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/base/decoded_planes.h"
#include "host/media/ffmpeg_common.h"

class DecoderBlocks : public std::enable_shared_from_this<DecoderBlocks> {
  public:
    // `blocks` blocks of `block_bytes` (a multiple of the page size) from byte `at` (page
    // aligned) of the memory `fd`. Throws HostError.
    static std::shared_ptr<DecoderBlocks> map(int fd, uint64_t at, size_t block_bytes, int blocks);
    ~DecoderBlocks();
    DecoderBlocks(const DecoderBlocks &) = delete;
    DecoderBlocks &operator=(const DecoderBlocks &) = delete;

    // Bytes of a block that holds frames of `decoder`'s size and pixel format, a multiple of the
    // page size; 0 where they cannot go into blocks.
    static size_t bytes_for(const AVCodecContext &decoder);

    // As get_buffer2: `frame` made in a free block, laid out as FFmpeg lays out its own frames
    // for `decoder`. False, with `frame` untouched, where it does not fit or no block is free.
    bool give(AVCodecContext &decoder, AVFrame &frame);
    // Where a decoded `frame` lies, when all of it lies in one block: `planes` relative to the
    // block, which starts at byte `planes.memory_at` of the shared memory, and a reference that
    // keeps the block from being given out again until it is dropped. False otherwise.
    bool locate(const AVFrame &frame, DecodedPlanes &planes, std::shared_ptr<void> &held) const;

    int blocks_in_use() const;

  private:
    DecoderBlocks(uint8_t *memory, uint64_t at, size_t block_bytes, int blocks);
    static void give_back(void *ticket, uint8_t *data);

    uint8_t *memory_;
    uint64_t at_;
    size_t block_bytes_;
    int blocks_;
    mutable std::mutex mutex_;
    std::vector<int> free_; // the last given back first: its pages are made already
};

// Whether swscale takes frames of `format` as they are, for a worker to convert: no transparency,
// palette or hardware frames.
bool travels_as_decoded(AVPixelFormat format);

#endif
