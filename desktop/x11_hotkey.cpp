// The global hotkey on X11: passive key grabs on the root window, on a connection of its own
// whose events a thread of its own waits for. The server matches a grab's modifiers exactly,
// so the key is grabbed four times, with and without Caps Lock and Num Lock, for the key to
// work whatever those locks are. A key another client grabbed already gives BadAccess, which
// becomes the "taken" message; nothing of ours stays grabbed then.
#include "desktop/hotkey.hpp"

#include "platform/errors.hpp"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace feltwise::desktop {
namespace {

// xcb returns replies in memory the caller releases with free, and Reply does that on every exit
// path of the queries below.
template <typename T> struct FreeReply {
    void operator()(T* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply<T>>;

constexpr xcb_keysym_t NUM_LOCK_KEYSYM = 0xff7f;

// The X keysyms of NAMED_KEYS, in its order (the X11 keysym table: the 0xff00 page but Space).
constexpr std::array<xcb_keysym_t, NAMED_KEYS.size()> NAMED_KEYSYMS = {
    0x20,   0xff09, 0xff0d, 0xff1b, 0xff63, 0xffff, 0xff50, 0xff57,
    0xff55, 0xff56, 0xff51, 0xff52, 0xff53, 0xff54, 0xff13, 0xff61};
constexpr xcb_keysym_t F1_KEYSYM = 0xffbe;

// The X keysym of one of our keys: Latin-1 (lower case) for letters and digits.
xcb_keysym_t keysym_of(const std::string& key) {
    // Letters A to Z map to their lower-case Latin-1 keysym, so 'Q' gives 'q'. Other characters
    // keep their own value.
    return key_code(
        key,
        [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<xcb_keysym_t>(c - 'A' + 'a')
                                        : static_cast<xcb_keysym_t>(c);
        },
        F1_KEYSYM, NAMED_KEYSYMS);
}

class X11Hotkey : public GlobalHotkey {
  public:
    X11Hotkey(const KeyChord& chord, std::function<void()> pressed) : pressed_(std::move(pressed)) {
        // xcb_connect returns a connection object even on failure, and that object still has to be
        // disconnected. The null name takes the DISPLAY variable.
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_) != 0) {
            xcb_disconnect(c_);
            throw RuntimeError("There is no X display to take the hotkey from.");
        }
        // Any throw from here on goes to close_all, which disconnects and closes any pipe ends
        // already opened. The thread is started last, so none is running on that path.
        try {
            root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
            // This is empty when the key has no keysym (0) or when no keycode on the current
            // keyboard map carries it.
            keycodes_ = keycodes_of(keysym_of(chord.key));
            if (keycodes_.empty()) {
                throw InputError("The key " + chord.key + " of the hotkey " + chord_text(chord) +
                                 " is not on this keyboard.");
            }
            // Control, Alt as Mod1, Shift, and Meta as Mod4 form the base mask that every grab
            // carries.
            std::uint16_t base = 0;
            base |= chord.ctrl ? XCB_MOD_MASK_CONTROL : 0;
            base |= chord.alt ? XCB_MOD_MASK_1 : 0;
            base |= chord.shift ? XCB_MOD_MASK_SHIFT : 0;
            base |= chord.meta ? XCB_MOD_MASK_4 : 0;
            const std::uint16_t num_lock = num_lock_mask();
            // The four masks are the base alone, with Caps Lock, with Num Lock and with both. When
            // Num Lock is on no modifier its mask is 0, and the duplicates are dropped, leaving
            // two masks.
            for (const std::uint16_t locks :
                 {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, num_lock,
                  static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock)}) {
                const auto modifiers = static_cast<std::uint16_t>(base | locks);
                bool repeated = false;
                for (const std::uint16_t done : modifiers_) {
                    repeated = repeated || done == modifiers;
                }
                if (!repeated) {
                    modifiers_.push_back(modifiers);
                }
            }
            // Grabbing before the pipe and the thread means a refused key fails the constructor
            // before anything listens.
            grab(chord);
            if (::pipe2(wake_, O_CLOEXEC) != 0) {
                throw RuntimeError("The hotkey cannot start its listener.");
            }
            thread_ = std::thread([this] { listen(); });
        } catch (...) {
            close_all();
            throw;
        }
    }

    // The byte on the wake pipe ends the listener's poll. The thread is joined before the ungrabs
    // so that only this thread uses the connection, and close_all's flush sends the ungrabs.
    ~X11Hotkey() override {
        if (thread_.joinable()) {
            const char byte = 1;
            (void)::write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (const xcb_keycode_t code : keycodes_) {
            for (const std::uint16_t modifiers : modifiers_) {
                xcb_ungrab_key(c_, code, root_, modifiers);
            }
        }
        close_all();
    }

    X11Hotkey(const X11Hotkey&) = delete;
    X11Hotkey& operator=(const X11Hotkey&) = delete;

  private:
    // Serves both the failed constructor and the destructor. Each resource is reset to null or -1,
    // so a second call does nothing.
    void close_all() {
        if (c_ != nullptr) {
            xcb_flush(c_);
            xcb_disconnect(c_);
            c_ = nullptr;
        }
        for (int& fd : wake_) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }

    // Every keycode whose unshifted or shifted symbol is `keysym`.
    std::vector<xcb_keycode_t> keycodes_of(xcb_keysym_t keysym) {
        std::vector<xcb_keycode_t> out;
        if (keysym == 0) {
            return out;
        }
        const xcb_setup_t* setup = xcb_get_setup(c_);
        // Keycodes run from min to max inclusive, so 8 to 255 gives 248 rows of
        // keysyms_per_keycode symbols each.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)),
            nullptr));
        if (!map) {
            return out;
        }
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int per = map->keysyms_per_keycode;
        for (int i = 0; i < count; ++i) {
            // Only the first two columns, unshifted and shifted, are compared, and the break adds
            // each keycode once.
            for (int k = 0; k < per && k < 2; ++k) {
                if (syms[i * per + k] == keysym) {
                    out.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + i));
                    break;
                }
            }
        }
        return out;
    }

    // The modifier bit Num Lock is mapped to (usually Mod2); 0 when it is on none.
    std::uint16_t num_lock_mask() {
        // The modifier map holds 8 rows (Shift, Lock, Control, Mod1 to Mod5) of
        // keycodes_per_modifier keycodes each. The first row holding a Num Lock keycode gives the
        // bit, so row 4 gives 0x10, which is Mod2.
        const std::vector<xcb_keycode_t> codes = keycodes_of(NUM_LOCK_KEYSYM);
        Reply<xcb_get_modifier_mapping_reply_t> map(
            xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
        if (!map || codes.empty()) {
            return 0;
        }
        const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(map.get());
        const int per = map->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < per; ++k) {
                for (const xcb_keycode_t code : codes) {
                    if (keys[modifier * per + k] == code) {
                        return static_cast<std::uint16_t>(1u << modifier);
                    }
                }
            }
        }
        return 0;
    }

    void grab(const KeyChord& chord) {
        std::vector<std::pair<xcb_keycode_t, std::uint16_t>> sent;
        std::vector<xcb_void_cookie_t> cookies;
        for (const xcb_keycode_t code : keycodes_) {
            for (const std::uint16_t modifiers : modifiers_) {
                // All checked requests are sent before any is checked, so checking costs one wait
                // rather than a round trip per grab.
                cookies.push_back(xcb_grab_key_checked(c_, 1, root_, modifiers, code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
                sent.emplace_back(code, modifiers);
            }
        }
        int refused = 0;
        int code = 0;
        // Every error is freed, and only the first error's code is kept for the message.
        for (const xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(c_, cookie)) {
                code = code == 0 ? error->error_code : code;
                ++refused;
                std::free(error);
            }
        }
        // All sent grabs are undone, the accepted ones too, and flushed before the throw, so
        // nothing of ours stays grabbed.
        if (refused > 0) {
            for (const auto& [key, modifiers] : sent) {
                xcb_ungrab_key(c_, key, root_, modifiers);
            }
            xcb_flush(c_);
            // BadAccess means another client already holds the key with these modifiers.
            if (code == XCB_ACCESS) {
                throw RuntimeError(hotkey_taken_message(chord));
            }
            throw RuntimeError("The X server refused the hotkey " + chord_text(chord) + " (error " +
                               std::to_string(code) + ").");
        }
    }

    void listen() {
        // fds[0] is the X connection, and fds[1] is the read end of the wake pipe, which the
        // destructor writes.
        pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (true) {
            // Events already read into xcb's queue do not show on the socket, so the queue is
            // drained before every poll.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
                // The 0x80 bit marks events sent by another client, and masking it counts those
                // too.
                const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
                std::free(event);
                // pressed_ runs on this listener thread, not on the thread that built the hotkey.
                if (press && pressed_) {
                    try {
                        pressed_();
                    } catch (...) {
                        // An exception must not end the listener; the next press tries again.
                    }
                }
            }
            // Once the connection has failed, xcb_poll_for_event returns nothing more.
            if (xcb_connection_has_error(c_) != 0) {
                return; // the server went away: nothing more will come
            }
            fds[0].revents = 0;
            fds[1].revents = 0;
            // There is no timeout, so the thread sleeps until X data or the wake byte arrives. A
            // failed poll, such as one interrupted by a signal, is simply retried.
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            // The wake byte ends the thread even if X events arrived in the same poll.
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
        }
    }

    std::function<void()> pressed_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    // keycodes_ times modifiers_ is the grid of grabs made, and the destructor walks it again to
    // ungrab.
    std::vector<xcb_keycode_t> keycodes_;
    std::vector<std::uint16_t> modifiers_;
    // The read end and write end of the wake pipe, each -1 when closed or never opened.
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace

std::unique_ptr<GlobalHotkey> register_global_hotkey(const KeyChord& chord,
                                                     std::function<void()> pressed) {
    // An unset or empty DISPLAY gives the same message as a failed connection, without trying to
    // connect.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        throw RuntimeError("There is no X display to take the hotkey from.");
    }
    return std::make_unique<X11Hotkey>(chord, std::move(pressed));
}

} // namespace feltwise::desktop
