#pragma once
// The start of a program that drives the real desktop windows (the GUI tests, the desktop
// benchmark): an X server of its own, the environment pointed at it (Qt on xcb, no session
// bus), and the user's config folder and the desktop settings file in a temporary folder, so
// that nothing of the user's is read or written. Made before the QApplication, kept for the
// life of the program. For programs linked with the desktop library only.

#include "desktop/app_settings.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace feltwise::testing {

class GuiSession {
  public:
    // The server on the first free display of first..last, with a screen of width x height.
    GuiSession(int first, int last, int width, int height) : server_(first, last, width, height) {
        ::setenv("DISPLAY", server_.display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("XDG_CONFIG_HOME", (folder() + "/config").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        desktop::set_settings_file(std::filesystem::path(folder()) / "settings.json");
    }

    const Xvfb& server() const { return server_; }
    // The temporary folder that holds the settings file and the config folder.
    const std::string& folder() const { return dir_.path(); }

  private:
    Xvfb server_;
    TempDir dir_;
};

} // namespace feltwise::testing
