// The largest iteration count the learning command line accepts (any larger value saturates to
// it) runs in full: 2^31 - 1 deals of a heads-up river spot, which takes about a minute.
#include "tests/engine/learning_cli_helpers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace feltwise::engine {
namespace {

TEST(LargestIterationCount, RunsOnTheLearningCommandLine) {
    const auto run = testing::run_library({"--json", "--players", "2", "--street", "river",
                                           "--hero", "As Ks", "--board", "Qs Js Ts 2d 3c",
                                           "--iterations", "99999999999", "--seed", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto envelope = nlohmann::ordered_json::parse(testing::after_prompt(run.out));
    EXPECT_EQ(envelope["status"], "OK");
    EXPECT_EQ(envelope["result"][0]["iterations"], 2147483647);
    EXPECT_EQ(envelope["result"][0]["equity_pct"], 100.0);
}

} // namespace
} // namespace feltwise::engine
