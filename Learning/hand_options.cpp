#include "Learning/hand_options.hpp"

#include "Learning/hand_fields.hpp"
#include "Learning/whole_number.hpp"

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
            return parse_real_field(value) ? std::string() : "invalid number value: '" + value + "'";
        },
        "", "number");
}

HandOptionSet::HandOptionSet(CLI::App& app, const HandOptionHelp& help) {
    options_[PLAYERS] = app.add_option("--players", texts_[PLAYERS], help.players)
                            ->type_name("INT")
                            ->check(whole_number_check());
    options_[STREET] =
        app.add_option("--street", texts_[STREET], help.street)
            ->type_name("{preflop,flop,turn,river}")
            ->check(CLI::IsMember({"preflop", "flop", "turn", "river"}).description(""));
    options_[HERO] = app.add_option("--hero", texts_[HERO], help.hero);
    options_[BOARD] = app.add_option("--board", texts_[BOARD], help.board);
    options_[POT] = app.add_option("--pot", texts_[POT], help.pot)
                        ->type_name("FLOAT")
                        ->check(real_number_check());
    options_[STACK] = app.add_option("--hero-stack", texts_[STACK], help.hero_stack)
                          ->type_name("FLOAT")
                          ->check(real_number_check());
    options_[ACTION] = app.add_option("--hero-action", texts_[ACTION], help.hero_action);
    options_[POSITION] = app.add_option("--position", texts_[POSITION], help.position);
    options_[VARIANT] = app.add_option("--variant", texts_[VARIANT], help.variant);
    options_[ITERATIONS] = app.add_option("--iterations", texts_[ITERATIONS], help.iterations)
                               ->type_name("INT")
                               ->check(whole_number_check());
    options_[SEED] = app.add_option("--seed", texts_[SEED], help.seed)
                         ->type_name("INT")
                         ->check(whole_number_check());
}

void HandOptionSet::add_range_option(CLI::App& app, const std::string& help) {
    // Each --range takes one text; repeated, every text is kept in order.
    app.add_option("--range", ranges_, help)
        ->type_name("TEXT")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

HandOptions HandOptionSet::values() const {
    const auto text = [&](Slot slot) {
        return options_[slot]->count() > 0 ? std::optional<std::string>(texts_[slot])
                                           : std::nullopt;
    };
    HandOptions o;
    if (options_[PLAYERS]->count() > 0) {
        o.players = saturate_int64(*parse_whole_number(texts_[PLAYERS]));
    }
    o.street = text(STREET);
    o.hero = text(HERO);
    o.board = texts_[BOARD];
    if (options_[POT]->count() > 0) {
        o.pot = parse_real_field(texts_[POT]);
    }
    if (options_[STACK]->count() > 0) {
        o.hero_stack = parse_real_field(texts_[STACK]);
    }
    o.hero_action = text(ACTION);
    o.position = text(POSITION);
    o.variant = text(VARIANT);
    if (options_[ITERATIONS]->count() > 0) {
        o.iterations = saturate_int(*parse_whole_number(texts_[ITERATIONS]));
    }
    if (options_[SEED]->count() > 0) {
        o.seed = modulo_2_64(*parse_whole_number(texts_[SEED]));
    }
    o.ranges = ranges_;
    return o;
}

} // namespace feltwise::engine
