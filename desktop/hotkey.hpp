#pragma once
// The global hotkey that presses Calculate while another program (the poker client) has the
// focus. The key is kept in the settings as text, "Ctrl+Alt+E" by default: modifiers from Ctrl,
// Alt, Shift and Meta (the Super or Windows key) joined by "+", then one key: a letter, a digit,
// F1 to F24, or one of Space, Tab, Return, Escape, Insert, Delete, Home, End, PageUp, PageDown,
// Left, Up, Right, Down, Pause, Print. Letters in either case and modifiers in any order are
// read; Qt's portable key-sequence text is this form. A key that would take a plain letter or
// digit from every program (no Ctrl, Alt or Meta) is refused, except a function key.
//
// The system-wide registration: X11 through key grabs on the root window (x11_hotkey.cpp),
// Windows through RegisterHotKey (hotkey_win32.cpp). Kept free of Qt and of library headers,
// so that the Windows file compiles with the MinGW-w64 cross compiler.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace feltwise::desktop {

inline constexpr const char* DEFAULT_HOTKEY = "Ctrl+Alt+E";

struct KeyChord {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    std::string key; // as written back: "E", "7", "F5", "PageUp"
};

// The keys besides letters, digits and function keys, as written back.
inline constexpr std::array<const char*, 16> NAMED_KEYS = {
    "Space",  "Tab",      "Return", "Escape", "Insert", "Delete", "Home",  "End",
    "PageUp", "PageDown", "Left",   "Up",     "Right",  "Down",   "Pause", "Print"};

// A window system's code for a key of a chord: `of_character(c)` for a letter or digit,
// `f1` + n - 1 for Fn, `named[i]` for NAMED_KEYS[i]; 0 for any other text. Each window system
// gives its own codes (X keysyms, Windows virtual keys) in NAMED_KEYS' order.
template <typename Code, typename OfCharacter>
Code key_code(const std::string& key, OfCharacter of_character, Code f1,
              const std::array<Code, NAMED_KEYS.size()>& named);

// Reads the text form; throws InputError with a message for the user otherwise.
KeyChord parse_key_chord(std::string_view text);

// The text form, modifiers in the order Ctrl, Alt, Shift, Meta: "Ctrl+Alt+E".
std::string chord_text(const KeyChord& chord);

// F1 to F24: the number; 0 for any other key.
int function_key_number(const std::string& key);

// Held from registration to destruction; `pressed` runs on a thread of the registration's own
// at each press.
class GlobalHotkey {
  public:
    virtual ~GlobalHotkey() = default;
};

// Takes the key for this program system-wide. Throws RuntimeError "{key} is taken by another
// program. Choose another hotkey in the settings." when another program holds it, and
// RuntimeError or InputError with their reason for a key the keyboard lacks or a system
// without a hotkey service.
std::unique_ptr<GlobalHotkey> register_global_hotkey(const KeyChord& chord,
                                                     std::function<void()> pressed);

// The message for a key that another program holds.
std::string hotkey_taken_message(const KeyChord& chord);

template <typename Code, typename OfCharacter>
Code key_code(const std::string& key, OfCharacter of_character, Code f1,
              const std::array<Code, NAMED_KEYS.size()>& named) {
    if (key.size() == 1) {
        return of_character(key[0]);
    }
    if (const int f = function_key_number(key); f > 0) {
        return static_cast<Code>(f1 + static_cast<Code>(f - 1));
    }
    for (std::size_t i = 0; i < NAMED_KEYS.size(); ++i) {
        if (key == NAMED_KEYS[i]) {
            return named[i];
        }
    }
    return Code{0};
}

} // namespace feltwise::desktop
