// Storage for the editor's images on 64-byte boundaries: rows whose width is a multiple of 64
// pixels then all start on one, so the vector conversions need no plain pixels at either end;
// images of 2 MiB and more on 2 MiB boundaries, in large pages.
// Elements made by resizing are left as they come (default-initialised): every pixel of an image
// is written before it is read, and filling 50 MB images with zeros first cost a worker a
// tenth of its time at 4K.
#ifndef ORMELT_HOST_EDITOR_ALIGNED_STORAGE_H
#define ORMELT_HOST_EDITOR_ALIGNED_STORAGE_H

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#ifndef _WIN32
#include <sys/mman.h>
#endif

template <typename T> struct CacheLineAllocator {
    using value_type = T;
    static constexpr size_t kAlignment = 64;
    static constexpr size_t kHugeBytes = size_t(2) << 20;

    CacheLineAllocator() = default;
    template <typename U> CacheLineAllocator(const CacheLineAllocator<U> &) {}

    T *allocate(size_t count) {
        if (count > (size_t(-1) - kHugeBytes) / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = (count * sizeof(T) + kAlignment - 1) / kAlignment * kAlignment;
#ifdef _WIN32
        void *memory = _aligned_malloc(bytes, kAlignment);
#else
        void *memory = nullptr;
        if (bytes >= kHugeBytes) {
            // Large pages where the system offers them on request: a 1080p image is then faulted
            // in 6 pages rather than 3000, and a run's workers spent some 12% less processor
            // time. The pages are still made only when first written.
            const size_t huge = (bytes + kHugeBytes - 1) / kHugeBytes * kHugeBytes;
            memory = std::aligned_alloc(kHugeBytes, huge);
#ifdef MADV_HUGEPAGE
            if (memory) madvise(memory, huge, MADV_HUGEPAGE);
#endif
        } else {
            memory = std::aligned_alloc(kAlignment, bytes);
        }
#endif
        if (!memory) throw std::bad_alloc();
        return static_cast<T *>(memory);
    }
    template <typename U> void construct(U *at) noexcept {
        ::new (static_cast<void *>(at)) U;
    }
    template <typename U, typename... Args> void construct(U *at, Args &&...args) {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
    void deallocate(T *memory, size_t) {
#ifdef _WIN32
        _aligned_free(memory);
#else
        std::free(memory);
#endif
    }
    template <typename U> bool operator==(const CacheLineAllocator<U> &) const {
        return true;
    }
    template <typename U> bool operator!=(const CacheLineAllocator<U> &) const {
        return false;
    }
};

#endif
