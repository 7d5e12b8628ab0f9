// window_capture: lists the windows the desktop's "Window:" selector offers, and captures one
// of them (or the screen) into a PNG exactly as a calculation would. The same code on X11 and
// Windows; it needs the window system of the session and nothing of Qt.
#include "desktop/png_file.hpp"
#include "desktop/window_list.hpp"

#include "platform/command_line.hpp"

#include <iostream>
#include <memory>
#include <optional>

int main(int argc, char** argv) {
    using namespace feltwise::desktop;
    CLI::App app{"Lists the desktop's window choices, or captures one into a PNG file."};
    bool list = false;
    bool screen = false;
    std::string title;
    std::string out;
    auto* list_opt = app.add_flag("--list", list, "print the shown titles, one a line");
    auto* window_opt = app.add_option(
        "--window", title, "title of the window to capture, as --list shows it or in full");
    auto* screen_opt = app.add_flag("--screen", screen, "capture the whole screen");
    auto* out_opt = app.add_option("--out", out, "PNG file to write");
    // --list takes no other option. --window and --screen exclude each other, and each needs
    // --out.
    list_opt->excludes(window_opt)->excludes(screen_opt)->excludes(out_opt);
    window_opt->excludes(screen_opt)->needs(out_opt);
    screen_opt->needs(out_opt);
    // Runs after parsing and catches what the option rules cannot: no mode at all, including a
    // bare --out.
    app.callback([&] {
        if (!list && !screen && !*window_opt) {
            throw CLI::ValidationError("one of --list, --window or --screen is required");
        }
    });
    // A status means the command line already settled the run, and its value is the exit code.
    if (const auto status = feltwise::parse_command_line(app, argc, argv, "window_capture")) {
        return *status;
    }
    try {
        const std::unique_ptr<WindowSystem> system = session_window_system();
        if (!system) {
            std::cerr << "Error: no display to list or capture windows on (DISPLAY is not set "
                         "or its X server does not answer).\n";
            return 1;
        }
        // This is the same list the selector builds, so --window only finds windows it would
        // offer. The main window and untitled or hidden windows are never found.
        const WindowList windows = refresh_window_list(system.get());
        if (list) {
            for (const auto& shown : windows.titles) {
                std::cout << shown << "\n";
            }
            return 0;
        }
        std::optional<WindowHandle> handle;
        // Passing "Entire screen" to --window, like --screen, leaves the handle empty, which makes
        // capture_window grab the whole screen.
        if (!screen && title != ENTIRE_SCREEN) {
            handle = window_titled(windows, title);
            if (!handle) {
                std::cerr << "Error: no window titled '" << title << "'\n";
                return 1;
            }
        }
        // With an empty fallback, a failing screen grab rethrows inside capture_window and reaches
        // the catch below. A failing window render falls back to the screen grab.
        const RgbImage image = capture_window(system.get(), handle, {});
        write_png(image, out, 1);
        std::cout << out << ": " << image.width << "x" << image.height << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
}
