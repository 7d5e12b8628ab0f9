#pragma once
// The hand options that both command lines take (poker_learning_cli and corvale), declared in
// one place so that they parse and check their values alike:
//   --players INT  --street {preflop,flop,turn,river}  --hero HERO  --board BOARD  --pot FLOAT
//   --hero-stack FLOAT  --hero-action ACTION  --position POSITION  --variant VARIANT
//   --iterations INT  --seed INT
// and, for a front end that asks for them, --range TEXT (add_range_option; repeated: one per
// opponent) and --precision FLOAT (add_precision_option).
// INT values are whole numbers (platform/text.hpp), FLOAT values reals as the hand
// fields read them (Learning/hand_fields.hpp); a value of another form is a usage error.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
class Validator;
} // namespace CLI

namespace feltwise::engine {

// What a run was told about the hand; an absent value was not given.
struct HandOptions {
    std::optional<std::int64_t> players;
    std::optional<std::string> street;
    std::optional<std::string> hero;
    std::string board; // "" when not given
    std::optional<double> pot;
    std::optional<double> hero_stack;
    std::optional<std::string> hero_action;
    std::optional<std::string> position;
    std::optional<std::string> variant;
    std::optional<int> iterations;
    std::optional<std::uint64_t> seed; // any whole number, taken modulo 2^64
    std::vector<std::string> ranges;   // --range, in the order given
    // --precision: deal until the standard error of the equity is at most this many points,
    // within the iterations (PRECISION_MAX_ITERATIONS when none are given).
    std::optional<double> precision;
};

// The help text of each option; the front ends word them for their own use.
struct HandOptionHelp {
    std::string players;
    std::string street;
    std::string hero;
    std::string board;
    std::string pot;
    std::string hero_stack;
    std::string hero_action;
    std::string position;
    std::string variant;
    std::string iterations;
    std::string seed;
};

// Parses `args` (the program's arguments without its name) with `app`. --help prints the help
// on `out` and gives 0; a refused command line prints `usage` and "{program}: error: ..." on
// `err` and gives 2; nothing when the run goes on.
std::optional<int> parse_command_line(CLI::App& app, const std::vector<std::string>& args,
                                      std::ostream& out, std::ostream& err,
                                      const std::string& usage, std::string_view program);

// CLI11 checks: a whole number, a real number.
CLI::Validator whole_number_check();
CLI::Validator real_number_check();

// Declares the hand options on an app; after the app parsed, values() gives what was given.
// The app keeps pointers into this object, so it stays where it was made.
class HandOptionSet {
  public:
    HandOptionSet(CLI::App& app, const HandOptionHelp& help);
    HandOptionSet(const HandOptionSet&) = delete;
    HandOptionSet& operator=(const HandOptionSet&) = delete;

    HandOptions values() const;

    // Declares --range TEXT: each occurrence one range text, all kept in order (values().ranges).
    void add_range_option(CLI::App& app, const std::string& help);

    // Declares --precision FLOAT (values().precision).
    void add_precision_option(CLI::App& app);

  private:
    enum Slot {
        PLAYERS,
        STREET,
        HERO,
        BOARD,
        POT,
        STACK,
        ACTION,
        POSITION,
        VARIANT,
        ITERATIONS,
        SEED,
        PRECISION
    };
    std::array<std::string, PRECISION + 1> texts_;
    std::array<CLI::Option*, PRECISION + 1> options_{};
    std::vector<std::string> ranges_;
};

} // namespace feltwise::engine
