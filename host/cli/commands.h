// The host's commands; each returns the process's exit status and throws HostError.
#ifndef ORMELT_HOST_CLI_COMMANDS_H
#define ORMELT_HOST_CLI_COMMANDS_H

#include <string>
#include <vector>

int info_command(const std::vector<std::string> &args);
int run_command(const std::vector<std::string> &args);
// In builds with the HTTP library: the filter's windows as a page for a browser.
int preview_command(const std::vector<std::string> &args);

// Linux builds: one copy of the filter for a run with several jobs (see worker_protocol.h).
int worker_command(const std::vector<std::string> &args);

#endif
