#pragma once
// The few window-system operations that the window list and the capture need, behind one small
// interface, so that the list rules and the fallbacks run the same on every system and can be
// tested against a fake. Implementations: Win32 (win32_window_system_win32.cpp), X11 through
// xcb (x11_window_system.cpp). Where neither applies there is none, and every capture is the
// whole-screen grab. Kept free of Qt and of any library header, so that the Win32 files that
// include it compile with the MinGW-w64 cross compiler.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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

// The pixels of `area` (in the coordinates of `image`) reduced by `factor` in each direction:
// each output pixel is the mean of a factor x factor block (fewer pixels at the right and
// bottom edges). An area is clipped to the image; an empty one gives an image of 0 x 0.
inline RgbImage reduce_area(const RgbImage& image, WindowRect area, int factor) {
    factor = std::max(factor, 1);
    area.left = std::clamp(area.left, 0, image.width);
    area.right = std::clamp(area.right, area.left, image.width);
    area.top = std::clamp(area.top, 0, image.height);
    area.bottom = std::clamp(area.bottom, area.top, image.height);
    RgbImage out;
    if (area.right == area.left || area.bottom == area.top) {
        return out;
    }
    out.width = (area.right - area.left + factor - 1) / factor;
    out.height = (area.bottom - area.top + factor - 1) / factor;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int oy = 0; oy < out.height; ++oy) {
        const int y0 = area.top + oy * factor;
        const int y1 = std::min(y0 + factor, area.bottom);
        for (int ox = 0; ox < out.width; ++ox) {
            const int x0 = area.left + ox * factor;
            const int x1 = std::min(x0 + factor, area.right);
            unsigned sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* p =
                    image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x0) * 3;
                for (int x = x0; x < x1; ++x, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            std::uint8_t* o =
                out.pixels.data() + (static_cast<std::size_t>(oy) * out.width + ox) * 3;
            for (int c = 0; c < 3; ++c) {
                o[c] = static_cast<std::uint8_t>(sum[c] / count);
            }
        }
    }
    return out;
}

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
    // A few areas of the window (window coordinates), each reduced by `factor` as reduce_area
    // does: what the follow mode compares. This form renders the whole window once; a system
    // that can read parts of a window reads only the areas. Throws as render does.
    virtual std::vector<RgbImage> render_areas(WindowHandle window,
                                               const std::vector<WindowRect>& areas, int factor) {
        const WindowRect rect = window_rect(window);
        const RgbImage whole = render(window, rect.right - rect.left, rect.bottom - rect.top);
        std::vector<RgbImage> out;
        out.reserve(areas.size());
        for (const WindowRect& area : areas) {
            out.push_back(reduce_area(whole, area, factor));
        }
        return out;
    }
    // The rectangles (screen pixels) of the visible top-level windows stacked above `window`,
    // from the top; none when `window` is not among the top-level windows. This form asks
    // window by window; a system that can ask for all at once does.
    virtual std::optional<std::vector<WindowRect>> windows_above(WindowHandle window) {
        std::vector<WindowHandle> above;
        bool found = false;
        enumerate([&](WindowHandle other) {
            if (other == window) {
                found = true;
                return false;
            }
            above.push_back(other);
            return true;
        });
        if (!found) {
            return std::nullopt;
        }
        std::vector<WindowRect> rects;
        for (const WindowHandle other : above) {
            try {
                if (is_visible(other)) {
                    rects.push_back(window_rect(other));
                }
            } catch (const std::exception&) {
                // A window that vanished meanwhile covers nothing.
            }
        }
        return rects;
    }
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
