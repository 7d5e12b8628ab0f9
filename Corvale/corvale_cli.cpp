#include "Corvale/corvale_cli.hpp"

#include "Corvale/http_service.hpp"
#include "Image2-Json/image_prep.hpp"
#include "Image2-Json/local_analyzer.hpp"
#include "Image2-Json/table_finder.hpp"

#include "Learning/hand_fields.hpp"
#include "Learning/hand_options.hpp"
#include "Learning/range.hpp"
#include "Learning/result_envelope.hpp"
#include "Learning/whole_number.hpp"
#include "platform/errors.hpp"
#include "platform/real_format.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string_view>

namespace feltwise::pipeline {
namespace {

using engine::parse_whole_number;
using engine::saturate_int;
using engine::saturate_int64;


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


// A JSON value of the result as a text line writes it.
std::string line_value(const ordered_json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_float()) {
        return format_real(value.get<double>());
    }
    return dump_line(value);
}

std::string joined_cards(const ordered_json& cards) {
    std::string text;
    if (cards.is_array()) {
        for (const auto& card : cards) {
            if (!text.empty()) {
                text += ' ';
            }
            text += line_value(card);
        }
    }
    return text;
}

ordered_json member_or_null(const ordered_json& record, const char* key) {
    if (!record.is_object()) {
        return nullptr;
    }
    const auto found = record.find(key);
    return found == record.end() ? ordered_json(nullptr) : *found;
}

void print_text_result(const ordered_json& envelope, std::ostream& out) {
    const ordered_json status = member_or_null(envelope, "status");
    if (status == "OK") {
        const ordered_json input = member_or_null(envelope, "input");
        const ordered_json results = member_or_null(envelope, "result");
        const ordered_json result =
            results.is_array() && !results.empty() ? results.front() : ordered_json::object();
        const std::string board = joined_cards(member_or_null(input, "board"));
        out << "Status: OK\n"
            << "Players: " << players_text(input) << "\n"
            << "Street: " << line_value(member_or_null(input, "street")) << "\n"
            << "Hero: " << joined_cards(member_or_null(input, "hero")) << "\n"
            << "Board: " << (board.empty() ? "-" : board) << "\n"
            << "Iterations: " << line_value(member_or_null(result, "iterations")) << "\n"
            << "Win%: " << line_value(member_or_null(result, "win_pct")) << "\n"
            << "Tie%: " << line_value(member_or_null(result, "tie_pct")) << "\n"
            << "Loss%: " << line_value(member_or_null(result, "loss_pct")) << "\n"
            << "Equity%: " << line_value(member_or_null(result, "equity_pct")) << "\n";
        // Lines of the members appended to the result, where the result has them.
        for (const auto& [key, name] : {std::pair{"method", "Method"}, {"outcomes", "Outcomes"},
                                        {"std_error_pct", "Std error%"}}) {
            const ordered_json value = member_or_null(result, key);
            if (!value.is_null()) {
                out << name << ": " << line_value(value) << "\n";
            }
        }
        if (const ordered_json ranges = member_or_null(input, "ranges"); ranges.is_array()) {
            std::string labels;
            for (const auto& text : ranges) {
                labels +=
                    (labels.empty() ? "" : "; ") + engine::range_label(text.get<std::string>());
            }
            out << "Ranges: " << labels << "\n";
        }
        const ordered_json analysis = member_or_null(envelope, "analysis");
        if (analysis.is_string() && !analysis.get_ref<const std::string&>().empty()) {
            out << "\n--- Strategy Analysis ---\n" << analysis.get<std::string>() << "\n";
        }
        return;
    }
    const auto text_or_mark = [&](const char* key) {
        const ordered_json value = member_or_null(envelope, key);
        return value.is_null() ? std::string("?") : line_value(value);
    };
    out << "Status: " << text_or_mark("status") << "\n"
        << "Error: [" << text_or_mark("error_code") << "] " << text_or_mark("error_description")
        << "\n";
}

} // namespace

ParsedCli parse_cli_args(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err) {
    CLI::App app{std::string(CLI_DESCRIPTION), std::string(CLI_PROGRAM_NAME)};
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

    const auto text_of = [](CLI::Option* option, const std::string& value) {
        return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    CliArgs result;
    result.image_path = text_of(o_image, image_path);
    result.serve = serve;
    if (o_port->count() > 0) {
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

std::pair<std::string, int> serve_address(const PipelineSettings& settings,
                                          const std::optional<int>& port) {
    const ordered_json server = settings.contains("server") && settings["server"].is_object()
                                    ? settings["server"]
                                    : ordered_json::object();
    const std::string host = server.contains("host") && server["host"].is_string()
                                 ? server["host"].get<std::string>()
                                 : DEFAULT_SERVER_HOST;
    return {host, port.value_or(server.contains("port") && server["port"].is_number_integer()
                                    ? server["port"].get<int>()
                                    : DEFAULT_SERVER_PORT)};
}

namespace {

// The local reader with its built-in profile reads the largest table of a screenshot; when the
// screenshot shows more, the user hears of them and of the command that reads every one.
void note_other_tables(const std::string& image_path, const PipelineSettings& settings,
                       bool skip_crop, std::ostream& err) {
    const auto vision = settings.find("vision");
    if (vision == settings.end() || !vision->is_object()) {
        return;
    }
    const auto text = [&](const char* key) {
        const auto found = vision->find(key);
        return found != vision->end() && found->is_string() ? found->get<std::string>()
                                                            : std::string();
    };
    std::string provider = text("provider");
    std::transform(provider.begin(), provider.end(), provider.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (provider != "local" || !text("profile").empty() || skip_crop) {
        return;
    }
    try {
        const cv::Mat bgr = readers::read_bgr_image(image_path);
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

    const ordered_json envelope = pipeline(*args.image_path, settings, args.options);
    note_other_tables(*args.image_path, settings, args.options.local.skip_crop, err);

    std::optional<WebhookResult> webhook;
    std::optional<std::string> webhook_error;
    if (args.send_webhook) {
        if (!args.webhook_url || args.webhook_url->empty()) {
            webhook = WebhookResult{false, ""};
            webhook_error = "Webhook URL not provided. Use --webhook-url with --send-webhook.";
        } else {
            webhook = feltwise::send_webhook(*args.webhook_url, envelope, args.webhook_timeout);
        }
    }

    if (args.json) {
        out << dump_pretty(envelope) << "\n";
    } else {
        print_text_result(envelope, out);
        if (webhook) {
            out << "Webhook sent: " << (webhook->sent ? "True" : "False") << "\n";
            if (!webhook_error && !webhook->text.empty()) {
                out << "Webhook response: " << webhook->text << "\n";
            }
            if (webhook_error) {
                out << "Webhook error: " << *webhook_error << "\n";
            }
        }
    }
    return envelope.value("status", "") == "OK" ? 0 : 1;
}

int corvale_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedCli parsed = parse_cli_args(args, out, err);
    if (!parsed.args) {
        return parsed.exit_code;
    }
    return run_corvale(*parsed.args, settings_file(), out, err);
}

} // namespace feltwise::pipeline
