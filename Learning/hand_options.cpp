/*
 * Declares the shared hand options on a CLI11 app and turns what was parsed back into typed
 * HandOptions. Every option but --range writes its raw text into texts_ at its slot, and options_
 * keeps the option's pointer so values() can tell a given option from an absent one. Each INT or
 * FLOAT option is checked at parse time by the same parser that values() applies later, so any
 * value that passed the check converts there. parse_command_line must run before values() reads
 * anything.
 */
#include "Learning/hand_options.hpp"

#include "Learning/hand_fields.hpp"
#include "Learning/simulation.hpp"
#include "platform/text.hpp"

#include <CLI/CLI.hpp>

#include <ostream>

namespace feltwise::engine {

std::optional<int> parse_command_line(CLI::App& app, const std::vector<std::string>& args,
                                      std::ostream& out, std::ostream& err,
                                      const std::string& usage, std::string_view program) {
    try {
        // CLI11 takes the arguments in reverse order.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        err << usage << "\n" << program << ": error: " << error.what() << "\n";
        return 2;
    }
    return std::nullopt;
}

// An empty string from the lambda accepts the value; any other text is the error message CLI11
// raises as a ParseError, which parse_command_line prints on err with exit code 2.
CLI::Validator whole_number_check() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            return parse_whole_number(value) ? std::string()
                                             : "invalid integer value: '" + value + "'";
        },
        "", "integer");
}

CLI::Validator real_number_check() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            return parse_real_field(value) ? std::string()
                                           : "invalid number value: '" + value + "'";
        },
        "", "number");
}

HandOptionSet::HandOptionSet(CLI::App& app, const HandOptionHelp& help) {
    // Binds the option to texts_[slot] and records it in options_[slot]; the app holds a pointer
    // into texts_, which is why the object must not be copied or moved.
    const auto text = [&](Slot slot, const char* name, const std::string& help_text) {
        options_[slot] = app.add_option(name, texts_[slot], help_text);
        return options_[slot];
    };
    const auto whole = [&](Slot slot, const char* name, const std::string& help_text) {
        text(slot, name, help_text)->type_name("INT")->check(whole_number_check());
    };
    const auto real = [&](Slot slot, const char* name, const std::string& help_text) {
        text(slot, name, help_text)->type_name("FLOAT")->check(real_number_check());
    };
    whole(PLAYERS, "--players", help.players);
    // IsMember refuses any street but these four while parsing, so values() can pass the text
    // through unchecked.
    text(STREET, "--street", help.street)
        ->type_name("{preflop,flop,turn,river}")
        ->check(CLI::IsMember({"preflop", "flop", "turn", "river"}).description(""));
    text(HERO, "--hero", help.hero);
    text(BOARD, "--board", help.board);
    real(POT, "--pot", help.pot);
    real(STACK, "--hero-stack", help.hero_stack);
    text(ACTION, "--hero-action", help.hero_action);
    text(POSITION, "--position", help.position);
    text(VARIANT, "--variant", help.variant);
    whole(ITERATIONS, "--iterations", help.iterations);
    whole(SEED, "--seed", help.seed);
}

// ranges_ has no slot in options_, so values() copies it whether or not --range was declared or
// given; it is empty in both cases.
void HandOptionSet::add_range_option(CLI::App& app, const std::string& help) {
    // Each --range takes one text; repeated, every text is kept in order.
    app.add_option("--range", ranges_, help)
        ->type_name("TEXT")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void HandOptionSet::add_precision_option(CLI::App& app) {
    // Only this call fills the PRECISION slot; without it options_[PRECISION] stays null from its
    // {} initialiser, and given() reports it as absent.
    options_[PRECISION] =
        app.add_option("--precision", texts_[PRECISION],
                       "Deal until the standard error of the equity is at most this many points "
                       "(within --iterations; default bound " +
                           std::to_string(PRECISION_MAX_ITERATIONS) + ").")
            ->type_name("FLOAT")
            ->check(real_number_check());
}

HandOptions HandOptionSet::values() const {
    // An option not declared (--precision without add_precision_option) is one not given.
    const auto given = [&](Slot slot) {
        // A count above zero means the option appeared on the command line at least once.
        return options_[slot] != nullptr && options_[slot]->count() > 0;
    };
    const auto text = [&](Slot slot) {
        return given(slot) ? std::optional<std::string>(texts_[slot]) : std::nullopt;
    };
    const auto whole = [&](Slot slot) {
        return given(slot) ? parse_whole_number(texts_[slot]) : std::nullopt;
    };
    const auto real = [&](Slot slot) {
        return given(slot) ? parse_real_field(texts_[slot]) : std::nullopt;
    };
    HandOptions o;
    if (const auto players = whole(PLAYERS)) {
        o.players = saturate_int64(*players);
    }
    o.street = text(STREET);
    o.hero = text(HERO);
    // The board is read even when not given: texts_[BOARD] then holds its default "", which is the
    // HandOptions form for no board.
    o.board = texts_[BOARD];
    o.pot = real(POT);
    o.hero_stack = real(STACK);
    o.hero_action = text(ACTION);
    o.position = text(POSITION);
    o.variant = text(VARIANT);
    if (const auto iterations = whole(ITERATIONS)) {
        o.iterations = saturate_int(*iterations);
    }
    if (const auto seed = whole(SEED)) {
        o.seed = modulo_2_64(*seed);
    }
    o.ranges = ranges_;
    o.precision = real(PRECISION);
    return o;
}

} // namespace feltwise::engine
