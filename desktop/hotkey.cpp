#include "desktop/hotkey.hpp"

#include "platform/errors.hpp"

#include <array>
#include <cctype>

namespace feltwise::desktop {
namespace {

constexpr std::array<const char*, 16> NAMED_KEYS = {
    "Space", "Tab",      "Return", "Escape", "Insert", "Delete", "Home",  "End",
    "PageUp", "PageDown", "Left",  "Up",     "Right",  "Down",   "Pause", "Print"};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string trimmed(std::string_view text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])) != 0) {
        ++a;
    }
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])) != 0) {
        --b;
    }
    return std::string(text.substr(a, b - a));
}

// The key as written back, or empty when it is none of ours.
std::string canonical_key(const std::string& part) {
    if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0])) != 0) {
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
    }
    const std::string low = lower(part);
    if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f') {
        int number = 0;
        for (std::size_t i = 1; i < low.size(); ++i) {
            if (std::isdigit(static_cast<unsigned char>(low[i])) == 0) {
                return "";
            }
            number = number * 10 + (low[i] - '0');
        }
        if (low[1] != '0' && number >= 1 && number <= 24) {
            std::string name = "F"; // in two steps: GCC 12 warns falsely on "F" + to_string
            name += std::to_string(number);
            return name;
        }
        return "";
    }
    for (const char* name : NAMED_KEYS) {
        if (low == lower(name)) {
            return name;
        }
    }
    // Other spellings of the same keys.
    if (low == "enter") {
        return "Return";
    }
    if (low == "esc") {
        return "Escape";
    }
    if (low == "del") {
        return "Delete";
    }
    if (low == "ins") {
        return "Insert";
    }
    if (low == "pgup") {
        return "PageUp";
    }
    if (low == "pgdown") {
        return "PageDown";
    }
    return "";
}

} // namespace

int function_key_number(const std::string& key) {
    if (key.size() >= 2 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1])) != 0) {
        return std::stoi(key.substr(1));
    }
    return 0;
}

KeyChord parse_key_chord(std::string_view text) {
    const std::string whole = trimmed(text);
    if (whole.empty()) {
        throw InputError("The hotkey is empty.");
    }
    KeyChord chord;
    std::size_t start = 0;
    bool have_key = false;
    while (start <= whole.size()) {
        std::size_t plus = whole.find('+', start);
        // "Ctrl++" would mean the plus key, which is none of ours: a trailing "+" is an error.
        if (plus == std::string::npos) {
            plus = whole.size();
        }
        const std::string part = trimmed(std::string_view(whole).substr(start, plus - start));
        start = plus + 1;
        if (part.empty()) {
            throw InputError("The hotkey '" + whole + "' has an empty part.");
        }
        if (have_key) {
            throw InputError("The hotkey '" + whole + "' holds more than one key.");
        }
        const std::string low = lower(part);
        bool* modifier = low == "ctrl" || low == "control" ? &chord.ctrl
                         : low == "alt"                    ? &chord.alt
                         : low == "shift"                  ? &chord.shift
                         : low == "meta" || low == "super" || low == "win" ? &chord.meta
                                                                           : nullptr;
        if (modifier != nullptr) {
            *modifier = true;
            continue;
        }
        chord.key = canonical_key(part);
        if (chord.key.empty()) {
            throw InputError("The hotkey '" + whole + "' names an unknown key '" + part + "'.");
        }
        have_key = true;
    }
    if (!have_key) {
        throw InputError("The hotkey '" + whole + "' has no key besides its modifiers.");
    }
    if (!chord.ctrl && !chord.alt && !chord.meta && function_key_number(chord.key) == 0) {
        throw InputError("The hotkey '" + whole +
                         "' needs Ctrl, Alt or Meta (a function key may stand alone).");
    }
    return chord;
}

std::string chord_text(const KeyChord& chord) {
    std::string out;
    for (const auto& [on, name] : {std::pair{chord.ctrl, "Ctrl"}, {chord.alt, "Alt"},
                                   {chord.shift, "Shift"}, {chord.meta, "Meta"}}) {
        if (on) {
            out += name;
            out += "+";
        }
    }
    return out + chord.key;
}

std::string hotkey_taken_message(const KeyChord& chord) {
    return chord_text(chord) + " is taken by another program. Choose another hotkey in the "
                               "settings.";
}

} // namespace feltwise::desktop
