// Words of a command line shown for reuse: quoted only where a shell would read them otherwise.
#include <utility>

#include <gtest/gtest.h>

#include "host/preview/export_target.h"

namespace {

TEST(ShellWord, QuotesOnlyWhatAShellWouldReadOtherwise) {
    const std::pair<const char *, const char *> cases[] = {
        {"build/ormelt-host", "build/ormelt-host"},
        {"範囲閾値=200", "範囲閾値=200"},
        {"out_%04d.png", "out_%04d.png"},
        {"my clip.mp4", "'my clip.mp4'"},
        {"it's", "'it'\\''s'"},
        {"$(rm -rf x)", "'$(rm -rf x)'"},
        {"", "''"},
    };
    for (const auto &[text, word] : cases)
        EXPECT_EQ(shell_word(text), word);
}

} // namespace
