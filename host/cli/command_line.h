// A command's options on CLI11, as every command of the host takes them: "--name VALUE" or
// "--name=VALUE", anywhere among the positional arguments, the last one given counting for an
// option that takes one value. The help texts are the commands' own, written for people.
#ifndef ORMELT_HOST_CLI_COMMAND_LINE_H
#define ORMELT_HOST_CLI_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "host/base/host_error.h"

class CommandLine {
  public:
    // `command` names the command in messages: "see ormelt-host COMMAND --help".
    explicit CommandLine(std::string command);

    // An option with one value; given again, the last counts.
    void option(const std::string &name, std::string &value);
    // An option that may be given again, each time with one value.
    void repeated(const std::string &name, std::vector<std::string> &values);
    void flag(const std::string &name, bool &value);

    // Parses `args`. Returns what is left in order: the positional arguments, and any option that
    // was not declared. Throws a usage error for an option without its value.
    std::vector<std::string> parse(const std::vector<std::string> &args);
    // parse(), then refuses an undeclared option ("--name") unless help was asked for; returns
    // the positional arguments.
    std::vector<std::string> parse_known(const std::vector<std::string> &args);

    // Whether the option was on the command line, with a value or not.
    bool given(const std::string &name) const {
        return app_.count(name) > 0;
    }

    // -h or --help was given.
    bool help() const {
        return help_;
    }
    // The usage error for a command line the command cannot take: `message`, then where to read
    // more.
    HostError refusal(const std::string &message) const;

  private:
    std::string command_;
    CLI::App app_;
    bool help_ = false;
};

#endif
