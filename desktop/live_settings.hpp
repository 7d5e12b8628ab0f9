#pragma once
// The settings of live play beside a table: follow mode, the global hotkey, always on top and
// the compact view. Members of AppSettings (read like `debug`: absent, false, 0, "" are off):
//   "follow"         follow the selected table window (the main window's toggle)
//   "hotkey"         the key that presses Calculate; absent: DEFAULT_HOTKEY; "": none
//   "always_on_top"  the main window stays above other windows
//   "compact_view"   the main window shows only the equity, the street and the players

#include "desktop/app_settings.hpp"

#include <string>

namespace feltwise::desktop {

struct LiveSettings {
    bool follow = false;
    std::string hotkey; // the text as saved; empty for none
    bool always_on_top = false;
    bool compact_view = false;
};

LiveSettings live_settings(const AppSettings& record);

// Writes the four members over the record's.
void apply_live_settings(AppSettings& record, const LiveSettings& live);

} // namespace feltwise::desktop
