/*
 * Builds the selector's choices from a WindowSystem and maps a chosen title back to a window.
 * Titles are walked as UTF-8 code points by a lenient decoder, trimmed of Unicode white space and
 * cut to a shown form. refresh_window_list fills the titles vector and both maps together for each
 * window it accepts. window_titled resolves the user's text against those maps, and capture_window
 * renders the chosen handle or falls back to the screen grabs.
 */
#include "desktop/window_list.hpp"

#include "platform/errors.hpp"

namespace feltwise::desktop {
namespace {

// Length in bytes of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead >> 5) == 0x6)
        return 2;
    if ((lead >> 4) == 0xE)
        return 3;
    if ((lead >> 3) == 0x1E)
        return 4;
    // Continuation bytes (0x80 to 0xBF) and leads from 0xF8 up are taken as one character each.
    return 1;
}

// Decodes the code point at `at` (malformed bytes count as one character each).
char32_t code_point_at(const std::string& text, std::size_t at, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // A sequence cut off by the end of the string is decoded from the bytes left, so a three-byte
    // lead with only one byte after it at the end gives length 2.
    length = std::min(sequence_length(lead), text.size() - at);
    if (length == 1) {
        return lead;
    }
    // Keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3 and 0x07 for 4. Continuation
    // bytes are not checked, and each gives its low six bits.
    char32_t cp = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return cp;
}

bool is_space(char32_t cp) {
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85 ||
           cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

} // namespace

std::string trim_title(const std::string& title) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    // length is at least 1 after each decode, so the walk always advances, and begin and end stay
    // on code point boundaries.
    for (std::size_t at = 0, length = 0; at < title.size(); at += length) {
        const char32_t cp = code_point_at(title, at, length);
        if (!is_space(cp)) {
            if (!seen) {
                begin = at;
                seen = true;
            }
            end = at + length;
        }
    }
    // An empty or all-space title gives an empty string.
    return seen ? title.substr(begin, end - begin) : std::string();
}

std::string shown_title(const std::string& title) {
    std::size_t characters = 0;
    for (std::size_t at = 0, length = 0; at < title.size(); at += length) {
        code_point_at(title, at, length);
        // On the 51st code point the title is cut at that character's byte offset, keeping 50
        // characters plus "...". A title of exactly 50 comes back whole.
        if (++characters > 50) {
            return title.substr(0, at) + "...";
        }
    }
    return title;
}

WindowList refresh_window_list(WindowSystem* system) {
    WindowList list;
    list.titles.emplace_back(ENTIRE_SCREEN);
    if (system == nullptr) {
        return list;
    }
    try {
        system->enumerate([&](WindowHandle window) {
            // title_length is asked first, so windows without a title are skipped without fetching
            // one.
            if (!system->is_visible(window) || system->title_length(window) <= 0) {
                return true;
            }
            const std::string title = trim_title(system->title(window));
            // The main window is matched after trimming, so a padded "Feltwise" is dropped too.
            if (title.empty() || title == MAIN_WINDOW_TITLE) {
                return true;
            }
            const std::string shown = shown_title(title);
            list.titles.push_back(shown);
            // Equal shown titles overwrite here, keeping the later window in stacking order, while
            // titles lists each one.
            list.handles[shown] = window;
            list.full_titles[title] = window;
            return true;
        });
    } catch (const std::exception&) {
        // What was collected before the failure stands.
    }
    return list;
}

std::optional<WindowHandle> window_titled(const WindowList& list, const std::string& title) {
    // The shown title is tried first. A full title is trimmed before its lookup, so text with
    // outer spaces still matches.
    if (const auto shown = list.handles.find(title); shown != list.handles.end()) {
        return shown->second;
    }
    if (const auto full = list.full_titles.find(trim_title(title));
        full != list.full_titles.end()) {
        return full->second;
    }
    return std::nullopt;
}

std::string repair_selection(const WindowList& list, const std::string& current) {
    for (const auto& title : list.titles) {
        if (title == current) {
            return current;
        }
    }
    return ENTIRE_SCREEN;
}

bool window_gone(WindowSystem& system, WindowHandle window) {
    try {
        (void)system.window_rect(window);
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

RgbImage capture_window(WindowSystem* system, std::optional<WindowHandle> window,
                        const ScreenGrab& fallback) {
    if (system != nullptr && window) {
        try {
            const WindowRect rect = system->window_rect(*window);
            // right and bottom are exclusive, so left 100 and right 740 give a width of 640.
            const int width = rect.right - rect.left;
            const int height = rect.bottom - rect.top;
            if (width > 0 && height > 0) {
                return system->render(*window, width, height);
            }
        } catch (const std::exception&) {
            // Falls back to the whole screen, as for an empty rectangle.
        }
    }
    if (system != nullptr) {
        try {
            return system->grab_screen();
        } catch (const std::exception&) {
            // With a fallback, the grab's failure is swallowed and the fallback is used. Without
            // one, the grab's own exception propagates.
            if (!fallback) {
                throw;
            }
        }
    }
    if (!fallback) {
        throw RuntimeError("No screen grab is available.");
    }
    return fallback();
}

} // namespace feltwise::desktop
