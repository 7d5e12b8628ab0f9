// window_capture: lists the windows the desktop's "Window:" selector offers, and captures one
// of them (or the screen) into a PNG exactly as a calculation would.
#include "desktop/screen_grab.hpp"
#include "desktop/window_list.hpp"

#include <CLI/CLI.hpp>
#include <QGuiApplication>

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
    auto* window_opt = app.add_option("--window", title, "shown title of the window to capture");
    auto* screen_opt = app.add_flag("--screen", screen, "capture the whole screen");
    auto* out_opt = app.add_option("--out", out, "PNG file to write");
    list_opt->excludes(window_opt)->excludes(screen_opt)->excludes(out_opt);
    window_opt->excludes(screen_opt)->needs(out_opt);
    screen_opt->needs(out_opt);
    try {
        app.parse(argc, argv);
        if (!list && !screen && !*window_opt) {
            throw CLI::ValidationError("one of --list, --window or --screen is required");
        }
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << app.help() << "window_capture: error: " << e.what() << "\n";
        return 2;
    }
    try {
        std::unique_ptr<WindowSystem> system = session_window_system();
        // Qt's grab serves only where the window system has none of its own.
        std::unique_ptr<QGuiApplication> gui;
        if (!system && !list) {
            gui = std::make_unique<QGuiApplication>(argc, argv);
        }
        const WindowList windows = refresh_window_list(system.get());
        if (list) {
            for (const auto& shown : windows.titles) {
                std::cout << shown << "\n";
            }
            return 0;
        }
        std::optional<WindowHandle> handle;
        if (!screen) {
            const auto found = windows.handles.find(title);
            if (found != windows.handles.end()) {
                handle = found->second;
            }
        }
        const RgbImage image = capture_window(system.get(), handle, qt_grab_screen);
        write_png(image, out, 1);
        std::cout << out << ": " << image.width << "x" << image.height << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
}
