// The positional command lines of the diagnostic programs: named values taken out wherever they
// stand, the rest by position, and a failure of the body reported as "Error: ..." with status 1.
#include "platform/arguments.hpp"

#include "platform/errors.hpp"
#include "tests/support/failure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace feltwise {
namespace {

using testing::failure_of;

TEST(Arguments, WordsAfterTheProgramNameInOrder) {
    const char* argv[] = {"prog", "a.png", "--all", ""};
    const Arguments args(4, argv);
    EXPECT_EQ(args.words(), (std::vector<std::string>{"a.png", "--all", ""}));
    EXPECT_EQ(args[1], "--all");
    EXPECT_EQ(args.at_or(2, "x"), "");
    EXPECT_EQ(args.at_or(3, "x"), "x");
    EXPECT_TRUE(Arguments(1, argv).empty());
}

TEST(Arguments, NamedValueIsTakenOutWhereverItStands) {
    const struct {
        std::vector<std::string> words;
        std::optional<std::string> value;
        std::vector<std::string> left;
    } cases[] = {
        {{"--profile", "dir", "image.png"}, "dir", {"image.png"}},
        {{"image.png", "--profile=x", "hero_cards"}, "x", {"image.png", "hero_cards"}},
        {{"--profile", "a", "image.png", "--profile=b"}, "b", {"image.png"}},
        {{"image.png", "--profiles", "x"}, std::nullopt, {"image.png", "--profiles", "x"}},
        {{"--profile=a=b"}, "a=b", {}},
        {{}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        Arguments args(c.words);
        EXPECT_EQ(args.take_value("--profile", "a folder"), c.value);
        EXPECT_EQ(args.words(), c.left);
    }
}

TEST(Arguments, MissingOrEmptyValueIsRefused) {
    for (const std::vector<std::string>& words : {std::vector<std::string>{"x", "--out"},
                                                  {"--out", ""},
                                                  {"--out="},
                                                  {"--out", "a", "--out"}}) {
        Arguments args(words);
        EXPECT_EQ(failure_of([&] { args.take_value("--out", "a file"); }), "--out needs a file");
    }
}

TEST(Arguments, FlagIsTakenOutEveryTimeItStands) {
    const struct {
        std::vector<std::string> words;
        bool found;
        std::vector<std::string> left;
    } cases[] = {
        {{"--control"}, true, {}},
        {{"-platform", "xcb", "--control", "x", "--control"}, true, {"-platform", "xcb", "x"}},
        {{"--controls", "--control=1", "control"}, false, {"--controls", "--control=1", "control"}},
        {{}, false, {}},
    };
    for (const auto& c : cases) {
        Arguments args(c.words);
        EXPECT_EQ(args.take_flag("--control"), c.found);
        EXPECT_EQ(args.words(), c.left);
    }
}

TEST(Arguments, NumberByPositionIsAPlainIntOrTheFallback) {
    const Arguments args(std::vector<std::string>{"12", "-3", "4x", "", " 5", "+6", "99999999999"});
    EXPECT_EQ(args.int_at_or(0, 9, "runs"), 12);
    EXPECT_EQ(args.int_at_or(1, 9, "runs"), -3);
    EXPECT_EQ(args.int_at_or(7, 9, "runs"), 9);
    for (std::size_t refused = 2; refused <= 6; ++refused) {
        EXPECT_EQ(failure_of([&] { (void)args.int_at_or(refused, 9, "runs"); }),
                  "runs must be a whole number, got '" + args[refused] + "'");
    }
}

TEST(Arguments, FailureOfTheBodyIsReportedWithStatusOne) {
    const struct {
        std::function<int()> body;
        int status;
        const char* err;
    } cases[] = {
        {[] { return 0; }, 0, ""},
        {[] { return 2; }, 2, ""},
        {[]() -> int { throw InputError("Unknown region: 'felt'"); }, 1,
         "Error: Unknown region: 'felt'\n"},
        {[]() -> int { throw std::runtime_error("disk full"); }, 1, "Error: disk full\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(run_reporting_failure(c.body, err), c.status);
        EXPECT_EQ(err.str(), c.err);
    }
}

} // namespace
} // namespace feltwise
