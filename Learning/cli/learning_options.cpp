/*
 * Builds the CLI11 parser of the learning command line, runs it over the arguments and turns the
 * parsed values into CliOptions. The shared hand options are registered through HandOptionSet.
 * This program's own flags and text options bind to locals, and the Option handles kept for the
 * text options tell a value given but empty from one not given. A parse that ends early (help or a
 * refusal) returns only an exit code. Otherwise the iteration defaults are filled in after
 * parsing, the precision default first.
 */
#include "Learning/cli/learning_options.hpp"

#include "Learning/hand_fields.hpp"
#include "Learning/hand_options.hpp"
#include "Learning/simulation.hpp"
#include "platform/text.hpp"

#include <CLI/CLI.hpp>

namespace feltwise::engine {
namespace {

// The usage line written before a refusal; it is literal text, so an option added to the app
// appears here only when it is added to this string too.
std::string usage_line() {
    return "usage: " + std::string(PROGRAM_NAME) +
           " [-h] [--players PLAYERS] [--street {preflop,flop,turn,river}] [--hero HERO]"
           " [--board BOARD] [--pot POT] [--hero-stack HERO_STACK] [--hero-action HERO_ACTION]"
           " [--position POSITION] [--variant VARIANT] [--iterations ITERATIONS] [--seed SEED]"
           " [--range RANGE]"
           " [--json] [--include-input] [--webhook-url WEBHOOK_URL] [--send-webhook]"
           " [--input-json INPUT_JSON] [--input-file INPUT_FILE]";
}

} // namespace

ParsedArgs parse_args(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{std::string(PROGRAM_DESCRIPTION), std::string(PROGRAM_NAME)};
    app.footer(std::string(HELP_FOOTER));
    // Each option registered after this keeps the last of repeated values, e.g. --seed 1 --seed 2
    // gives 2.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    bool json = false;
    bool include_input = false;
    std::string webhook_url;
    bool send_webhook = false;
    std::string input_json;
    std::string input_file;
    // --exact-budget is bound as text; whole_number_check tests it at parse time, and
    // parse_whole_number with saturate_int64 turns it into the 64-bit budget afterwards.
    std::string exact_budget;

    HandOptionSet hand_options(
        app, {.players = "Total players (2-10).",
              .street = "Hand street: preflop/flop/turn/river.",
              .hero = "Hero cards, e.g. \"As Kd\".",
              .board = "Board cards, e.g. \"Qs Jh 2c\" (optional on preflop).",
              .pot = "Current pot size.",
              .hero_stack = "Hero stack size.",
              .hero_action = "Hero action: call/raise/fold/check.",
              .position = "Position: BTN/SB/BB/UTG/MP/CO.",
              .variant = "Game variant: texas_holdem or omaha.",
              .iterations =
                  "Monte Carlo iterations. Default: " + std::to_string(DEFAULT_ITERATIONS) + ".",
              .seed = "Optional random seed for reproducible simulations."});
    hand_options.add_range_option(
        app, "Opponents' range, e.g. \"QQ+,AKs,AhKh\", \"top 15%\", weights \"AA@50\": once for "
             "every opponent, or once per opponent in seat order. Default: random.");
    hand_options.add_precision_option(app);
    auto* o_exact_budget =
        app.add_option("--exact-budget", exact_budget,
                       "Count the equity exactly when the work is at most this (about one "
                       "hand ranked per unit; 0 never). Default: " +
                           std::to_string(DEFAULT_EXACT_BUDGET) + ".")
            ->type_name("INT")
            ->check(whole_number_check());
    app.add_flag("--json", json, "Output result in JSON.");
    app.add_flag("--include-input", include_input,
                 "Include normalized input object in JSON output payload.");
    auto* o_webhook_url =
        app.add_option("--webhook-url", webhook_url,
                       "Webhook URL for result delivery (used with --send-webhook).");
    app.add_flag("--send-webhook", send_webhook, "Send result payload to --webhook-url.");
    auto* o_input_json = app.add_option(
        "--input-json", input_json,
        "Input JSON string, e.g. "
        "{\"players\":6,\"street\":\"flop\",\"hero\":\"As Kd\",\"board\":\"Qs Jh 2c\"}");
    auto* o_input_file =
        app.add_option("--input-file", input_file, "Path to JSON file with input payload.")
            ->type_name("PATH");

    ParsedArgs parsed;
    // A set code means the run ends here (after --help or a refused line), and the caller gets an
    // exit code but no options.
    if (const auto code = parse_command_line(app, args, out, err, usage_line(), PROGRAM_NAME)) {
        parsed.exit_code = *code;
        return parsed;
    }

    CliOptions options;
    // Copies the shared hand fields into the HandOptions base of CliOptions; the program's own
    // fields are set below.
    static_cast<HandOptions&>(options) = hand_options.values();
    // The precision default must come before the general default below; in the other order
    // iterations would already be set, and precision would never raise them.
    if (options.precision && !options.iterations) {
        options.iterations = PRECISION_MAX_ITERATIONS;
    }
    if (o_exact_budget->count() > 0) {
        options.exact_budget = saturate_int64(*parse_whole_number(exact_budget));
    }
    if (!options.iterations) {
        options.iterations = DEFAULT_ITERATIONS;
    }
    // A text option the user wrote counts even when empty, e.g. --webhook-url "" gives an empty
    // text, not nullopt; given() later treats that empty text as absent.
    auto text_of = [](CLI::Option* option, const std::string& value) {
        return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    options.json = json;
    options.include_input = include_input;
    options.webhook_url = text_of(o_webhook_url, webhook_url);
    options.send_webhook = send_webhook;
    options.input_json = text_of(o_input_json, input_json);
    options.input_file = text_of(o_input_file, input_file);
    parsed.options = std::move(options);
    return parsed;
}

} // namespace feltwise::engine
