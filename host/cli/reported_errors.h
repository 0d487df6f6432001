// How a command's failure reaches the user, the same from ormelt-host and from its lean worker:
// whatever the command wrote so far first, then one line on standard error, and the exit status
// the error carries.
#ifndef ORMELT_HOST_CLI_REPORTED_ERRORS_H
#define ORMELT_HOST_CLI_REPORTED_ERRORS_H

#include <cstdio>
#include <exception>
#include <iostream>

#include "host/base/host_error.h"

template <typename Command> int with_errors_reported(Command &&command) {
    try {
        return command();
    } catch (const HostError &error) {
        std::fflush(stdout);
        std::cerr << "ormelt-host: " << error.what() << "\n";
        return error.exit_code();
    } catch (const std::exception &error) {
        std::fflush(stdout);
        std::cerr << "ormelt-host: " << error.what() << "\n";
        return EXIT_FAILED;
    }
}

#endif
