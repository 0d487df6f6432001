/*
 * Wraps a CLI11 app. Options, repeated options and flags bind straight to the caller's variables.
 * parse() fills them and returns what CLI11 left over, and parse_known() also refuses leftover
 * "--" names. Parse errors become usage errors that point to the command's help.
 */
#include "host/cli/command_line.h"

#include <utility>

CommandLine::CommandLine(std::string command) : command_(std::move(command)) {
    // What is not an option is left over, so that names starting with '-' stay positional.
    app_.allow_extras();
    // Removing CLI11's own help flag and adding -h,--help as a plain flag lets parsing finish, so
    // the command can print its own text.
    app_.set_help_flag();
    app_.add_flag("-h,--help", help_);
}

void CommandLine::option(const std::string &name, std::string &value) {
    app_.add_option(name, value)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void CommandLine::repeated(const std::string &name, std::vector<std::string> &values) {
    app_.add_option(name, values)->allow_extra_args(false);
}

void CommandLine::flag(const std::string &name, bool &value) {
    app_.add_flag(name, value);
}

std::vector<std::string> CommandLine::parse(const std::vector<std::string> &args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend()); // as CLI11 takes them
    try {
        app_.parse(reversed);
    } catch (const CLI::ArgumentMismatch &error) {
        // CLI11 names the option first: "--track: 1 required TEXT missing".
        const std::string text = error.what();
        throw usage_error(text.substr(0, text.find(':')) + " wants a value");
    } catch (const CLI::ParseError &error) {
        throw refusal(error.what());
    }
    return app_.remaining();
}

std::vector<std::string> CommandLine::parse_known(const std::vector<std::string> &args) {
    const std::vector<std::string> rest = parse(args);
    if (help_) return rest;
    for (const std::string &arg : rest)
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
            throw refusal("unknown option '" + arg.substr(0, arg.find('=')) + "'");
    return rest;
}

HostError CommandLine::refusal(const std::string &message) const {
    return usage_error(message + " (see ormelt-host " + command_ + " --help)");
}
