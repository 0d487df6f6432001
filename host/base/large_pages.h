// glibc offers the kernel large pages for its large blocks only when asked as a process starts
// (GLIBC_TUNABLES, glibc.malloc.hugetlb=1). On this kind of machine a fresh page costs tens of
// microseconds; memory made afresh frame after frame, in blocks of megabytes, then costs a few
// faults rather than thousands.
#ifndef ORMELT_HOST_BASE_LARGE_PAGES_H
#define ORMELT_HOST_BASE_LARGE_PAGES_H

#include <string>
#include <vector>

// `environment` (NAME=VALUE entries) with glibc asked for large pages: added to its
// GLIBC_TUNABLES, or a GLIBC_TUNABLES of its own. A hugetlb setting already there is kept.
std::vector<std::string> with_large_pages(const std::vector<std::string> &environment);

// This process's environment.
std::vector<std::string> current_environment();

// True when this process was started with a hugetlb setting of glibc's, whatever its value.
bool large_pages_setting_given();

// Runs this program again, in place of this process, with `args` after its name and glibc asked
// for large pages. Returns only where it cannot, and then nothing has changed.
void restart_with_large_pages(const std::vector<std::string> &args);

#endif
