// What the process writes to standard output while a call runs, such as a filter's trace lines.
#ifndef ORMELT_HOST_EDITOR_STDOUT_CAPTURE_H
#define ORMELT_HOST_EDITOR_STDOUT_CAPTURE_H

#include <functional>
#include <string>

// Runs `body` with standard output diverted into a temporary file and returns what it wrote.
// Standard output is restored even when `body` throws. Throws HostError when it cannot divert.
std::string capture_stdout(const std::function<void()> &body);

#endif
