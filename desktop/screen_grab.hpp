#pragma once
// The portable whole-screen grab (Qt's screen grab of the primary screen) and the temporary PNG
// of a calculation (written by png_file.hpp).

#include "desktop/png_file.hpp"
#include "desktop/window_system.hpp"

#include <filesystem>

namespace feltwise::desktop {

// Grabs the primary screen through Qt. Needs a QGuiApplication; when called off the GUI thread
// the grab runs on the GUI thread and this call waits for it. Throws when there is no screen.
RgbImage qt_grab_screen();

// Creates a new, empty file with a unique name ending in ".png" in the system's temporary
// folder and returns its path.
std::filesystem::path create_temp_png();

} // namespace feltwise::desktop
