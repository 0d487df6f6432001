// What the host's end-to-end suites share: the command line of a filter run, a folder of inputs
// made once per suite, and a fresh folder per test that the host runs in.
#ifndef ORMELT_TESTS_HOST_RUN_FIXTURE_H
#define ORMELT_TESTS_HOST_RUN_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host_process.h"

// "run" and `args`, with Ormelt's module added unless `args` name one with --module.
std::vector<std::string> filter_run_args(const std::vector<std::string> &args);
// run_host with the command line of filter_run_args.
HostRun run_filter(const std::vector<std::string> &args, const std::string &folder,
                   const ChildSetup &setup = {});

// A suite `Suite` derives from HostRunFixture<Suite>; its inputs, if it needs any, are written
// by its public `static void make_inputs(const ScratchFolder &inputs)`, once for the whole suite,
// since the ffmpeg program takes a while to make them. Each suite has a folder of its own.
template <typename Suite> class HostRunFixture : public testing::Test {
  public:
    static void make_inputs(const ScratchFolder &) {}

  protected:
    static void SetUpTestSuite() {
        inputs_ = std::make_unique<ScratchFolder>();
        Suite::make_inputs(*inputs_);
    }
    static void TearDownTestSuite() {
        inputs_.reset();
    }

    static std::string input(const std::string &name) {
        return inputs_->path(name);
    }
    // A filter run in the test's own folder, `out_`.
    HostRun host(const std::vector<std::string> &args) {
        return run_filter(args, out_.path());
    }

    ScratchFolder out_;

  private:
    static inline std::unique_ptr<ScratchFolder> inputs_;
};

#endif
