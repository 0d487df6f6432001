/*
 * Builds a filter run's command line and hands it, with the test's folder and child setup, to
 * run_host.
 */
#include "tests/support/host_run_fixture.h"

std::vector<std::string> filter_run_args(const std::vector<std::string> &args) {
    std::vector<std::string> command{"run"};
    command.insert(command.end(), args.begin(), args.end());
    bool names_module = false;
    for (const std::string &arg : args)
        names_module = names_module || arg == "--module";
    // Only an argument exactly equal to "--module" stops the default, which otherwise goes after
    // every caller argument.
    if (!names_module) command.insert(command.end(), {"--module", ORMELT_MODULE_PATH});
    return command;
}

HostRun run_filter(const std::vector<std::string> &args, const std::string &folder,
                   const ChildSetup &setup) {
    return run_host(filter_run_args(args), folder, setup);
}
