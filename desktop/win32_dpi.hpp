#pragma once
// Windows only: how often this process has asked the system for DPI awareness
// (make_process_dpi_aware in window_system.hpp asks once, the first time it is called; the
// Win32 window system calls it before it lists any window). The tests read it, since the
// awareness itself cannot show the order: Wine starts every process per-monitor aware.

namespace feltwise::desktop {

int dpi_awareness_requests();

} // namespace feltwise::desktop
