// feltwise: the desktop application.
//
// Two test hooks, for scripts that drive the real application beside a live poker client:
// `--settings FILE` reads and writes that settings file instead of the usual one, and
// `--control` takes commands on standard input and answers on standard output
// (gui/control_channel.hpp). Without them nothing listens and the usual file is used.
#include "Image2-Json/ocr_engine.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/calculation.hpp"
#include "desktop/gui/control_channel.hpp"
#include "desktop/gui/feltwise_app.hpp"
#include "desktop/gui/style.hpp"
#include "platform/arguments.hpp"

#include <QApplication>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    using namespace feltwise::desktop;
    // Words other than ours are left for QApplication, which takes its own options ("-platform").
    bool control = false;
    try {
        feltwise::Arguments args(argc, argv);
        if (const auto file = args.take_value("--settings", "a file")) {
            set_settings_file(*file);
        }
        control = args.take_flag("--control");
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 2;
    }
    (void)settings_file(); // fixed at start
    keep_freed_images_for_reuse();
    feltwise::readers::prepare_ocr_process(); // changes the environment: before any thread
    make_process_dpi_aware();
    QApplication app(argc, argv);
    install_font_substitutes();
    try {
        FeltwiseApp window;
        configure_dark_combobox_style();
        if (control) {
            (new ControlChannel(window, std::cout))->listen_on_stdin(); // owned by the window
        }
        window.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
}
