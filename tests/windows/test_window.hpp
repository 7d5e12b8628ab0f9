#pragma once
// Windows of the test's own, with a known title and a known picture that they paint on
// WM_PAINT only (as most programs, they do not answer WM_PRINTCLIENT), and the running of the
// real programs beside them.

#include "desktop/window_system.hpp"

#include <windows.h>

#include <string>
#include <vector>

namespace feltwise::windows_test {

// The picture a test window shows at (x, y): every pixel differs from its neighbours in each
// channel, so that a swapped channel, a shifted row or a lost column all change it.
std::uint8_t picture_red(int x, int y);
std::uint8_t picture_green(int x, int y);
std::uint8_t picture_blue(int x, int y);

// The picture as RGB, as a capture must return it.
desktop::RgbImage picture(int width, int height);

// A top-level window without frame (so that the whole window is the picture, also under
// Wine with no window manager), shown unless `visible` is false. `solid` paints one colour
// instead of the picture (a window that covers another).
class TestWindow {
  public:
    TestWindow(const std::wstring& title, int left, int top, int width, int height,
               bool visible = true, COLORREF solid = CLR_INVALID);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return window_; }
    desktop::WindowHandle handle() const;
    // Puts the window on top of all others.
    void raise();

  private:
    HWND window_ = nullptr;
};

// Handles the messages of this thread's windows for about `milliseconds`.
void pump_messages(int milliseconds = 100);

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program of the build folder (beside this test program) with `arguments`, handling
// this thread's window messages while it runs (it may ask our windows to paint), for at most
// 60 seconds; then it is ended and the exit code is -1. Line ends "\r\n" come back as "\n".
ProgramRun run_program(const std::wstring& program, const std::vector<std::wstring>& arguments);

// A fresh, empty folder under the temporary folder, removed with its content at the end.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }

  private:
    std::wstring path_;
};

// The per-process DPI awareness (shcore's PROCESS_DPI_AWARENESS: 0 unaware, 1 system, 2 per
// monitor), -1 when it cannot be asked.
int process_dpi_awareness();

// desktop::dpi_awareness_requests() when the test program started, before any test ran.
int dpi_requests_at_start();

// True when the desktop is composed (DWM): always on Windows 8 and later, never under Wine.
bool desktop_composed();

} // namespace feltwise::windows_test
