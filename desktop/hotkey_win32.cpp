// The global hotkey on Windows: RegisterHotKey on a thread of its own, whose message loop
// receives WM_HOTKEY (a hotkey belongs to the thread that registered it). Compiled only on
// Windows and free of Qt; the test run compile-checks it with the MinGW-w64 cross compiler.
#include "desktop/hotkey.hpp"

#include "platform/errors.hpp"

#include <windows.h>

#include <array>
#include <string>

namespace feltwise::desktop {
namespace {

constexpr int HOTKEY_ID = 1;

// The virtual-key codes of NAMED_KEYS, in its order.
constexpr std::array<UINT, NAMED_KEYS.size()> NAMED_VIRTUAL_KEYS = {
    VK_SPACE, VK_TAB,  VK_RETURN, VK_ESCAPE, VK_INSERT, VK_DELETE, VK_HOME,  VK_END,
    VK_PRIOR, VK_NEXT, VK_LEFT,   VK_UP,     VK_RIGHT,  VK_DOWN,   VK_PAUSE, VK_SNAPSHOT};

// The virtual-key code of one of our keys; 0 for none. Letters and digits are their own
// upper-case character codes.
UINT virtual_key_of(const std::string& key) {
    return key_code(
        key, [](char c) { return static_cast<UINT>(static_cast<unsigned char>(c)); },
        static_cast<UINT>(VK_F1), NAMED_VIRTUAL_KEYS);
}

// Threads and their hand-over are the system's own: the cross compiler's default thread model
// has no std::thread.
class Win32Hotkey : public GlobalHotkey {
  public:
    Win32Hotkey(const KeyChord& chord, std::function<void()> pressed)
        : pressed_(std::move(pressed)) {
        key_ = virtual_key_of(chord.key);
        if (key_ == 0) {
            throw InputError("The key " + chord.key + " of the hotkey " + chord_text(chord) +
                             " is not on this keyboard.");
        }
        modifiers_ = MOD_NOREPEAT;
        modifiers_ |= chord.ctrl ? MOD_CONTROL : 0;
        modifiers_ |= chord.alt ? MOD_ALT : 0;
        modifiers_ |= chord.shift ? MOD_SHIFT : 0;
        modifiers_ |= chord.meta ? MOD_WIN : 0;
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (ready_ == nullptr) {
            throw RuntimeError("The hotkey cannot start its listener.");
        }
        // The thread registers, reports the outcome and then runs its message loop.
        thread_ = CreateThread(nullptr, 0, &Win32Hotkey::start, this, 0, &thread_id_);
        if (thread_ == nullptr) {
            CloseHandle(ready_);
            throw RuntimeError("The hotkey cannot start its listener.");
        }
        WaitForSingleObject(ready_, INFINITE);
        CloseHandle(ready_);
        if (error_ != 0) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            if (error_ == ERROR_HOTKEY_ALREADY_REGISTERED) {
                throw RuntimeError(hotkey_taken_message(chord));
            }
            throw RuntimeError("Windows refused the hotkey " + chord_text(chord) + " (error " +
                               std::to_string(error_) + ").");
        }
    }

    ~Win32Hotkey() override {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }

    Win32Hotkey(const Win32Hotkey&) = delete;
    Win32Hotkey& operator=(const Win32Hotkey&) = delete;

  private:
    static DWORD WINAPI start(LPVOID self) {
        static_cast<Win32Hotkey*>(self)->run();
        return 0;
    }

    void run() {
        MSG message;
        // Makes sure the thread has a message queue before anyone posts to it.
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        const BOOL registered = RegisterHotKey(nullptr, HOTKEY_ID, modifiers_, key_);
        error_ = registered != 0 ? 0 : GetLastError();
        if (registered == 0 && error_ == 0) {
            error_ = ERROR_INVALID_PARAMETER;
        }
        SetEvent(ready_); // the constructor reads error_ only after this
        if (registered == 0) {
            return;
        }
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.message == WM_HOTKEY && message.wParam == HOTKEY_ID && pressed_) {
                try {
                    pressed_();
                } catch (...) {
                    // An exception must not leave the thread; the next press tries again.
                }
            }
        }
        UnregisterHotKey(nullptr, HOTKEY_ID);
    }

    std::function<void()> pressed_;
    UINT key_ = 0;
    UINT modifiers_ = 0;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD thread_id_ = 0;
    DWORD error_ = 0;
};

} // namespace

std::unique_ptr<GlobalHotkey> register_global_hotkey(const KeyChord& chord,
                                                     std::function<void()> pressed) {
    return std::make_unique<Win32Hotkey>(chord, std::move(pressed));
}

} // namespace feltwise::desktop
