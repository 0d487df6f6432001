/*
 * Hands out blocks of one shared mapping as decoder frame buffers, and finds where a decoded frame
 * lies in them. bytes_for sizes a block from the decoder's layout. give takes the index at the
 * back of free_ and wraps that block in an AVBuffer whose free callback, give_back, pushes the
 * index back. locate turns a frame back into plane offsets plus a reference. Each outstanding
 * buffer's Ticket holds a shared_ptr to the blocks, so the mapping outlives every frame in it.
 */
#include "host/media/decoder_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "host/base/host_error.h"
#include "host/base/padded_layout.h"
#include "host/media/decoded_conversion.h"

namespace {

// FFmpeg's own frames keep 16 bytes and its widest vector alignment after every plane, which its
// decoders' vector code may read or write; this is more than both.
constexpr size_t kDecodedPlaneSlack = 128;

// One frame's planes packed into one block: their offsets, their row lengths, and the block bytes
// used with slack included; planes counts those filled.
struct BlockLayout {
    int planes = 0;
    int linesize[4] = {};
    size_t offsets[4] = {};
    size_t bytes = 0;
};

// As FFmpeg's own frame pool lays out a frame for `decoder` (avcodec_align_dimensions2, rows
// aligned for its vector code), every row a multiple of 64 bytes long as well, and the planes one
// after another in one block.
bool lay_out(const AVCodecContext &decoder, int width, int height, BlockLayout &layout) {
    const AVPixelFormat format = decoder.pix_fmt;
    if (!travels_as_decoded(format) || width <= 0 || height <= 0) return false;
    int w = width, h = height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(const_cast<AVCodecContext *>(&decoder), &w, &h, align);
    int linesize[4] = {};
    // Widens w by its lowest set bit until every row length is a multiple of both the decoder's
    // alignment and kLayoutAlign: w = 100 is tried, then 104, 112 and 128.
    for (bool unaligned = true; unaligned;) {
        if (av_image_fill_linesizes(linesize, format, w) < 0) return false;
        w += w & ~(w - 1); // the lowest bit set: the next try is aligned more
        unaligned = false;
        for (int i = 0; i < 4; ++i)
            unaligned = unaligned || linesize[i] % std::max(align[i], int(kLayoutAlign)) != 0;
    }
    ptrdiff_t strides[4] = {};
    for (int i = 0; i < 4; ++i)
        strides[i] = linesize[i];
    size_t sizes[4] = {};
    // Sizes use the height that avcodec_align_dimensions2 aligned, so a decoder writing whole
    // aligned rows stays inside its plane.
    if (av_image_fill_plane_sizes(sizes, format, h, strides) < 0) return false;
    layout = BlockLayout{};
    for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
        layout.offsets[i] = layout.bytes;
        layout.linesize[i] = linesize[i];
        // Each plane reserves kDecodedPlaneSlack past its end, and the next plane starts after the
        // padded sum.
        layout.bytes += padded_to_alignment(sizes[i] + kDecodedPlaneSlack);
        layout.planes = i + 1;
    }
    return layout.planes > 0;
}

// The AVBuffer's opaque pointer: the index to return (-1 for none), and a shared owner that keeps
// the mapping until give_back runs.
struct Ticket {
    std::shared_ptr<DecoderBlocks> blocks;
    int index;
};

} // namespace

bool travels_as_decoded(AVPixelFormat format) {
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    return descriptor &&
           !(descriptor->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_HWACCEL |
                                  AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) &&
           sws_isSupportedInput(format);
}

std::shared_ptr<DecoderBlocks> DecoderBlocks::map(int fd, uint64_t at, size_t block_bytes,
                                                  int blocks) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // mmap takes only page-aligned offsets, and page-sized blocks keep every block page aligned
    // within the mapping.
    if (blocks <= 0 || block_bytes == 0 || block_bytes % page != 0 || at % page != 0)
        throw HostError("decoder blocks laid out wrongly");
    void *memory = mmap(nullptr, block_bytes * size_t(blocks), PROT_READ | PROT_WRITE, MAP_SHARED,
                        fd, off_t(at));
    if (memory == MAP_FAILED)
        throw HostError(std::string("cannot map the decoder's blocks: ") + std::strerror(errno));
    return std::shared_ptr<DecoderBlocks>(
        new DecoderBlocks(static_cast<uint8_t *>(memory), at, block_bytes, blocks));
}

DecoderBlocks::DecoderBlocks(uint8_t *memory, uint64_t at, size_t block_bytes, int blocks)
    : memory_(memory), at_(at), block_bytes_(block_bytes), blocks_(blocks) {
    // Pushed in reverse so that block 0 sits at the back of free_ and is given first.
    for (int i = blocks - 1; i >= 0; --i)
        free_.push_back(i);
}

DecoderBlocks::~DecoderBlocks() {
    munmap(memory_, block_bytes_ * size_t(blocks_));
}

size_t DecoderBlocks::bytes_for(const AVCodecContext &decoder) {
    BlockLayout layout;
    // Uses the larger of display and coded size, so every frame the decoder asks for fits;
    // decoders without DR1 get 0, as give refuses them too.
    if (!(decoder.codec->capabilities & AV_CODEC_CAP_DR1) ||
        !lay_out(decoder, std::max(decoder.width, decoder.coded_width),
                 std::max(decoder.height, decoder.coded_height), layout))
        return 0;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounded to whole pages, as map needs: 5000 bytes with 4096-byte pages give 8192.
    return (layout.bytes + page - 1) / page * page;
}

bool DecoderBlocks::give(AVCodecContext &decoder, AVFrame &frame) {
    BlockLayout layout;
    if (!(decoder.codec->capabilities & AV_CODEC_CAP_DR1) || frame.format != decoder.pix_fmt ||
        !lay_out(decoder, frame.width, frame.height, layout) || layout.bytes > block_bytes_)
        return false;
    auto *ticket = new Ticket{shared_from_this(), -1};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            ticket->index = free_.back();
            free_.pop_back();
        }
    }
    uint8_t *block = ticket->index >= 0 ? memory_ + size_t(ticket->index) * block_bytes_ : nullptr;
    AVBufferRef *buffer =
        block ? av_buffer_create(block, block_bytes_, give_back, ticket, 0) : nullptr;
    // When no block is free or av_buffer_create failed, the index goes back and frame stays
    // untouched.
    if (!buffer) {
        if (ticket->index >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(ticket->index);
        }
        delete ticket;
        return false;
    }
    frame.buf[0] = buffer;
    for (int i = 0; i < layout.planes; ++i) {
        frame.data[i] = block + layout.offsets[i];
        frame.linesize[i] = layout.linesize[i];
    }
    frame.extended_data = frame.data;
    return true;
}

void DecoderBlocks::give_back(void *opaque, uint8_t *) {
    auto *ticket = static_cast<Ticket *>(opaque);
    {
        // The lock is released in its own scope before the delete, which may drop the last owner
        // and destroy this mutex.
        std::lock_guard<std::mutex> lock(ticket->blocks->mutex_);
        ticket->blocks->free_.push_back(ticket->index);
    }
    delete ticket; // may be the last holder of the blocks, which then unmap
}

bool DecoderBlocks::locate(const AVFrame &frame, DecodedPlanes &planes,
                           std::shared_ptr<void> &held) const {
    const AVBufferRef *buffer = frame.buf[0];
    if (!buffer || frame.buf[1] || frame.nb_extended_buf > 0 ||
        !travels_as_decoded(AVPixelFormat(frame.format)))
        return false;
    const uintptr_t start = uintptr_t(memory_), data = uintptr_t(buffer->data);
    // Accepts only the exact start of a block: with 1 MiB blocks, a data - start of 2097152 is
    // block 2, while 2097153 is refused.
    if (data < start || data - start >= block_bytes_ * size_t(blocks_) ||
        (data - start) % block_bytes_ != 0)
        return false;
    const uint8_t *block = buffer->data;
    DecodedPlanes laid;
    laid.format = frame.format;
    const int count = av_pix_fmt_count_planes(AVPixelFormat(frame.format));
    if (count <= 0 || count > 4) return false;
    for (int i = 0; i < count; ++i) {
        if (!frame.data[i] || frame.data[i] < block || frame.data[i] >= block + block_bytes_ ||
            frame.linesize[i] <= 0)
            return false;
        laid.offsets[i] = uint64_t(frame.data[i] - block);
        laid.strides[i] = frame.linesize[i];
    }
    laid.bytes = block_bytes_;
    // For example, block 2 of 1 MiB blocks with at_ 4096 lies at byte 4096 + 2097152.
    laid.memory_at = int64_t(at_ + (data - start));
    if (!planes_fit(laid, frame.width, frame.height, laid.bytes)) return false;
    // This reference keeps give_back from running, and so the block from being given out again,
    // until held's deleter drops it.
    AVBufferRef *reference = av_buffer_ref(buffer);
    if (!reference) return false;
    held = std::shared_ptr<void>(reference, [](void *kept) {
        auto *ref = static_cast<AVBufferRef *>(kept);
        av_buffer_unref(&ref);
    });
    planes = laid;
    return true;
}

int DecoderBlocks::blocks_in_use() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_ - int(free_.size());
}
