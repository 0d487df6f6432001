// Memory that is about to be written whole, given all its pages in one call instead of one fault a
// page. On the virtual machines this runs on, a page fault costs some 20 to 80 microseconds, and a
// 1080p run with six workers took 60 000 of them, each the first write to one page of a slot, an
// image or the filter's storage. Asking for the pages in one go made 64 MB in 16 to 90 ms where
// writing them page by page took 0.3 to 1.4 s. Where the system cannot (older kernels, other
// systems), nothing happens, and the pages come with their first writes as before.
#ifndef ORMELT_HOST_BASE_PAGES_MADE_NOW_H
#define ORMELT_HOST_BASE_PAGES_MADE_NOW_H

#include <cstddef>
#include <cstdint>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

// The pages holding [start, start + bytes), made writable now. The bytes are left as they are;
// pages shared with another process are shared as before.
inline void make_pages_now(void *start, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (!start || bytes == 0) return;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const uintptr_t page = uintptr_t(page_size);
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(start) + bytes;
    // Pages already made are left as they are; a failure leaves them to their first writes.
    madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

#endif
