/*
 * Cuts the input into up to `parts` contiguous slices and compresses each on its own thread as a
 * fresh raw deflate stream. The results are joined in slice order, and only the last slice
 * finishes the stream.
 */
#include "host/preview/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "host/base/host_error.h"

namespace {

// Below this a part is not worth a thread of its own.
constexpr size_t kSmallestPart = size_t(1) << 18;

// Compresses one part; all but the last end with an empty stored block (a sync flush), which
// leaves the stream open and byte-aligned for the next part.
std::string deflate_part(const uint8_t *data, size_t size, bool last) {
    z_stream stream{};
    // Level 1 is zlib's fastest, windowBits -15 asks for raw deflate with no header, and 8 is the
    // memory level.
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw HostError("cannot start compressing an image");
    std::string out(deflateBound(&stream, uLong(size)) + 16, '\0');
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = uInt(size);
    stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
    stream.avail_out = uInt(out.size());
    // One deflate call is expected to take all the input, since the buffer is at least
    // deflateBound; the check below throws if it did not.
    const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const size_t written = out.size() - stream.avail_out;
    deflateEnd(&stream);
    if (status != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
        throw HostError("cannot compress an image");
    out.resize(written);
    return out;
}

} // namespace

int deflate_parts() {
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

void append_deflate_raw(const uint8_t *data, size_t size, int parts, std::string &out) {
    // 1 MiB with 4 parts gives 1048576 / 262144 = 4 slices. 300000 bytes gives 300000 / 262144 = 1
    // slice.
    const size_t count = std::clamp<size_t>(size / kSmallestPart, 1, size_t(std::max(1, parts)));
    const size_t step = (size + count - 1) / std::max<size_t>(count, 1);
    std::vector<std::string> pieces(count);
    std::vector<std::exception_ptr> errors(count);
    const auto compress = [&](size_t i) {
        try {
            const size_t begin = std::min(size, i * step);
            const size_t end = std::min(size, begin + step);
            pieces[i] = deflate_part(data + begin, end - begin, i + 1 == count);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < count; ++i)
        threads.emplace_back(compress, i);
    // Slice 0 runs on the calling thread, so a single part starts no thread at all.
    compress(0);
    for (std::thread &thread : threads)
        thread.join();
    // Errors are rethrown only after every thread is joined, since destroying a joinable
    // std::thread terminates the process.
    for (const std::exception_ptr &error : errors)
        if (error) std::rethrow_exception(error);
    for (const std::string &piece : pieces)
        out += piece;
}
