#pragma once
// The panels of the main window's results area, drawn from a PanelState (result_view.hpp):
// the equity panel (full or compact), the error panel and the pause panel of follow mode. The
// widgets carry object names the tests look for ("equity_panel", "equity_value",
// "equity_precision", "stat_WIN", "item_Hero", "error_code", "error_description",
// "pause_text", ...).

#include "desktop/result_view.hpp"

class QWidget;

namespace feltwise::desktop {

// The size of the compact view: the equity, the street and the players.
inline constexpr int COMPACT_WIDTH = 240;
inline constexpr int COMPACT_HEIGHT = 150;

// The panel of `state`, none for an empty area. `compact`: the compact view's forms.
QWidget* make_panel(const PanelState& state, bool compact);

} // namespace feltwise::desktop
