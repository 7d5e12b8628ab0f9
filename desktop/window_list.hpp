#pragma once
// The "Window:" selector's choices and the capture of the chosen window, over a WindowSystem.
//
// The list starts with "Entire screen"; then every visible top-level window with a title, in
// stacking order from the top, its title trimmed, the main window "Feltwise" left out, titles
// over 50 characters cut to 50 plus "...". Equal shown titles are listed twice and the later
// window's handle wins in the map.

#include "desktop/window_system.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace feltwise::desktop {

inline constexpr const char* ENTIRE_SCREEN = "Entire screen";
inline constexpr const char* MAIN_WINDOW_TITLE = "Feltwise";

struct WindowList {
    std::vector<std::string> titles;                 // "Entire screen" first
    std::map<std::string, WindowHandle> handles;     // shown title -> window
    std::map<std::string, WindowHandle> full_titles; // trimmed full title -> window
};

// The title as the selector shows it: at most 50 characters (code points), else the first 50
// followed by "...". `title` is UTF-8 and already trimmed.
std::string shown_title(const std::string& title);

// Removes white space at both ends (ASCII white space and the Unicode spaces a title may carry).
std::string trim_title(const std::string& title);

// Builds the list; `system` may be null (only "Entire screen"). A failure during the
// enumeration ends it quietly.
WindowList refresh_window_list(WindowSystem* system);

// The window a user names by its shown title or by its full title (trimmed); none when the list
// holds neither.
std::optional<WindowHandle> window_titled(const WindowList& list, const std::string& title);

// The selection after a refresh: `current` when the list holds it, else "Entire screen".
std::string repair_selection(const WindowList& list, const std::string& current);

// The whole-screen grab used when the window system has none of its own (Qt's screen grab).
using ScreenGrab = std::function<RgbImage()>;

// True when the window system no longer knows `window` (its rectangle cannot be read).
bool window_gone(WindowSystem& system, WindowHandle window);

// Captures `window` at its full size; without a handle or a window system, with an empty
// rectangle or on any failure of the window capture, grabs the whole screen instead (the
// window system's grab, else `fallback`). A failure of the grab itself is thrown.
RgbImage capture_window(WindowSystem* system, std::optional<WindowHandle> window,
                        const ScreenGrab& fallback);

} // namespace feltwise::desktop
