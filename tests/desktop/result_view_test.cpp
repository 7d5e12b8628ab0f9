#include "desktop/app_settings.hpp"
#include "desktop/calculation.hpp"
#include "desktop/result_view.hpp"

#include <gtest/gtest.h>

namespace feltwise::desktop {
namespace {

ordered_json hand_of(const char* text) {
    return ordered_json::parse(text);
}

TEST(ResultView, PanelTextsOfARecord) {
    const ordered_json flop = hand_of(
        R"({"players": 4, "street": "flop", "pot": null, "hero_stack": null, "hero_action": null,
            "position": null, "variant": "texas_holdem", "players_at_table": 6,
            "players_in_hand": 4, "players_counted": "in_hand"})");
    const ordered_json monte_carlo = ordered_json::parse(
        R"({"iterations": 15000, "win_pct": 61.2, "tie_pct": 2.0, "loss_pct": 36.8,
            "equity_pct": 62.2, "method": "monte_carlo", "outcomes": 15000,
            "std_error_pct": 0.3456})");
    const ResultView view =
        result_view(make_result_record(flop, {"Ah", "Kd"}, {"Qs", "Jh", "7c"}, monte_carlo, 1250));
    EXPECT_EQ(view.equity, 62.2);
    EXPECT_EQ(view.equity_text, "62.20%");
    EXPECT_STREQ(view.equity_colour, palette::GREEN);
    EXPECT_EQ(view.precision, "\u00b1 0.35");
    EXPECT_EQ(view.win, "61.20%");
    EXPECT_EQ(view.loss, "36.80%");
    EXPECT_EQ(view.tie, "2.00%");
    EXPECT_EQ(view.hero, "Ah Kd");
    EXPECT_EQ(view.board, "Qs Jh 7c");
    EXPECT_EQ(view.street, "flop");
    EXPECT_EQ(view.players, "4 in the hand of 6");
    EXPECT_EQ(view.player_count, "4");
    EXPECT_EQ(view.time, "1.2s");
    EXPECT_EQ(view.range, "random");
    ordered_json ranged = make_result_record(flop, {"Ah", "Kd"}, {}, monte_carlo, 10);
    ranged["input"]["ranges"] = ordered_json::array({"qq+, aks"});
    EXPECT_EQ(result_view(ranged).range, "QQ+,AKs");

    // Preflop, an exact count, a bare player count.
    const ordered_json preflop = hand_of(R"({"players": 2, "street": "preflop"})");
    const ordered_json exact = ordered_json::parse(
        R"({"iterations": 100, "win_pct": 20.0, "tie_pct": 0.0, "loss_pct": 80.0,
            "equity_pct": 24.99, "method": "exact", "outcomes": 1712304, "std_error_pct": 0.0})");
    const ResultView other = result_view(make_result_record(preflop, {"7h", "2c"}, {}, exact, 850));
    EXPECT_EQ(other.board, "-");
    EXPECT_EQ(other.precision, "exact");
    EXPECT_STREQ(other.equity_colour, palette::RED);
    EXPECT_EQ(other.players, "2");
    EXPECT_EQ(other.time, "850ms");
}

TEST(ResultView, MissingFiguresReadAsZero) {
    const struct {
        const char* record;
        const char* equity;
        const char* hero;
    } cases[] = {
        {R"({})", "0.00%", ""},
        {R"({"result": []})", "0.00%", ""},
        {R"({"result": {"equity_pct": 50}})", "0.00%", ""}, // not a list
        {R"({"result": [{"equity_pct": "50"}], "input": {"hero": ["As", 7]}})", "0.00%", "As 7"},
        {R"({"result": [{"equity_pct": 50}, {"equity_pct": 10}]})", "50.00%", ""},
    };
    for (const auto& c : cases) {
        const ResultView view = result_view(ordered_json::parse(c.record));
        EXPECT_EQ(view.equity_text, c.equity) << c.record;
        EXPECT_EQ(view.hero, c.hero) << c.record;
        EXPECT_EQ(view.board, "-") << c.record;
        EXPECT_EQ(view.precision, "") << c.record;
        EXPECT_EQ(view.time, "0ms") << c.record;
    }
}

} // namespace
} // namespace feltwise::desktop
