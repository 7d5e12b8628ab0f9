/*
 * Reads the hotkey's text form into a KeyChord and writes it back. parse_key_chord splits the
 * trimmed text at each "+", sets a flag for each modifier word and passes the one remaining part
 * to canonical_key, which maps each accepted spelling to the form written back. chord_text then
 * gives the modifiers in a fixed order, so "alt+ctrl+e" is read and written back as "Ctrl+Alt+E".
 * Each refusal throws InputError with a message that quotes the whole text.
 */
#include "desktop/hotkey.hpp"

#include "platform/errors.hpp"
#include "platform/text.hpp"

#include <cctype>
#include <utility>

namespace feltwise::desktop {
namespace {

// Other spellings of named keys, in lower case, and the key each means.
constexpr std::pair<const char*, const char*> OTHER_SPELLINGS[] = {
    {"enter", "Return"}, {"esc", "Escape"},  {"del", "Delete"},
    {"ins", "Insert"},   {"pgup", "PageUp"}, {"pgdown", "PageDown"}};

// The key as written back, or empty when it is none of ours.
std::string canonical_key(const std::string& part) {
    // A single letter or digit is its own key, upper-cased: "e" gives "E" and "7" gives "7". So
    // "f" alone is the letter F, not a function key.
    if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0])) != 0) {
        return std::string(1, ascii_upper(part[0]));
    }
    const std::string low = ascii_lower(part);
    // "f5" and "f24" become function keys. "f0", "f05", "f25" and "fx" return empty here without
    // trying the named keys.
    if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f') {
        const auto number = parse_plain_int(std::string_view(low).substr(1));
        if (number && low[1] != '0' && *number >= 1 && *number <= 24) {
            std::string name = "F"; // in two steps: GCC 12 warns falsely on "F" + to_string
            name += std::to_string(*number);
            return name;
        }
        return "";
    }
    // Named keys match in any case, so "pageup" gives "PageUp".
    for (const char* name : NAMED_KEYS) {
        if (low == ascii_lower(std::string(name))) {
            return name;
        }
    }
    for (const auto& [spelling, name] : OTHER_SPELLINGS) {
        if (low == spelling) {
            return name;
        }
    }
    return "";
}

} // namespace

int function_key_number(const std::string& key) {
    // "F-3" is refused before parsing, as is any text shorter than two characters. "F0", "F25" and
    // a non-number all come back as 0.
    if (key.size() < 2 || key[0] != 'F' || key[1] == '-') {
        return 0;
    }
    const int number = parse_plain_int(std::string_view(key).substr(1)).value_or(0);
    return number <= 24 ? number : 0;
}

KeyChord parse_key_chord(std::string_view text) {
    const std::string whole(trim_space(text));
    if (whole.empty()) {
        throw InputError("The hotkey is empty.");
    }
    KeyChord chord;
    std::size_t start = 0;
    bool have_key = false;
    // The loop runs once more after the last "+": with start equal to the size, the last part is
    // empty, so "Ctrl+" is refused as having an empty part.
    while (start <= whole.size()) {
        std::size_t plus = whole.find('+', start);
        // "Ctrl++" would mean the plus key, which is none of ours: a trailing "+" is an error.
        if (plus == std::string::npos) {
            plus = whole.size();
        }
        const std::string part(trim_space(std::string_view(whole).substr(start, plus - start)));
        start = plus + 1;
        if (part.empty()) {
            throw InputError("The hotkey '" + whole + "' has an empty part.");
        }
        // Any part after the key is refused, even a modifier, so "E+Ctrl" holds more than one key.
        // Modifiers may repeat: "Ctrl+ctrl+E" just sets ctrl twice.
        if (have_key) {
            throw InputError("The hotkey '" + whole + "' holds more than one key.");
        }
        const std::string low = ascii_lower(part);
        bool* modifier = low == "ctrl" || low == "control"                 ? &chord.ctrl
                         : low == "alt"                                    ? &chord.alt
                         : low == "shift"                                  ? &chord.shift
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
    // Shift alone does not free a key. "Shift+A" and "A" are refused, while "F5" and "Shift+F5"
    // pass.
    if (!chord.ctrl && !chord.alt && !chord.meta && function_key_number(chord.key) == 0) {
        throw InputError("The hotkey '" + whole +
                         "' needs Ctrl, Alt or Meta (a function key may stand alone).");
    }
    return chord;
}

std::string chord_text(const KeyChord& chord) {
    std::string out;
    // The fixed order of this list is what makes chord_text give the same text whatever order the
    // modifiers were read in.
    for (const auto& [on, name] : {std::pair{chord.ctrl, "Ctrl"},
                                   {chord.alt, "Alt"},
                                   {chord.shift, "Shift"},
                                   {chord.meta, "Meta"}}) {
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
