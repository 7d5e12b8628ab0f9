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

#include <QApplication>

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    using namespace feltwise::desktop;
    bool control = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--control") == 0) {
            control = true;
        } else if (std::strcmp(argv[i], "--settings") == 0) {
            if (i + 1 >= argc) {
                std::cerr << "Error: --settings needs a file\n";
                return 2;
            }
            set_settings_file(argv[++i]);
        }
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
