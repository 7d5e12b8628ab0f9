/*
 * Test windows of one registered class paint a fixed computed picture, or one solid colour, from
 * WM_PAINT. The colour choice travels in a heap Look kept in the window's user data: the
 * constructor allocates it and WM_NCDESTROY frees it. picture() builds the same pixels as RGB
 * bytes from the same three channel functions, so a capture can be compared with it byte for byte.
 * run_program starts a sibling executable with its output sent to files in a TempFolder, and it
 * keeps dispatching this thread's messages while it waits. pump_messages is the one loop that
 * dispatches messages, and raise and the destructor both rely on it.
 */
#include "tests/windows/test_window.hpp"

#include <dwmapi.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace feltwise::windows_test {
namespace {

constexpr const wchar_t* CLASS_NAME = L"FeltwiseTestWindow";

// Per-window look, owned by the window through GWLP_USERDATA; CLR_INVALID in solid means the
// computed picture is drawn.
struct Look {
    COLORREF solid = CLR_INVALID;
};

void paint(HWND window, HDC dc) {
    RECT rect{};
    GetClientRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // The slot reads 0 until the constructor stores the Look, and then the picture is drawn.
    const auto* look = reinterpret_cast<const Look*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (look != nullptr && look->solid != CLR_INVALID) {
        HBRUSH brush = CreateSolidBrush(look->solid);
        FillRect(dc, &rect, brush);
        DeleteObject(brush);
        return;
    }
    // Four bytes per pixel in blue, green, red, unused order, as a 32-bit BI_RGB DIB lays them
    // out; an 80x60 window needs 19200 bytes.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = picture_blue(x, y);
            p[1] = picture_green(x, y);
            p[2] = picture_red(x, y);
            p[3] = 0;
        }
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so buffer row 0 is the window's top row, matching
    // y in picture().
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), bgra.data(), &info, DIB_RGB_COLORS);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        paint(window, dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1; // the picture covers the whole window
    case WM_NCDESTROY:
        // The Look allocated in the constructor is freed on the last message the window gets, and
        // the slot is zeroed so the freed pointer is not read again.
        delete reinterpret_cast<Look*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void register_class() {
    // The lambda runs once per process and its result is kept, so if registration failed every
    // later call throws as well.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = CLASS_NAME;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        return RegisterClassW(&wc) != 0;
    }();
    if (!registered) {
        throw std::runtime_error("RegisterClassW failed");
    }
}

// Wraps an argument in double quotes for the command line and puts a backslash before each inner
// quote: say "hi" becomes "say \"hi\"".
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    for (wchar_t c : argument) {
        if (c == L'"') {
            out += L'\\';
        }
        out += c;
    }
    return out + L"\"";
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from parsing as a function declaration; a file that cannot
    // be opened yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Windows' text-mode output ends lines with "\r\n".
std::string without_carriage_returns(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a \r directly followed by \n is dropped: "a\r\nb\r" becomes "a\nb\r".
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

} // namespace

// Each channel wraps modulo 256 through the uint8_t cast: red at (100, 10) is 310, stored as 54;
// blue at (200, 40) is -25, stored as 231.
std::uint8_t picture_red(int x, int y) {
    return static_cast<std::uint8_t>(x * 3 + y);
}
std::uint8_t picture_green(int x, int y) {
    return static_cast<std::uint8_t>(y * 5 + (x >> 2));
}
std::uint8_t picture_blue(int x, int y) {
    return static_cast<std::uint8_t>(255 - x - 2 * y);
}

desktop::RgbImage picture(int width, int height) {
    desktop::RgbImage image;
    image.width = width;
    image.height = height;
    // Three bytes per pixel, rows from top to bottom, in red, green, blue order, unlike the BGRA
    // buffer in paint.
    image.pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.pixels.push_back(picture_red(x, y));
            image.pixels.push_back(picture_green(x, y));
            image.pixels.push_back(picture_blue(x, y));
        }
    }
    return image;
}

TestWindow::TestWindow(const std::wstring& title, int left, int top, int width, int height,
                       bool visible, COLORREF solid) {
    register_class();
    window_ =
        CreateWindowExW(0, CLASS_NAME, title.c_str(), WS_POPUP | (visible ? WS_VISIBLE : 0), left,
                        top, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) {
        throw std::runtime_error("CreateWindowExW failed");
    }
    // Ownership of the Look passes to the window, and window_proc deletes it.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new Look{solid}));
    if (visible) {
        raise();
    }
}

TestWindow::~TestWindow() {
    DestroyWindow(window_);
    // Handles the messages the destruction leaves queued, such as paints of this thread's windows
    // it uncovered.
    pump_messages(20);
}

desktop::WindowHandle TestWindow::handle() const {
    return static_cast<desktop::WindowHandle>(reinterpret_cast<std::uintptr_t>(window_));
}

void TestWindow::raise() {
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    // RDW_UPDATENOW sends WM_PAINT at once instead of leaving it queued, and the pump then handles
    // the rest.
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    pump_messages();
}

void pump_messages(int milliseconds) {
    // The do-while drains the queue at least once, so pump_messages(0) is one pass plus a 5 ms
    // sleep.
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    } while (GetTickCount64() < end);
}

ProgramRun run_program(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path exe = std::filesystem::path(self).parent_path() / program;
    std::wstring command = quoted(exe.wstring());
    for (const auto& argument : arguments) {
        command += L" " + quoted(argument);
    }
    TempFolder scratch;
    const std::filesystem::path out_file = std::filesystem::path(scratch.path()) / "out.txt";
    const std::filesystem::path err_file = std::filesystem::path(scratch.path()) / "err.txt";
    // Inheritable handles, together with bInheritHandles TRUE, let the child write into these
    // files; unlike a pipe, a file needs no reading while the child runs.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(out_file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(err_file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(exe.wstring().c_str(), command.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &process);
    // The parent's copies are closed right after the start, so only the child holds the files open
    // for writing, and they are read in full once it ends.
    CloseHandle(out);
    CloseHandle(err);
    ProgramRun run;
    // When the start fails, exit_code stays -1, out stays empty and err names the executable.
    if (started == 0) {
        run.err = "CreateProcessW failed for " + exe.string();
        return run;
    }
    const ULONGLONG end = GetTickCount64() + 60000;
    bool exited = false;
    while (!exited && GetTickCount64() < end) {
        // QS_ALLINPUT wakes the wait for any message as well as for the process's end, and the
        // wait otherwise returns after 100 ms; every wake that is not the exit pumps messages.
        const DWORD woke = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) {
            exited = true;
        } else {
            pump_messages(0);
        }
    }
    if (!exited) {
        // A run past 60 s is ended and exit_code stays -1; the output it wrote so far is still
        // read.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        run.exit_code = static_cast<int>(code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.out = without_carriage_returns(read_all(out_file));
    run.err = without_carriage_returns(read_all(err_file));
    return run;
}

TempFolder::TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    // The process id and a per-process counter make each name distinct, such as
    // feltwise-test-4321-3 for the third folder; remove_all clears anything left by an earlier
    // process with the same id.
    path_ = std::wstring(base) + L"feltwise-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

bool desktop_composed() {
    BOOL enabled = FALSE;
    // A failed DWM call counts as not composed.
    return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled != FALSE;
}

int process_dpi_awareness() {
    using GetAwareness = HRESULT(WINAPI*)(HANDLE, int*);
    // shcore is loaded at run time, and a missing DLL, a missing function or a failed call gives
    // -1; the null handle asks about the current process.
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    if (shcore == nullptr) {
        return -1;
    }
    auto get = reinterpret_cast<GetAwareness>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetProcessDpiAwareness")));
    int awareness = -1;
    if (get == nullptr || FAILED(get(nullptr, &awareness))) {
        return -1;
    }
    return awareness;
}

} // namespace feltwise::windows_test
