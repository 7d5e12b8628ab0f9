#pragma once
// What the main window's results area shows, decided without widgets: the texts of the equity
// panel taken from a run's result record, and the state of the area (nothing, a result, an
// error, a pause of follow mode) that the window draws and `feltwise --control` answers from.

#include "platform/json_writer.hpp"

#include <string>

namespace feltwise::desktop {

// The equity panel's values of a result record (calculation.hpp's make_result_record): the
// record's first simulation result, 0 for a missing figure.
struct ResultView {
    double equity = 0.0;
    std::string equity_text;             // "63.47%": two decimals and "%"
    const char* equity_colour = nullptr; // equity_colour(equity)
    std::string precision;               // precision_text: "± 0.35", "exact" or ""
    std::string win, loss, tie;          // "12.50%"
    std::string hero;                    // the cards joined by single blanks
    std::string board;                   // the same, or "-" for none
    std::string street;
    std::string players;      // pipeline::players_text ("4 in the hand of 6")
    std::string player_count; // the bare count the compact view shows ("4")
    std::string time;         // format_elapsed of elapsed_ms
    // The opponents' range the run used: range_label of the input's first "ranges" text, or
    // "random" without one.
    std::string range;
};

ResultView result_view(const ordered_json& record);

// The results area: at most one panel.
struct PanelState {
    enum class Kind { Empty, Result, Error, Paused };
    Kind kind = Kind::Empty;
    ResultView result;             // Result
    std::string error_code;        // Error ("ERROR" for a run's failure)
    std::string error_description; // Error
    std::string pause_text;        // Paused: follow_mode's pause_message
};

} // namespace feltwise::desktop
