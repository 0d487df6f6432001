// The one way the host reports a failure: a message for the user and the process's exit code.
#ifndef ORMELT_HOST_BASE_HOST_ERROR_H
#define ORMELT_HOST_BASE_HOST_ERROR_H

#include <stdexcept>
#include <string>

enum ExitCode {
    EXIT_OK = 0,
    EXIT_FAILED = 1, // input, output or module could not be used
    EXIT_USAGE = 2,  // the command line asks for something that cannot be done
    EXIT_INTERRUPTED = 130,
};

class HostError : public std::runtime_error {
  public:
    explicit HostError(const std::string &message, int exit_code = EXIT_FAILED)
        : std::runtime_error(message), exit_code_(exit_code) {}
    int exit_code() const {
        return exit_code_;
    }

  private:
    int exit_code_;
};

inline HostError usage_error(const std::string &message) {
    return HostError(message, EXIT_USAGE);
}

#endif
