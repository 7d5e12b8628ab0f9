#pragma once
// A desktop around the stand-in client's window: wallpaper, icons, a text editor, other windows
// and a taskbar, all in colours that no felt has, so that the reader's table detection must find
// the table window among them.

#include <QImage>

#include <cstdint>
#include <vector>

namespace feltwise::tools {

// Another window on the desktop, drawn behind the table window: its picture and top-left corner.
struct OtherWindow {
    QImage image;
    int x = 0;
    int y = 0;
};

// A desktop around the window: screen size and the window's top-left corner on it.
struct DesktopScene {
    int width = 1920;
    int height = 1080;
    int x = 0;
    int y = 0;
    std::uint64_t seed = 1;
    std::vector<OtherWindow> others; // e.g. a second table
};

// Paints a desktop with `window` at (desktop.x, desktop.y).
QImage paint_desktop(const QImage& window, const DesktopScene& desktop);

} // namespace feltwise::tools
