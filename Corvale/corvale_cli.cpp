/*
 * Runs the command-line program. It parses the arguments, loads the settings, and then either
 * starts the HTTP service or runs the pipeline on one screenshot. It prints the result as JSON or
 * as text, and can also post the result to a webhook. corvale_main ties the steps together in
 * order: parse_cli_args first, then run_corvale when parsing produced arguments. Exit code 2 comes
 * from an out-of-range port, 1 from a settings failure, a missing image or a non-OK result, and 0
 * from an OK result.
 */
#include "Corvale/corvale_cli.hpp"

#include "Corvale/http_service.hpp"
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/table_finder.hpp"

#include "Learning/hand_fields.hpp"
#include "Learning/hand_input.hpp"
#include "Learning/hand_options.hpp"
#include "Learning/range.hpp"
#include "Learning/result_envelope.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <CLI/CLI.hpp>

#include <ostream>
#include <string_view>

namespace feltwise::pipeline {
namespace {

using engine::record_member;

// The hand-written usage line is printed ahead of a parse error, both by parse_command_line and by
// the port range check below.
std::string usage_line() {
    return "usage: " + std::string(CLI_PROGRAM_NAME) +
           " [-h] [--serve] [--port PORT] [--players PLAYERS]"
           " [--street {preflop,flop,turn,river}] [--hero HERO] [--board BOARD] [--pot POT]"
           " [--hero-stack HERO_STACK] [--hero-action HERO_ACTION] [--position POSITION]"
           " [--variant VARIANT] [--iterations ITERATIONS] [--seed SEED] [--range RANGE]"
           " [--precision PRECISION] [--json]"
           " [--webhook-url WEBHOOK_URL] [--send-webhook] [--ultrathink]"
           " [--opponents {in_hand,at_table}] [--profile PROFILE] [image_path]";
}

// Prints the OK case from the envelope's input and the first element of its result array; when
// that array is missing or empty, an empty object stands in for the result. Any other status
// prints just the status and error members.
void print_text_result(const ordered_json& envelope, std::ostream& out) {
    const ordered_json status = record_member(envelope, "status");
    if (status == "OK") {
        const ordered_json input = record_member(envelope, "input");
        const ordered_json results = record_member(envelope, "result");
        const ordered_json result =
            results.is_array() && !results.empty() ? results.front() : ordered_json::object();
        const std::string board = engine::card_list_text(record_member(input, "board"));
        out << "Status: OK\n"
            << "Players: " << players_text(input) << "\n"
            << "Street: " << value_text(record_member(input, "street")) << "\n"
            << "Hero: " << engine::card_list_text(record_member(input, "hero")) << "\n"
            << "Board: " << (board.empty() ? "-" : board) << "\n"
            << "Iterations: " << value_text(record_member(result, "iterations")) << "\n"
            << "Win%: " << value_text(record_member(result, "win_pct")) << "\n"
            << "Tie%: " << value_text(record_member(result, "tie_pct")) << "\n"
            << "Loss%: " << value_text(record_member(result, "loss_pct")) << "\n"
            << "Equity%: " << value_text(record_member(result, "equity_pct")) << "\n";
        // Lines of the members appended to the result, where the result has them.
        for (const auto& [key, name] : {std::pair{"method", "Method"},
                                        {"outcomes", "Outcomes"},
                                        {"std_error_pct", "Std error%"}}) {
            const ordered_json value = record_member(result, key);
            // A member the result lacks (null) prints no line at all, rather than an empty one.
            if (!value.is_null()) {
                out << name << ": " << value_text(value) << "\n";
            }
        }
        // Each range is read as a string, so a non-string entry makes get throw. The labels are
        // joined with "; ", so two ranges print as "Ranges: <first>; <second>".
        if (const ordered_json ranges = record_member(input, "ranges"); ranges.is_array()) {
            std::string labels;
            for (const auto& text : ranges) {
                labels +=
                    (labels.empty() ? "" : "; ") + engine::range_label(text.get<std::string>());
            }
            out << "Ranges: " << labels << "\n";
        }
        const ordered_json analysis = record_member(envelope, "analysis");
        // The analysis section is printed only when analysis is a non-empty string, so a run
        // without analysis prints nothing after the results.
        if (analysis.is_string() && !analysis.get_ref<const std::string&>().empty()) {
            out << "\n--- Strategy Analysis ---\n" << analysis.get<std::string>() << "\n";
        }
        return;
    }
    // A missing member shows as "?", so an envelope with no error_code prints "Error: [?]
    // <description>".
    const auto text_or_mark = [&](const char* key) {
        const ordered_json value = record_member(envelope, key);
        return value.is_null() ? std::string("?") : value_text(value);
    };
    out << "Status: " << text_or_mark("status") << "\n"
        << "Error: [" << text_or_mark("error_code") << "] " << text_or_mark("error_description")
        << "\n";
}

} // namespace

// Builds the CLI11 app over local variables. When parse_command_line reports an exit code, for
// help or a parse error, only that code is returned. Otherwise the parsed values are copied into
// CliArgs.
ParsedCli parse_cli_args(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err) {
    CLI::App app{std::string(CLI_DESCRIPTION), std::string(CLI_PROGRAM_NAME)};
    // Every option keeps its last occurrence, so "--port 80 --port 81" gives 81 instead of
    // failing.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::string image_path;
    bool serve = false;
    std::string port;
    bool json = false;
    std::string webhook_url;
    bool send_webhook = false;
    bool ultrathink = false;

    auto* o_image = app.add_option("image_path", image_path, "Path to poker table screenshot.");
    app.add_flag("--serve", serve, "Start HTTP server instead of CLI pipeline.");
    // The port is taken as text that must pass the whole-number check; its 0 to 65535 range is
    // checked after parsing.
    auto* o_port = app.add_option("--port", port, "Server port (default: from settings.json).")
                       ->type_name("INT")
                       ->check(engine::whole_number_check());
    engine::HandOptionSet hand_options(
        app, {.players = "Total players (2-10). Overrides vision AI.",
              .street = "Hand street: preflop/flop/turn/river. Overrides vision AI.",
              .hero = "Hero cards, e.g. \"As Kd\". Overrides vision AI.",
              .board = "Board cards, e.g. \"Qs Jh 2c\". Overrides vision AI.",
              .pot = "Current pot size. Overrides vision AI.",
              .hero_stack = "Hero stack size. Overrides vision AI.",
              .hero_action = "Hero action: call/raise/fold/check. Overrides vision AI.",
              .position = "Position: BTN/SB/BB/UTG/MP/CO. Overrides vision AI.",
              .variant = "Game variant: texas_holdem or omaha.",
              .iterations = "Monte Carlo iterations (default: from settings).",
              .seed = "Random seed for reproducible simulations."});
    hand_options.add_range_option(
        app, "Opponents' range, e.g. \"QQ+,AKs,AhKh\", \"top 15%\", weights \"AA@50\": once for "
             "every opponent, or once per opponent in seat order (default: from settings.json, "
             "else random).");
    hand_options.add_precision_option(app);
    app.add_flag("--json", json, "Output result in JSON format.");
    auto* o_webhook_url =
        app.add_option("--webhook-url", webhook_url, "Webhook URL for result delivery.");
    app.add_flag("--send-webhook", send_webhook, "Send result payload to --webhook-url.");
    app.add_flag("--ultrathink", ultrathink, "Enable LLM strategy analysis after simulation.");
    std::string opponents;
    auto* o_opponents =
        app.add_option("--opponents", opponents,
                       "Count the equity is computed against: in_hand (the players still in "
                       "the hand, when the reader tells them) or at_table (default: from "
                       "settings.json, else in_hand).")
            ->type_name("{in_hand,at_table}")
            ->check(CLI::IsMember({"in_hand", "at_table"}).description(""));
    std::string profile;
    auto* o_profile = app.add_option("--profile", profile,
                                     "Client profile folder of the local reader (default: from "
                                     "settings.json, else the built-in one).");

    ParsedCli parsed;
    if (const auto code =
            engine::parse_command_line(app, args, out, err, usage_line(), CLI_PROGRAM_NAME)) {
        parsed.exit_code = *code;
        return parsed;
    }

    // Whether an option was given is decided by its count, not by its value, so "--profile ''"
    // yields an empty string rather than nullopt.
    const auto text_of = [](CLI::Option* option, const std::string& value) {
        return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    CliArgs result;
    result.image_path = text_of(o_image, image_path);
    result.serve = serve;
    if (o_port->count() > 0) {
        // The whole-number check has already accepted this text, so the parsed value is used
        // without testing. "--port 70000" is then refused with the usage line and exit code 2,
        // before any settings are read.
        const long long number = saturate_int64(*parse_whole_number(port));
        if (number < 0 || number > 65535) {
            err << usage_line() << "\n"
                << CLI_PROGRAM_NAME << ": error: --port: " << port
                << " is not a port number (0 to 65535)\n";
            parsed.exit_code = 2;
            return parsed;
        }
        result.port = static_cast<int>(number);
    }
    PipelineOptions& o = result.options;
    // Only the HandOptions base part of the pipeline options is assigned here; the remaining
    // fields are set just below.
    static_cast<engine::HandOptions&>(o) = hand_options.values();
    // The local reader's switches, read from the environment once, at start.
    o.local = readers::local_read_options_from_environment();
    o.ultrathink = ultrathink;
    o.opponents = text_of(o_opponents, opponents);
    result.json = json;
    result.webhook_url = text_of(o_webhook_url, webhook_url);
    result.send_webhook = send_webhook;
    result.profile = text_of(o_profile, profile);
    parsed.args = std::move(result);
    return parsed;
}

// The host comes from server.host or the default. The port is the --port value when given, else
// server.port when it is an integer, else the default: a settings port written as the string
// "9000" falls back to the default.
std::pair<std::string, int> serve_address(const PipelineSettings& settings,
                                          const std::optional<int>& port) {
    const ordered_json& server = settings_section(settings, "server");
    const std::string host = section_text_or(server, "host", DEFAULT_SERVER_HOST);
    return {host, port.value_or(server.contains("port") && server["port"].is_number_integer()
                                    ? server["port"].get<int>()
                                    : DEFAULT_SERVER_PORT)};
}

namespace {

// The local reader with its built-in profile reads the largest table of a screenshot; when the
// screenshot shows more, the user hears of them and of the command that reads every one.
void note_other_tables(const std::string& image_path, const PipelineSettings& settings,
                       bool skip_crop, std::ostream& err) {
    const ordered_json& vision = settings_section(settings, "vision");
    const std::string provider = ascii_lower(section_text_or(vision, "provider", ""));
    // The provider is lowercased first, so "Local" counts. The note is skipped when a profile is
    // set or cropping is skipped.
    if (provider != "local" || section_text(vision, "profile") || skip_crop) {
        return;
    }
    try {
        const cv::Mat bgr = readers::read_bgr_image(image_path);
        // An image that reads as empty counts as zero tables, so no note is printed for it.
        const std::size_t tables = bgr.empty() ? 0 : readers::find_tables(bgr).size();
        if (tables > 1) {
            err << "Note: " << tables << " tables were found on this screenshot; this is the "
                << "reading of the largest. `local_analyzer --all " << image_path
                << "` reads every one.\n";
        }
    } catch (const std::exception&) {
        // The reading has said what is wrong with the file.
    }
}

} // namespace

// A settings load failure returns 1, as a CONFIG_ERROR envelope on out in JSON mode or as a text
// line on err otherwise. --profile then overrides vision.profile, replacing a missing or
// non-object vision section with an empty object first.
int run_corvale(const CliArgs& args, const std::filesystem::path& settings_path, std::ostream& out,
                std::ostream& err) {
    PipelineSettings settings;
    try {
        settings = load_settings(settings_path);
    } catch (const std::exception& failure) {
        if (args.json) {
            out << dump_pretty(error_response("CONFIG_ERROR", failure.what())) << "\n";
        } else {
            err << "Error: " << failure.what() << "\n";
        }
        return 1;
    }
    if (args.profile) {
        if (!settings.contains("vision") || !settings["vision"].is_object()) {
            settings["vision"] = ordered_json::object();
        }
        settings["vision"]["profile"] = *args.profile;
    }

    // Serving returns from here, so an image path given alongside --serve is ignored.
    if (args.serve) {
        const auto [host, port] = serve_address(settings, args.port);
        ServiceOptions service;
        service.local_reading = args.options.local;
        return serve(settings, host, port, out, err, service);
    }

    if (!args.image_path || args.image_path->empty()) {
        err << "Error: image_path is required when not using --serve.\n";
        return 1;
    }

    // The table note runs after the pipeline and writes to err, so JSON output on out is never
    // mixed with it.
    const ordered_json envelope = pipeline(*args.image_path, settings, args.options);
    note_other_tables(*args.image_path, settings, args.options.local.skip_crop, err);

    std::optional<WebhookResult> webhook;
    std::optional<std::string> webhook_error;
    if (args.send_webhook) {
        // --send-webhook without a URL sends nothing; it records the outcome as not sent, together
        // with an error text.
        if (!args.webhook_url || args.webhook_url->empty()) {
            webhook = WebhookResult{false, ""};
            webhook_error = "Webhook URL not provided. Use --webhook-url with --send-webhook.";
        } else {
            webhook = feltwise::send_webhook(*args.webhook_url, envelope, args.webhook_timeout);
        }
    }

    // In JSON mode only the envelope is printed; the webhook outcome appears only in text mode.
    if (args.json) {
        out << dump_pretty(envelope) << "\n";
    } else {
        print_text_result(envelope, out);
        if (webhook) {
            out << "Webhook sent: " << (webhook->sent ? "True" : "False") << "\n";
            // The response text is shown only when no error was recorded and the response is
            // non-empty.
            if (!webhook_error && !webhook->text.empty()) {
                out << "Webhook response: " << webhook->text << "\n";
            }
            if (webhook_error) {
                out << "Webhook error: " << *webhook_error << "\n";
            }
        }
    }
    // Exit code 0 only when the envelope's status is "OK"; a missing status reads as empty and
    // gives 1.
    return envelope.value("status", "") == "OK" ? 0 : 1;
}

int corvale_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedCli parsed = parse_cli_args(args, out, err);
    if (!parsed.args) {
        return parsed.exit_code;
    }
    // The settings file path is taken from settings_file() rather than from an argument.
    return run_corvale(*parsed.args, settings_file(), out, err);
}

} // namespace feltwise::pipeline
