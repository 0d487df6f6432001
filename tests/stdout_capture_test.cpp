// What a call writes to standard output, taken while standard output is given back after it.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "host/base/host_error.h"
#include "host/editor/stdout_capture.h"

namespace {

TEST(StdoutCapture, TakesWhatACallPrintsAndGivesStandardOutputBack) {
    const std::string text = capture_stdout([] {
        std::printf("from printf\n");
        std::fwrite("from fwrite", 1, 11, stdout);
    });
    EXPECT_EQ(text, "from printf\nfrom fwrite");
    EXPECT_THROW(capture_stdout([] {
                     std::printf("lost");
                     throw HostError("in the middle");
                 }),
                 HostError);
    EXPECT_EQ(capture_stdout([] { std::printf("again"); }), "again") << "output was restored";
}

} // namespace
