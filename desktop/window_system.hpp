#pragma once
// The few window-system operations that the window list and the capture need, behind one small
// interface, so that the list rules and the fallbacks run the same on every system and can be
// tested against a fake. Implementations: Win32 (win32_window_system_win32.cpp), X11 through
// xcb (x11_window_system.cpp). Where neither applies there is none, and every capture is the
// whole-screen grab. Kept free of Qt and of any library header, so that the Win32 files that
// include it compile with the MinGW-w64 cross compiler.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace feltwise::desktop {

// The window system's opaque window identifier (a HWND on Windows, an X window id on X11).
using WindowHandle = std::uint64_t;

// A window's rectangle in screen pixels; right and bottom are exclusive.
struct WindowRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// width x height pixels, 3 bytes a pixel in the order red, green, blue, rows top to bottom.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Calls `visit` for each top-level window in stacking order from the top; stops when it
    // returns false. May throw; the list keeps what it collected.
    virtual void enumerate(const std::function<bool(WindowHandle)>& visit) = 0;
    virtual bool is_visible(WindowHandle window) = 0;
    // Length of the title in characters; 0 for none.
    virtual int title_length(WindowHandle window) = 0;
    // The title in UTF-8.
    virtual std::string title(WindowHandle window) = 0;
    // Throws when the window is gone.
    virtual WindowRect window_rect(WindowHandle window) = 0;
    // The window's own pixels at width x height; throws on failure.
    virtual RgbImage render(WindowHandle window, int width, int height) = 0;
    // The whole screen (the primary monitor); throws on failure.
    virtual RgbImage grab_screen() = 0;
    // True when captures come through memory shared with the window system rather than
    // copied through its connection (X11 with MIT-SHM).
    virtual bool shared_memory_capture() { return false; }
};

// The window system of this session: Win32 on Windows, X11 when a display answers, otherwise
// none.
std::unique_ptr<WindowSystem> session_window_system();

// Makes the process per-monitor DPI aware on Windows (before any window exists), so that window
// rectangles and grabs come in physical pixels; nothing to do elsewhere. Failures are ignored.
void make_process_dpi_aware();

} // namespace feltwise::desktop
