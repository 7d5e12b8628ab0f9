// feltwise: the desktop application.
#include "desktop/app_settings.hpp"
#include "desktop/gui/feltwise_app.hpp"
#include "platform/project_root.hpp"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv) {
    using namespace feltwise::desktop;
    if (running_from_project_tree()) {
        find_project_folders(feltwise::project_root() / "desktop", std::cout);
    }
    (void)settings_file(); // fixed at start
    make_process_dpi_aware();
    QApplication app(argc, argv);
    install_font_substitutes();
    try {
        FeltwiseApp window;
        configure_dark_combobox_style();
        window.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
}
