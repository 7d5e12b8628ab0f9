/*
 * Runs one learning session after option parsing. It merges the input, asks for the confirmation
 * phrase, checks the cards and runs the simulation. It then builds the OK envelope, optionally
 * posts it to a webhook, and prints either text lines or JSON. ask_manual_confirm is the gate
 * between the input checks and any simulation work. Each std::exception from the run becomes one
 * failure report with exit 1; a refused confirmation exits 2, and success exits 0.
 */
#include "Learning/cli/poker_learning_cli.hpp"

#include "Learning/cards.hpp"
#include "Learning/hand_fields.hpp"
#include "Learning/hand_input.hpp"
#include "Learning/range.hpp"
#include "Learning/result_envelope.hpp"
#include "Learning/simulation.hpp"
#include "platform/real_format.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace feltwise::engine {

bool ask_manual_confirm(std::istream& in, std::ostream& out) {
    out << "Type exactly '" << CONFIRM_PHRASE << "': " << std::flush;
    // A bounded line: the phrase is short, so anything much longer is refused without reading
    // the rest (a stream of bytes without a line feed would otherwise grow without end).
    constexpr std::size_t MAX_LINE = 4096;
    std::string line;
    // Reads one character at a time, so the length limit applies before a character is stored:
    // once 4096 characters are kept, any further character that is not a line feed refuses the
    // line.
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            // End of input with nothing read is no answer; end of input after some text still
            // compares that text, so a last line without a line feed can confirm.
            if (line.empty()) {
                return false;
            }
            break;
        }
        if (c == '\n') {
            break;
        }
        if (line.size() >= MAX_LINE) {
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
    return trim_space(line) == CONFIRM_PHRASE;
}

namespace {

struct Outcome {
    ordered_json envelope;
    int exit_code = 0;
};

void write_text_result(std::ostream& out, const ordered_json& hand,
                       const std::vector<std::string>& hero_cards,
                       const std::vector<std::string>& board_cards, const SimulationResult& result,
                       const std::optional<WebhookResult>& webhook,
                       const std::optional<std::string>& webhook_error) {
    out << "Status: OK\n";
    out << "Players: " << hand["players"].get<std::int64_t>() << "\n";
    out << "Street: " << hand["street"].get<std::string>() << "\n";
    out << "Hero: " << join_cards(hero_cards) << "\n";
    out << "Board: " << (board_cards.empty() ? std::string("-") : join_cards(board_cards)) << "\n";
    out << "Iterations: " << result.iterations << "\n";
    out << "Win%: " << format_real(result.win_pct) << "\n";
    out << "Tie%: " << format_real(result.tie_pct) << "\n";
    out << "Loss%: " << format_real(result.loss_pct) << "\n";
    out << "Equity%: " << format_real(result.equity_pct) << "\n";
    out << "Method: " << result.method << "\n";
    out << "Outcomes: " << result.outcomes << "\n";
    out << "Std error%: " << format_real(result.std_error_pct) << "\n";
    // Ranges are printed only when the hand record carries them, each shown through range_label
    // and separated by "; ".
    if (const auto ranges = hand.find("ranges"); ranges != hand.end()) {
        std::string labels;
        for (const auto& text : *ranges) {
            labels += (labels.empty() ? "" : "; ") + range_label(text.get<std::string>());
        }
        out << "Ranges: " << labels << "\n";
    }
    // A missing URL is reported in place of a send result; these webhook lines exist only in the
    // text output.
    if (webhook_error) {
        out << "Webhook sent: False\n";
        out << "Webhook error: " << *webhook_error << "\n";
    } else if (webhook) {
        out << "Webhook sent: " << (webhook->sent ? "True" : "False") << "\n";
        if (!webhook->text.empty()) {
            out << "Webhook response: " << webhook->text << "\n";
        }
    }
}

void write_failure(const CliOptions& options, const std::exception& failure, std::ostream& out,
                   std::ostream& err) {
    // With --json the error envelope goes to standard output like a result, so a script reading
    // the envelope finds it there; text errors go to err.
    if (options.json) {
        out << dump_pretty(make_error_envelope(failure)) << "\n";
    } else {
        err << "Error: " << failure.what() << "\n";
    }
}

} // namespace

int run_learning_cli(const CliOptions& options, std::istream& in, std::ostream& out,
                     std::ostream& err) {
    try {
        // Input problems throw here, before the prompt, and reach the catch below with exit 1
        // without the phrase being asked for.
        const ordered_json hand = parse_payload(options);

        // No card check or simulation runs without the phrase; a refusal exits 2 with a BLOCK
        // result.
        if (!ask_manual_confirm(in, out)) {
            if (options.json) {
                out << dump_pretty(make_block_envelope()) << "\n";
            } else {
                out << "Status: BLOCK\n"
                    << "Reason: " << BLOCK_REASON << "\n";
            }
            out.flush();
            return 2;
        }

        const std::string variant = hand["variant"].get<std::string>();
        const std::string street = hand["street"].get<std::string>();
        const std::int64_t players = hand["players"].get<std::int64_t>();
        const std::vector<std::string> hero_cards = parse_cards(hand["hero"].get<std::string>());
        const std::vector<std::string> board_cards = parse_cards(hand["board"].get<std::string>());
        check_hand(variant, street, players, hero_cards, board_cards);

        SimulationOptions run_options;
        run_options.seed = options.seed;
        run_options.precision = options.precision;
        if (options.exact_budget) {
            // A negative budget is raised to 0, e.g. -5 gives 0.
            run_options.exact_budget = std::max<std::int64_t>(0, *options.exact_budget);
        }
        if (const auto ranges = hand.find("ranges"); ranges != hand.end()) {
            run_options.ranges = ranges->get<std::vector<std::string>>();
        }
        // Iterations below MIN_ITERATIONS are raised to MIN_ITERATIONS.
        const SimulationResult result = run_simulation(
            hero_cards, board_cards, static_cast<int>(players),
            std::max(MIN_ITERATIONS, options.iterations.value_or(DEFAULT_ITERATIONS)), variant,
            run_options);
        OkExtras extras;
        if (options.include_input) {
            extras.input = make_input_echo(hand, hero_cards, board_cards);
        }
        // The envelope is complete before the webhook runs, so the posted payload and the printed
        // JSON are the same, and neither holds the webhook outcome.
        const ordered_json envelope = make_ok_envelope(result, extras);

        std::optional<WebhookResult> webhook;
        std::optional<std::string> webhook_error;
        if (options.send_webhook) {
            if (!given(options.webhook_url)) {
                // --send-webhook without a usable URL is no failure: the run still exits 0, and
                // only the text output shows this error.
                webhook_error =
                    "Webhook URL not provided. Use --webhook-url when using --send-webhook.";
            } else {
                webhook = send_webhook(*options.webhook_url, envelope, options.webhook_timeout);
            }
        }

        if (options.json) {
            out << dump_pretty(envelope) << "\n";
        } else {
            write_text_result(out, hand, hero_cards, board_cards, result, webhook, webhook_error);
        }
        out.flush();
        return 0;
    } catch (const std::exception& error) {
        // Every failure of the run is reported the same way, with the code it carries or the
        // code of its wording.
        write_failure(options, error, out, err);
        out.flush();
        return 1;
    }
}

} // namespace feltwise::engine
