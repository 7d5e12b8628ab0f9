// The window list and capture on Windows (user32, gdi32, dwmapi, shcore). Compiled only on Windows
// and free of Qt; tests/windows runs it under Wine.
#include "desktop/win32_dpi.hpp"
#include "desktop/win32_text.hpp"
#include "desktop/window_system.hpp"

#include <windows.h>
#include <dwmapi.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace feltwise::desktop {
namespace {

HWND to_hwnd(WindowHandle handle) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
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

bool desktop_composed() {
    BOOL enabled = FALSE;
    return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled != FALSE;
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

    int title_length(WindowHandle window) override { return GetWindowTextLengthW(to_hwnd(window)); }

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
        // Where the desktop is composed (always from Windows 8 on), PrintWindow with
        // PW_RENDERFULLCONTENT reads the window's composited surface: covered windows and
        // windows drawn by the graphics card come out whole. Without composition (Windows 7
        // without Aero; Wine) PrintWindow only gets what the program paints for WM_PRINT, which
        // most leave black, so the window's device context is copied: what the window shows.
        const bool composed = desktop_composed();
        std::optional<RgbImage> image = copy_pixels(window_dc, width, height, [&](HDC target) {
            return (composed && PrintWindow(window, target, PW_RENDERFULLCONTENT) != 0) ||
                   BitBlt(target, 0, 0, width, height, window_dc, 0, 0, SRCCOPY) != 0;
        });
        ReleaseDC(window, window_dc);
        if (!image) {
            throw std::runtime_error("the window could not be rendered");
        }
        return std::move(*image);
    }

    RgbImage grab_screen() override {
        // The primary monitor, which starts at the origin of the virtual screen's coordinates.
        const int width = GetSystemMetrics(SM_CXSCREEN);
        const int height = GetSystemMetrics(SM_CYSCREEN);
        HDC screen_dc = GetDC(nullptr);
        if (screen_dc == nullptr || width <= 0 || height <= 0) {
            if (screen_dc != nullptr) {
                ReleaseDC(nullptr, screen_dc);
            }
            throw std::runtime_error("the screen could not be captured");
        }
        std::optional<RgbImage> image = copy_pixels(screen_dc, width, height, [&](HDC target) {
            return BitBlt(target, 0, 0, width, height, screen_dc, 0, 0, SRCCOPY) != 0;
        });
        ReleaseDC(nullptr, screen_dc);
        if (!image) {
            throw std::runtime_error("the screen could not be captured");
        }
        return std::move(*image);
    }

  private:
    // Lets `draw` paint width x height pixels into a bitmap compatible with `source` and reads
    // them back as RGB; none when a step fails.
    static std::optional<RgbImage> copy_pixels(HDC source, int width, int height,
                                               const std::function<bool(HDC)>& draw) {
        HDC memory_dc = CreateCompatibleDC(source);
        HBITMAP bitmap =
            memory_dc != nullptr ? CreateCompatibleBitmap(source, width, height) : nullptr;
        HGDIOBJ previous = bitmap != nullptr ? SelectObject(memory_dc, bitmap) : nullptr;
        std::vector<std::uint8_t> bgra;
        bool ok = bitmap != nullptr && previous != nullptr && draw(memory_dc);
        if (ok) {
            // Deselected first: GetDIBits wants a bitmap that no device context holds.
            SelectObject(memory_dc, previous);
            previous = nullptr;
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = width;
            info.bmiHeader.biHeight = -height; // rows from the top
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32; // blue, green, red, unused
            info.bmiHeader.biCompression = BI_RGB;
            bgra.resize(static_cast<std::size_t>(width) * height * 4);
            ok = GetDIBits(memory_dc, bitmap, 0, static_cast<UINT>(height), bgra.data(), &info,
                           DIB_RGB_COLORS) == height;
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
        if (!ok) {
            return std::nullopt;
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
};

} // namespace

std::unique_ptr<WindowSystem> session_window_system() {
    // Rectangles and grabs in physical pixels from the first window listed on.
    make_process_dpi_aware();
    return std::make_unique<Win32WindowSystem>();
}

namespace {
std::atomic<int> awareness_requests{0};
}

int dpi_awareness_requests() {
    return awareness_requests.load();
}

void make_process_dpi_aware() {
    // The process's awareness can be set once only; later calls change nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        ++awareness_requests;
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
    });
}

} // namespace feltwise::desktop
