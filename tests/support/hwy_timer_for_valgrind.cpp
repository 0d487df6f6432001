// Loaded ahead of the host in its runs under valgrind. libhwy, which libavcodec loads through
// libjxl, measures its timer as it is loaded, with RDTSCP; valgrind refuses that instruction where
// the processor's CPUID does not announce it, as some virtual machines' do not. Nothing the host
// does uses that timer: this one, which answers at once, stands in for it.
#include <cstdint>

namespace hwy {
namespace platform {
__attribute__((visibility("default"))) uint64_t TimerResolution() {
    return 1;
}
} // namespace platform
} // namespace hwy
