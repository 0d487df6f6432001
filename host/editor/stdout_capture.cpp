/*
 * Diverts descriptor 1 into an anonymous temporary file while a call runs, so output from stdio
 * and from code that writes straight to the descriptor is caught alike. Afterwards it puts the
 * saved descriptor back and reads the file from its start.
 */
#include "host/editor/stdout_capture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/base/host_error.h"

namespace {

class Diversion {
  public:
    Diversion() : file_(std::tmpfile()) {
        // Flushing first keeps text already buffered for the real output out of the capture.
        std::fflush(stdout);
        saved_ = file_ ? dup(STDOUT_FILENO) : -1;
        if (saved_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0) {
            const std::string reason = std::strerror(errno);
            close_all();
            throw HostError("cannot divert standard output: " + reason);
        }
    }
    ~Diversion() {
        restore();
        close_all();
    }
    Diversion(const Diversion &) = delete;
    Diversion &operator=(const Diversion &) = delete;

    std::string take() {
        // Restoring before reading flushes what body left in stdout's buffer into the file; the
        // destructor's later restore does nothing, since saved_ is then -1.
        restore();
        std::string text;
        std::rewind(file_);
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            text.append(buffer, n);
        return text;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    void close_all() {
        if (saved_ >= 0) close(saved_);
        saved_ = -1;
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

    std::FILE *file_;
    int saved_ = -1;
};

} // namespace

std::string capture_stdout(const std::function<void()> &body) {
    Diversion diversion;
    body();
    return diversion.take();
}
