// The window list and capture on Windows (user32, gdi32, shcore). Compiled only on Windows and
// free of Qt; the test run compile-checks it with the MinGW-w64 cross compiler.
#include "desktop/window_system.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace feltwise::desktop {
namespace {

HWND to_hwnd(WindowHandle handle) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle)); }

std::string utf8_of(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    return out;
}

struct EnumState {
    const std::function<bool(WindowHandle)>* visit;
    bool failed = false;
};

BOOL CALLBACK enum_proc(HWND window, LPARAM data) {
    auto* state = reinterpret_cast<EnumState*>(data);
    try {
        return (*state->visit)(static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window)))
                   ? TRUE
                   : FALSE;
    } catch (...) {
        // An exception must not cross the system's callback; the enumeration stops.
        state->failed = true;
        return FALSE;
    }
}

class Win32WindowSystem : public WindowSystem {
public:
    void enumerate(const std::function<bool(WindowHandle)>& visit) override {
        EnumState state{&visit};
        EnumWindows(enum_proc, reinterpret_cast<LPARAM>(&state));
        if (state.failed) {
            throw std::runtime_error("window enumeration failed");
        }
    }

    bool is_visible(WindowHandle window) override { return IsWindowVisible(to_hwnd(window)) != 0; }

    int title_length(WindowHandle window) override {
        return GetWindowTextLengthW(to_hwnd(window));
    }

    std::string title(WindowHandle window) override {
        const int length = GetWindowTextLengthW(to_hwnd(window));
        if (length <= 0) {
            return {};
        }
        std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
        const int copied = GetWindowTextW(to_hwnd(window), buffer.data(), length + 1);
        buffer.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
        return utf8_of(buffer);
    }

    WindowRect window_rect(WindowHandle window) override {
        RECT rect{};
        if (GetWindowRect(to_hwnd(window), &rect) == 0) {
            // A closed window: an empty rectangle, which the caller turns into the grab.
            return WindowRect{};
        }
        return WindowRect{rect.left, rect.top, rect.right, rect.bottom};
    }

    RgbImage render(WindowHandle handle, int width, int height) override {
        const HWND window = to_hwnd(handle);
        HDC window_dc = GetWindowDC(window);
        if (window_dc == nullptr) {
            throw std::runtime_error("GetWindowDC failed");
        }
        HDC memory_dc = CreateCompatibleDC(window_dc);
        HBITMAP bitmap = memory_dc != nullptr ? CreateCompatibleBitmap(window_dc, width, height)
                                              : nullptr;
        HGDIOBJ previous = bitmap != nullptr ? SelectObject(memory_dc, bitmap) : nullptr;
        std::vector<std::uint8_t> bgra;
        bool ok = bitmap != nullptr && previous != nullptr;
        if (ok) {
            PrintWindow(window, memory_dc, 2); // PW_RENDERFULLCONTENT
            BITMAPINFO info{};
            info.bmiHeader.biSize = 40;
            info.bmiHeader.biWidth = width;
            info.bmiHeader.biHeight = -height; // rows from the top
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = 0; // BI_RGB
            bgra.resize(static_cast<std::size_t>(width) * height * 4);
            GetDIBits(memory_dc, bitmap, 0, static_cast<UINT>(height), bgra.data(), &info, 0);
        }
        // Released in this order on every path.
        if (previous != nullptr) {
            SelectObject(memory_dc, previous);
        }
        if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
        if (memory_dc != nullptr) {
            DeleteDC(memory_dc);
        }
        ReleaseDC(window, window_dc);
        if (!ok) {
            throw std::runtime_error("the window could not be rendered");
        }
        RgbImage image;
        image.width = width;
        image.height = height;
        image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
        const std::size_t count = static_cast<std::size_t>(width) * height;
        for (std::size_t i = 0; i < count; ++i) {
            image.pixels[i * 3 + 0] = bgra[i * 4 + 2];
            image.pixels[i * 3 + 1] = bgra[i * 4 + 1];
            image.pixels[i * 3 + 2] = bgra[i * 4 + 0];
        }
        return image;
    }

    RgbImage grab_screen() override {
        // The portable grab (Qt's, of the primary monitor) serves on Windows.
        throw std::runtime_error("no grab of its own");
    }
};

} // namespace

std::unique_ptr<WindowSystem> session_window_system() {
    return std::make_unique<Win32WindowSystem>();
}

void make_process_dpi_aware() {
    // shcore's SetProcessDpiAwareness(2) where it exists, else user32's SetProcessDPIAware.
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        auto set = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        if (set != nullptr) {
            set(2); // per-monitor aware
            return;
        }
    }
    SetProcessDPIAware();
}

} // namespace feltwise::desktop
