/*
 * Builds the equity panel's texts from a result record, reading only the first entry of its
 * "result" array and the "input" object. A missing or wrongly typed figure falls back to 0, an
 * empty object or null instead of throwing.
 */
#include "desktop/result_view.hpp"

#include "Corvale/pipeline.hpp"
#include "Learning/hand_input.hpp"
#include "Learning/range.hpp"
#include "desktop/app_logic.hpp"

#include <cstdio>
#include <optional>

namespace feltwise::desktop {
namespace {

double real_of(const ordered_json& result, const char* key) {
    const auto found = result.find(key);
    return found != result.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::string percent(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%%", value);
    return text;
}

std::string text_of(const ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

ResultView result_view(const ordered_json& record) {
    const auto results = record.find("result");
    // A missing, non-array or empty "result" gives an empty object, so every figure below reads 0
    // and shows as "0.00%".
    const ordered_json result = results != record.end() && results->is_array() && !results->empty()
                                    ? results->front()
                                    : ordered_json::object();
    const ordered_json input = record.value("input", ordered_json::object());

    ResultView view;
    view.equity = real_of(result, "equity_pct");
    view.equity_text = percent(view.equity);
    view.equity_colour = equity_colour(view.equity);
    const auto method = result.find("method");
    const auto error = result.find("std_error_pct");
    // The method and std_error_pct values reach precision_text only as a string and a number;
    // otherwise each is passed as nullopt.
    view.precision = precision_text(
        method != result.end() && method->is_string() ? std::optional(method->get<std::string>())
                                                      : std::nullopt,
        error != result.end() && error->is_number() ? std::optional(error->get<double>())
                                                    : std::nullopt);
    view.win = percent(real_of(result, "win_pct"));
    view.loss = percent(real_of(result, "loss_pct"));
    view.tie = percent(real_of(result, "tie_pct"));
    view.hero = engine::card_list_text(input.value("hero", ordered_json::array()));
    const std::string board = engine::card_list_text(input.value("board", ordered_json::array()));
    view.board = board.empty() ? std::string("-") : board;
    // A missing street becomes null, whose dump shows "null"; a number shows as its digits.
    view.street = text_of(input.value("street", ordered_json(nullptr)));
    view.players = pipeline::players_text(input);
    view.player_count = text_of(input.value("players", ordered_json(nullptr)));
    const auto elapsed = record.find("elapsed_ms");
    // Only an integer elapsed_ms counts; a fractional or missing one is formatted as 0.
    view.time = format_elapsed(
        elapsed != record.end() && elapsed->is_number_integer() ? elapsed->get<std::int64_t>() : 0);
    view.range = "random";
    if (const auto ranges = input.find("ranges");
        ranges != input.end() && ranges->is_array() && !ranges->empty()) {
        const std::string text = text_of(ranges->front());
        // range_label may throw on text it rejects, and the raw text is then kept so the view is
        // still built.
        try {
            view.range = engine::range_label(text);
        } catch (const std::exception&) {
            view.range = text; // the run took it; shown as it was given
        }
    }
    return view;
}

} // namespace feltwise::desktop
