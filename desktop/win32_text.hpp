#pragma once
// Texts of the Windows API for the Windows-only sources (*_win32.cpp): UTF-8 of the system's
// UTF-16 and the system's own wording of an error code. Compiled only on Windows.

#include <string>

namespace feltwise::desktop {

// UTF-8 of a UTF-16 text.
std::string utf8_of(const std::wstring& text);

// The system's message for an error code (GetLastError), without its closing line break and
// full stop; "system error {code}" when the system has none.
std::string win32_error_text(unsigned long error);

} // namespace feltwise::desktop
