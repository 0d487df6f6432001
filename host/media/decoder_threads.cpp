#include "host/media/decoder_threads.h"

#include <cstdint>

namespace {

// Each frame thread of a decoder holds pictures of its own: some 25 MiB more a thread at 4K. Frames
// past 1440p that are cheap to decode go on 3 threads, which at 4K decoded a lightly coded clip
// (0.013 bits a pixel) as fast as nine beside the filter's copies, and leave room for one more
// copy. Densely coded ones need every core: on 3 threads, decoding alone took 1.4 times as long
// at 0.29 bits a pixel (4K at 60 Mbit/s) and 2.3 times at 2.1 (4K noise).
constexpr int64_t kManyThreadsUpTo = 2560 * 1440;
constexpr int kLargeFrameThreads = 3;
constexpr double kFewThreadsUpToBitsPerPixel = 0.05;

} // namespace

int decoder_threads_for(int w, int h, double bits_per_pixel) {
    const bool large = int64_t(w) * int64_t(h) > kManyThreadsUpTo;
    const bool light = bits_per_pixel > 0 && bits_per_pixel <= kFewThreadsUpToBitsPerPixel;
    return large && light ? kLargeFrameThreads : 0;
}
