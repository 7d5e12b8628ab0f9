// Texts of the Windows API. Compiled only on Windows and free of Qt.
#include "desktop/win32_text.hpp"

#include <windows.h>

#include <filesystem>

namespace feltwise::desktop {

std::string utf8_of(const std::wstring& text) {
    // Empty input returns at once, so zero is never passed as the input length.
    if (text.empty()) {
        return {};
    }
    // The first call, with no output buffer, only measures the UTF-8 length in bytes. The second
    // call writes into a string of that length.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    // A failed measurement gives size 0 and thus an empty string.
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    return out;
}

std::string win32_error_text(unsigned long error) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its pointer
    // through &text. Language 0 lets the system choose the language.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) {
        LocalFree(text);
    }
    // This trims the closing line break, spaces and full stop. For example, "Access is
    // denied.\r\n" becomes "Access is denied".
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                             wide.back() == L'.')) {
        wide.pop_back();
    }
    if (wide.empty()) {
        return "system error " + std::to_string(error);
    }
    return std::filesystem::path(wide).string();
}

} // namespace feltwise::desktop
