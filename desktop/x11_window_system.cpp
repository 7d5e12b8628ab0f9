// The window list and capture on X11, through xcb.
//
// Top-level client windows come from the manager's _NET_CLIENT_LIST_STACKING when it keeps one
// (bottom to top, so read backwards); without a manager, from the root's children in stacking
// order, each taken as it is or, inside a reparenting manager's frame, as the descendant that
// carries WM_STATE. A window's pixels are read from its own drawable; when a compositor
// redirects its top-level window, from the window's pixmap through the Composite extension,
// which holds its own pixels even where other windows cover it. Pixels come through one MIT-SHM
// segment kept for the connection (the server writes the image straight into memory both
// share); a server without the extension, or one that cannot attach the segment (another
// machine, another IPC namespace), sends them through the socket instead.
#include "desktop/window_system.hpp"

#include "platform/errors.hpp"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace feltwise::desktop {
namespace {

// xcb hands back replies allocated with malloc, so they are released with std::free; a Reply owns
// one such reply and frees it on scope exit, and a null reply (a failed request) is simply never
// freed.
template <typename T> struct FreeReply {
    void operator()(T* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply<T>>;

// Latin-1 byte values equal their Unicode code points, so each byte below 0x80 is copied and each
// byte above becomes a two-byte UTF-8 sequence; for example 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29
// = 0xA9.
std::string latin1_to_utf8(const char* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Owns the xcb connection for its whole life. Keeps the screen and root found at construction, the
// EWMH helper state, whether Composite can name pixmaps, and one MIT-SHM segment that every
// capture shares under shm_lock_.
class X11WindowSystem : public WindowSystem {
  public:
    // Walks the setup's screen list to screen_number, then interns the EWMH atoms and WM_STATE. It
    // probes Composite and MIT-SHM once, so the capture paths only read flags. The shared segment
    // itself is made lazily, on the first capture that needs it.
    X11WindowSystem(xcb_connection_t* connection, int screen_number) : c_(connection) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen_number && it.rem > 0; ++i) {
            xcb_screen_next(&it);
        }
        screen_ = it.data;
        root_ = screen_->root;
        ewmh_ready_ =
            xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(c_, &ewmh_), nullptr) != 0;
        wm_state_ = atom("WM_STATE");
        const xcb_query_extension_reply_t* composite =
            xcb_get_extension_data(c_, &xcb_composite_id);
        if (composite != nullptr && composite->present) {
            Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
                c_, xcb_composite_query_version(c_, 0, 2), nullptr));
            // Only a server reporting version 0.2 or later is trusted to name window pixmaps;
            // otherwise render and render_areas read the window's own drawable.
            composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
        }
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c_, &xcb_shm_id);
        shm_possible_ = shm != nullptr && shm->present;
    }

    // The segment is detached while the connection is still open, because the detach is itself a
    // request; the EWMH state is wiped before the connection it belongs to is closed.
    ~X11WindowSystem() override {
        release_segment();
        if (ewmh_ready_) {
            xcb_ewmh_connection_wipe(&ewmh_);
        }
        xcb_disconnect(c_);
    }

    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    // Windows are visited top first, and a false return from visit stops the walk early.
    void enumerate(const std::function<bool(WindowHandle)>& visit) override {
        std::vector<xcb_window_t> windows;
        if (ewmh_ready_) {
            xcb_ewmh_get_windows_reply_t list;
            if (xcb_ewmh_get_client_list_stacking_reply(
                    &ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, 0), &list, nullptr) != 0) {
                // Counting down from windows_len and reading index i - 1 walks the bottom-to-top
                // list in reverse without an unsigned index wrapping below zero; with 3 windows
                // the indices read are 2, 1, 0.
                for (std::uint32_t i = list.windows_len; i > 0; --i) {
                    windows.push_back(list.windows[i - 1]);
                }
                xcb_ewmh_get_windows_reply_wipe(&list);
            }
        }
        // Also taken when a manager answers with an empty list. Root children may be frames, so
        // each one is replaced by the client window it holds.
        if (windows.empty()) {
            for (xcb_window_t child : children(root_, true)) {
                windows.push_back(client_of(child));
            }
        }
        for (xcb_window_t window : windows) {
            if (!visit(window)) {
                break;
            }
        }
    }

    // Viewable means mapped with every ancestor mapped too; a window that is gone gets no reply
    // and counts as not visible.
    bool is_visible(WindowHandle window) override {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            c_, xcb_get_window_attributes(c_, static_cast<xcb_window_t>(window)), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx); "é" is two bytes, C3 A9,
    // and counts as 1.
    int title_length(WindowHandle window) override {
        int count = 0;
        for (const char ch : title(window)) {
            count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
        }
        return count;
    }

    // Prefers _NET_WM_NAME, which is UTF-8. An empty or missing value falls back to WM_NAME, which
    // is converted only when its encoding is STRING (Latin-1); other encodings are passed through
    // byte for byte. When neither property can be read, the result is "".
    std::string title(WindowHandle handle) override {
        const auto window = static_cast<xcb_window_t>(handle);
        if (ewmh_ready_) {
            xcb_ewmh_get_utf8_strings_reply_t name;
            if (xcb_ewmh_get_wm_name_reply(&ewmh_, xcb_ewmh_get_wm_name(&ewmh_, window), &name,
                                           nullptr) != 0) {
                std::string text(name.strings, name.strings_len);
                xcb_ewmh_get_utf8_strings_reply_wipe(&name);
                if (!text.empty()) {
                    return text;
                }
            }
        }
        xcb_icccm_get_text_property_reply_t name;
        if (xcb_icccm_get_wm_name_reply(c_, xcb_icccm_get_wm_name(c_, window), &name, nullptr) ==
            0) {
            return "";
        }
        std::string text = name.encoding == XCB_ATOM_STRING
                               ? latin1_to_utf8(name.name, name.name_len)
                               : std::string(name.name, name.name_len);
        xcb_icccm_get_text_property_reply_wipe(&name);
        return text;
    }

    // The size comes from the window's geometry and the place from translating its (0, 0) into
    // root coordinates; an origin of (100, 50) and a size of 800x600 give left 100, top 50, right
    // 900, bottom 650.
    WindowRect window_rect(WindowHandle handle) override {
        const auto window = static_cast<xcb_window_t>(handle);
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr));
        // A missing reply means the request failed, which is how a destroyed window shows up here.
        if (!geometry || !origin) {
            throw RuntimeError("The window is gone.");
        }
        WindowRect rect;
        rect.left = origin->dst_x;
        rect.top = origin->dst_y;
        rect.right = rect.left + geometry->width;
        rect.bottom = rect.top + geometry->height;
        return rect;
    }

    // With Composite, the pixmap holds the window's pixels even where other windows cover it; when
    // the top-level window is not redirected, this falls back to the window's own drawable.
    RgbImage render(WindowHandle handle, int width, int height) override {
        const auto window = static_cast<xcb_window_t>(handle);
        if (composite_) {
            RgbImage image;
            if (render_from_pixmap(window, width, height, image)) {
                return image;
            }
        }
        return read_image(window, 0, 0, width, height);
    }

    // Reads the root window at full screen size, so the image is what the screen shows, overlaps
    // included.
    RgbImage grab_screen() override {
        return read_image(root_, 0, 0, screen_->width_in_pixels, screen_->height_in_pixels);
    }

    // All asked in one batch: the stacking list (the manager's, else the root's children), then
    // the map state, size and place of every window above.
    std::optional<std::vector<WindowRect>> windows_above(WindowHandle handle) override {
        const auto window = static_cast<xcb_window_t>(handle);
        std::vector<xcb_window_t> list; // top first
        if (ewmh_ready_) {
            xcb_ewmh_get_windows_reply_t stacking;
            if (xcb_ewmh_get_client_list_stacking_reply(
                    &ewmh_, xcb_ewmh_get_client_list_stacking(&ewmh_, 0), &stacking, nullptr) !=
                0) {
                for (std::uint32_t i = stacking.windows_len; i > 0; --i) {
                    list.push_back(stacking.windows[i - 1]);
                }
                xcb_ewmh_get_windows_reply_wipe(&stacking);
            }
        }
        // The manager's list holds client windows, so the handle is looked up directly; root
        // children may be frames, so in that case the handle is first mapped to the root child
        // that contains it.
        xcb_window_t own = window;
        if (list.empty()) {
            list = children(root_, true);
            own = top_level_of(window);
        }
        // A window that is not in the list gives nullopt rather than an empty list, so the caller
        // can tell "nothing above" from "unknown".
        const auto at = std::find(list.begin(), list.end(), own);
        if (at == list.end()) {
            return std::nullopt;
        }
        // All three requests for every window are sent before any reply is awaited, so the whole
        // batch costs one round trip instead of three per window.
        struct Ask {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_geometry_cookie_t geometry;
            xcb_translate_coordinates_cookie_t origin;
        };
        std::vector<Ask> asks;
        // The list runs top first, so exactly the entries before `at` are stacked above the
        // window.
        for (auto it = list.begin(); it != at; ++it) {
            asks.push_back({xcb_get_window_attributes(c_, *it), xcb_get_geometry(c_, *it),
                            xcb_translate_coordinates(c_, *it, root_, 0, 0)});
        }
        std::vector<WindowRect> rects;
        for (const Ask& ask : asks) {
            // A window gone meanwhile answers with errors: freed here, and it covers nothing.
            xcb_generic_error_t* errors[3] = {nullptr, nullptr, nullptr};
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c_, ask.attributes, &errors[0]));
            Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(c_, ask.geometry, &errors[1]));
            Reply<xcb_translate_coordinates_reply_t> origin(
                xcb_translate_coordinates_reply(c_, ask.origin, &errors[2]));
            for (xcb_generic_error_t* error : errors) {
                std::free(error);
            }
            // Unmapped windows are skipped because they cover nothing. Geometry width and height
            // exclude the border, so a rectangle is the window's inside, placed at its root
            // coordinates.
            if (attributes && geometry && origin &&
                attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                rects.push_back({origin->dst_x, origin->dst_y, origin->dst_x + geometry->width,
                                 origin->dst_y + geometry->height});
            }
        }
        return rects;
    }

    // Only the areas cross from the server (clipped to the window), each reduced as it arrives;
    // a redirected window's pixmap is named once for all of them.
    std::vector<RgbImage> render_areas(WindowHandle handle, const std::vector<WindowRect>& areas,
                                       int factor) override {
        const auto window = static_cast<xcb_window_t>(handle);
        // A factor below 1 is treated as 1, meaning no reduction; this also keeps the divisions in
        // reduce away from zero.
        factor = std::max(factor, 1);
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
        if (!geometry) {
            throw RuntimeError("The window is gone.");
        }
        // By default the window's own drawable is read at offset (0, 0), in its own coordinates.
        xcb_drawable_t drawable = window;
        int dx = 0;
        int dy = 0;
        xcb_pixmap_t pixmap = XCB_PIXMAP_NONE;
        if (composite_) {
            const xcb_window_t top = top_level_of(window);
            bool placed = true;
            // A window below the top level sits inside the top-level pixmap at its offset from
            // that window, and dx, dy carry this offset into every read.
            if (top != window) {
                Reply<xcb_translate_coordinates_reply_t> offset(xcb_translate_coordinates_reply(
                    c_, xcb_translate_coordinates(c_, window, top, 0, 0), nullptr));
                // When the offset cannot be had, no pixmap is named and the window's own drawable
                // is used instead.
                placed = static_cast<bool>(offset);
                if (offset) {
                    dx = offset->dst_x;
                    dy = offset->dst_y;
                }
            }
            if (placed) {
                const xcb_pixmap_t named = xcb_generate_id(c_);
                xcb_generic_error_t* error =
                    xcb_request_check(c_, xcb_composite_name_window_pixmap_checked(c_, top, named));
                // The named pixmap replaces the window as the drawable; a refusal, for a top-level
                // window that is not redirected, resets the offset, because the window is then
                // read in its own coordinates.
                if (error == nullptr) {
                    pixmap = named;
                    drawable = named;
                } else {
                    std::free(error);
                    dx = 0;
                    dy = 0;
                }
            }
        }
        std::vector<WindowRect> clipped;
        for (WindowRect area : areas) {
            // Each area is clipped to the window and never allowed to flip: with an 800x600
            // window, (-10, 550, 900, 700) becomes (0, 550, 800, 600). An area fully outside
            // collapses to zero width or height and yields an empty image in its slot.
            area.left = std::clamp<std::int32_t>(area.left, 0, geometry->width);
            area.right = std::clamp<std::int32_t>(area.right, area.left, geometry->width);
            area.top = std::clamp<std::int32_t>(area.top, 0, geometry->height);
            area.bottom = std::clamp<std::int32_t>(area.bottom, area.top, geometry->height);
            clipped.push_back(area);
        }
        std::vector<RgbImage> out;
        out.reserve(areas.size());
        try {
            // True means `out` already holds one image per area. False means nothing was added, so
            // the socket loop below starts from an empty `out`.
            if (fetch_areas_shared(drawable, dx, dy, clipped, factor, out)) {
                if (pixmap != XCB_PIXMAP_NONE) {
                    xcb_free_pixmap(c_, pixmap);
                }
                return out;
            }
            // Fallback used when MIT-SHM cannot serve: each area is fetched on its own, which
            // still uses the socket, and is reduced from the bytes the reply carries.
            for (const WindowRect& area : clipped) {
                const int width = area.right - area.left;
                const int height = area.bottom - area.top;
                if (width == 0 || height == 0) {
                    out.emplace_back();
                    continue;
                }
                out.push_back(
                    fetch(drawable, dx + area.left, dy + area.top, width, height,
                          [&](const std::uint8_t* data, std::size_t length, std::uint8_t depth) {
                              return reduce(data, length, depth, width, height, factor);
                          }));
            }
        } catch (...) {
            if (pixmap != XCB_PIXMAP_NONE) {
                xcb_free_pixmap(c_, pixmap);
            }
            throw;
        }
        if (pixmap != XCB_PIXMAP_NONE) {
            xcb_free_pixmap(c_, pixmap);
        }
        return out;
    }

    // The areas through the shared segment, each at its own place in it, asked for all at once
    // and then collected; false (nothing read) when the segment cannot serve.
    bool fetch_areas_shared(xcb_drawable_t drawable, int dx, int dy,
                            const std::vector<WindowRect>& areas, int factor,
                            std::vector<RgbImage>& out) {
        // Checked once without the lock for a cheap early exit, and again under it, because
        // attach_segment on another thread may have turned MIT-SHM off in between.
        if (!shm_possible_) {
            return false;
        }
        const std::lock_guard<std::mutex> guard(shm_lock_);
        // Each area gets its own slice of the segment, 4 bytes a pixel; a 10x10 area and a 20x5
        // area get offsets 0 and 400, with a total of 800 bytes.
        std::vector<std::size_t> offsets;
        std::size_t total = 0;
        for (const WindowRect& a : areas) {
            offsets.push_back(total);
            total += static_cast<std::size_t>(a.right - a.left) * (a.bottom - a.top) * 4;
        }
        // The segment is replaced only when it is too small. A failed attach turns MIT-SHM off,
        // and the caller then reads through the socket.
        if (!shm_possible_ || (total > segment_size_ && !attach_segment(total))) {
            return false;
        }
        std::vector<std::optional<xcb_shm_get_image_cookie_t>> cookies;
        for (std::size_t i = 0; i < areas.size(); ++i) {
            const WindowRect& a = areas[i];
            if (a.right == a.left || a.bottom == a.top) {
                // Empty areas send no request; an empty optional marks them, so the reply and
                // output loops can skip them by index.
                cookies.emplace_back();
                continue;
            }
            // A plane mask of ~0u asks for all planes, and each image is written at its own
            // offset, so the replies never overlap in the segment.
            cookies.emplace_back(xcb_shm_get_image(
                c_, drawable, static_cast<std::int16_t>(dx + a.left),
                static_cast<std::int16_t>(dy + a.top), static_cast<std::uint16_t>(a.right - a.left),
                static_cast<std::uint16_t>(a.bottom - a.top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                segment_, static_cast<std::uint32_t>(offsets[i])));
        }
        std::vector<std::uint8_t> depths(areas.size(), 0);
        int refused = 0;
        // Every reply is collected, even after an error, so none is left waiting on the
        // connection; only the first error code is kept for the message.
        for (std::size_t i = 0; i < areas.size(); ++i) {
            if (!cookies[i]) {
                continue;
            }
            xcb_generic_error_t* error = nullptr;
            Reply<xcb_shm_get_image_reply_t> reply(
                xcb_shm_get_image_reply(c_, *cookies[i], &error));
            if (error != nullptr) {
                refused = refused != 0 ? refused : error->error_code;
                std::free(error);
            } else if (reply) {
                depths[i] = reply->depth;
            }
        }
        if (refused != 0) {
            throw RuntimeError("The X server refused the image (error " + std::to_string(refused) +
                               ").");
        }
        // Runs only after all replies have arrived, so the server has finished writing each slice
        // before it is reduced; the lock is still held, so no other capture can overwrite the
        // segment.
        for (std::size_t i = 0; i < areas.size(); ++i) {
            const WindowRect& a = areas[i];
            const int width = a.right - a.left;
            const int height = a.bottom - a.top;
            if (!cookies[i]) {
                out.emplace_back();
                continue;
            }
            out.push_back(reduce(segment_memory_ + offsets[i],
                                 static_cast<std::size_t>(width) * height * 4, depths[i], width,
                                 height, factor));
        }
        return true;
    }

    // A 4096-byte request only probes whether attaching works; attach_segment still sizes the
    // segment to at least the whole screen.
    bool shared_memory_capture() override {
        const std::lock_guard<std::mutex> guard(shm_lock_);
        return shm_possible_ && (segment_ != 0 || attach_segment(4096));
    }

  private:
    xcb_atom_t atom(const char* name) {
        // only_if_exists is 1, so an atom that no client has interned comes back as NONE instead
        // of being created.
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // Children of `parent` in stacking order, from the top when `top_first`.
    std::vector<xcb_window_t> children(xcb_window_t parent, bool top_first) {
        std::vector<xcb_window_t> out;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr));
        if (!tree) {
            return out;
        }
        // The server lists children bottom to top, so top_first reads them in reverse; with 3
        // children the indices read are 2, 1, 0.
        const xcb_window_t* list = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            out.push_back(list[top_first ? count - 1 - i : i]);
        }
        return out;
    }

    // With no WM_STATE atom, no window can carry the property.
    bool has_wm_state(xcb_window_t window) {
        if (wm_state_ == XCB_ATOM_NONE) {
            return false;
        }
        // A length of 0 fetches only the property's type; a type of NONE means the window has no
        // such property.
        Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, wm_state_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
            nullptr));
        return property && property->type != XCB_ATOM_NONE;
    }

    // The client window of a root child: itself when it carries WM_STATE (or nothing below
    // does), else the first descendant, breadth first, that carries it.
    xcb_window_t client_of(xcb_window_t top) {
        // A top-level client window with no frame carries WM_STATE itself and is returned without
        // walking its children.
        if (has_wm_state(top)) {
            return top;
        }
        std::deque<xcb_window_t> queue;
        for (xcb_window_t child : children(top, true)) {
            queue.push_back(child);
        }
        int budget = 256; // frames are shallow; a deep tree is not a frame
        // The budget limits the number of windows examined, not the depth; once it runs out, the
        // root child itself is returned as though nothing below carried WM_STATE.
        while (!queue.empty() && budget-- > 0) {
            const xcb_window_t window = queue.front();
            queue.pop_front();
            if (has_wm_state(window)) {
                return window;
            }
            for (xcb_window_t child : children(window, true)) {
                queue.push_back(child);
            }
        }
        return top;
    }

    // The root child that holds `window` (the window itself for a top-level window).
    xcb_window_t top_level_of(xcb_window_t window) {
        // Walks parents for at most 64 levels. It stops at a window whose parent is the root, or
        // at one whose tree cannot be read, such as a destroyed window, and returns that window.
        for (int depth = 0; depth < 64; ++depth) {
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
            if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) {
                return window;
            }
            window = tree->parent;
        }
        return window;
    }

    // Reads the window from its top-level window's composite pixmap; false when that window
    // is not redirected (then the server refuses to name a pixmap).
    bool render_from_pixmap(xcb_window_t window, int width, int height, RgbImage& image) {
        const xcb_window_t top = top_level_of(window);
        int dx = 0;
        int dy = 0;
        // The pixmap covers the whole top-level window, so a nested window is read at its offset
        // from that window.
        if (top != window) {
            Reply<xcb_translate_coordinates_reply_t> offset(xcb_translate_coordinates_reply(
                c_, xcb_translate_coordinates(c_, window, top, 0, 0), nullptr));
            if (!offset) {
                return false;
            }
            dx = offset->dst_x;
            dy = offset->dst_y;
        }
        const xcb_pixmap_t pixmap = xcb_generate_id(c_);
        xcb_generic_error_t* error =
            xcb_request_check(c_, xcb_composite_name_window_pixmap_checked(c_, top, pixmap));
        if (error != nullptr) {
            std::free(error);
            return false;
        }
        // The named pixmap is freed whether read_image succeeds or throws.
        try {
            image = read_image(pixmap, dx, dy, width, height);
        } catch (...) {
            xcb_free_pixmap(c_, pixmap);
            throw;
        }
        xcb_free_pixmap(c_, pixmap);
        return true;
    }

    // Bits per pixel of a depth, from the server's pixmap formats.
    int bits_per_pixel(std::uint8_t depth) const {
        // Searches the pixmap formats listed in the connection setup; a depth the server does not
        // list gives 0, which convert and reduce reject.
        const xcb_setup_t* setup = xcb_get_setup(c_);
        xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup);
        for (; it.rem > 0; xcb_format_next(&it)) {
            if (it.data->depth == depth) {
                return it.data->bits_per_pixel;
            }
        }
        return 0;
    }

    // The failure of a request as our message, when there is one.
    static void throw_if_refused(xcb_generic_error_t* error) {
        // The error is freed before the throw, so the message carries only its code.
        if (error != nullptr) {
            const int code = error->error_code;
            std::free(error);
            throw RuntimeError("The X server refused the image (error " + std::to_string(code) +
                               ").");
        }
    }

    // A Z-pixmap image of 32 bits a pixel as width x height RGB pixels.
    RgbImage convert(const std::uint8_t* data, std::size_t length, std::uint8_t depth, int width,
                     int height) const {
        // Only depths 24 and 32 stored as 32 bits a pixel are accepted, because the loop below
        // reads a fixed 4 bytes for each pixel.
        if ((depth != 24 && depth != 32) || bits_per_pixel(depth) != 32) {
            throw RuntimeError("Unsupported X pixel format of depth " + std::to_string(depth) +
                               ".");
        }
        const std::size_t count = static_cast<std::size_t>(width) * height;
        if (length < count * 4) { // 32-bit scanline pad: rows are width * 4 bytes
            throw RuntimeError("The X server sent a short image.");
        }
        // The server's image byte order decides where R, G and B sit; the LSB bytes 0x10, 0x20,
        // 0x30, 0xFF give R 0x30, G 0x20, B 0x10.
        const bool lsb = xcb_get_setup(c_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        RgbImage image;
        image.width = width;
        image.height = height;
        image.pixels.resize(count * 3);
        std::uint8_t* out = image.pixels.data();
        for (std::size_t i = 0; i < count; ++i, out += 3) {
            const std::uint8_t* p = data + i * 4;
            // A 0xXXRRGGBB pixel: bytes B, G, R, X in LSB order, X, R, G, B in MSB order.
            out[0] = lsb ? p[2] : p[1];
            out[1] = lsb ? p[1] : p[2];
            out[2] = lsb ? p[0] : p[3];
        }
        return image;
    }

    // Hands `use` the drawable's pixels of the rectangle as the server sends them (a Z-pixmap
    // image: data, length, depth), through the shared segment when it can, else the socket.
    template <typename Use>
    RgbImage fetch(xcb_drawable_t drawable, int x, int y, int width, int height, const Use& use) {
        // The shared path is tried only while MIT-SHM is still possible, and it is rechecked under
        // the lock for the same reason as in fetch_areas_shared.
        if (shm_possible_) {
            const std::lock_guard<std::mutex> guard(shm_lock_);
            const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
            // A request larger than the segment replaces it with a bigger one; if that fails,
            // MIT-SHM is off and the socket path below runs.
            if (shm_possible_ && (bytes <= segment_size_ || attach_segment(bytes))) {
                xcb_generic_error_t* error = nullptr;
                Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                    c_,
                    xcb_shm_get_image(
                        c_, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                        static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
                    &error));
                throw_if_refused(error);
                if (!reply) {
                    throw RuntimeError("The X server sent no image.");
                }
                // The image lies at offset 0 of the segment, and its length is capped at the bytes
                // asked for. `use` runs while the lock is still held, so no other capture can
                // overwrite the pixels it reads.
                return use(segment_memory_, std::min<std::size_t>(reply->size, bytes),
                           reply->depth);
            }
        }
        // Socket path: the pixels travel in the reply itself.
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0u),
            &error));
        throw_if_refused(error);
        if (!reply) {
            throw RuntimeError("The X server sent no image.");
        }
        // A negative data length is treated as 0, so convert or reduce then rejects the image as
        // short.
        const int length = xcb_get_image_data_length(reply.get());
        return use(xcb_get_image_data(reply.get()),
                   length < 0 ? 0 : static_cast<std::size_t>(length), reply->depth);
    }

    // Full-resolution capture: fetch delivers the raw bytes and convert turns them into RGB.
    RgbImage read_image(xcb_drawable_t drawable, int x, int y, int width, int height) {
        return fetch(drawable, x, y, width, height,
                     [&](const std::uint8_t* data, std::size_t length, std::uint8_t depth) {
                         return convert(data, length, depth, width, height);
                     });
    }

    // A Z-pixmap image of 32 bits a pixel reduced by `factor` as reduce_area does, without
    // converting the pixels it averages away.
    RgbImage reduce(const std::uint8_t* data, std::size_t length, std::uint8_t depth, int width,
                    int height, int factor) const {
        // Same format and length checks as convert, so both paths reject the same images.
        if ((depth != 24 && depth != 32) || bits_per_pixel(depth) != 32) {
            throw RuntimeError("Unsupported X pixel format of depth " + std::to_string(depth) +
                               ".");
        }
        if (length < static_cast<std::size_t>(width) * height * 4) {
            throw RuntimeError("The X server sent a short image.");
        }
        const bool lsb = xcb_get_setup(c_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        // Byte positions of the channels inside a 4-byte pixel, chosen by the server's byte order
        // as in convert.
        const int r = lsb ? 2 : 1;
        const int g = lsb ? 1 : 2;
        const int b = lsb ? 0 : 3;
        RgbImage out;
        // Output size is rounded up, so partial blocks at the edges are kept; a width of 10 with a
        // factor of 4 gives 3 columns, and the last column averages only x = 8 and 9.
        out.width = (width + factor - 1) / factor;
        out.height = (height + factor - 1) / factor;
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        std::uint8_t* o = out.pixels.data();
        for (int oy = 0; oy < out.height; ++oy) {
            const int y0 = oy * factor;
            const int y1 = std::min(y0 + factor, height);
            for (int ox = 0; ox < out.width; ++ox, o += 3) {
                const int x0 = ox * factor;
                const int x1 = std::min(x0 + factor, width);
                unsigned sum[3] = {0, 0, 0};
                for (int y = y0; y < y1; ++y) {
                    const std::uint8_t* p = data + (static_cast<std::size_t>(y) * width + x0) * 4;
                    for (int x = x0; x < x1; ++x, p += 4) {
                        sum[0] += p[r];
                        sum[1] += p[g];
                        sum[2] += p[b];
                    }
                }
                // Each sum is divided by the number of pixels the block actually covers, so edge
                // blocks are true averages; a block of 2x4 pixels divides by 8.
                const auto count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
                o[0] = static_cast<std::uint8_t>(sum[0] / count);
                o[1] = static_cast<std::uint8_t>(sum[1] / count);
                o[2] = static_cast<std::uint8_t>(sum[2] / count);
            }
        }
        return out;
    }

    // Makes a segment of at least `bytes` (the screen's size at first, so one segment serves
    // every capture) and has the server attach it. False, for good, when the server cannot:
    // captures then take the socket. Called under shm_lock_.
    bool attach_segment(std::size_t bytes) {
        // The old segment is released first, so at most one is ever attached.
        release_segment();
        const std::size_t screen_bytes =
            static_cast<std::size_t>(screen_->width_in_pixels) * screen_->height_in_pixels * 4;
        // Never smaller than the whole screen at 4 bytes a pixel (1920x1080 gives 8,294,400
        // bytes), so later captures rarely need to grow it.
        const std::size_t size = std::max(bytes, screen_bytes);
        // IPC_PRIVATE with mode 0600 makes a new segment that only this user can attach.
        const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            shm_possible_ = false;
            return false;
        }
        void* memory = ::shmat(id, nullptr, 0);
        // shmat reports failure as (void*)-1, not as null.
        if (memory == reinterpret_cast<void*>(-1)) {
            ::shmctl(id, IPC_RMID, nullptr);
            shm_possible_ = false;
            return false;
        }
        const xcb_shm_seg_t segment = xcb_generate_id(c_);
        // Checked, so the server's answer is known now; a server on another machine or in another
        // IPC namespace cannot attach the id.
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_shm_attach_checked(c_, segment, static_cast<std::uint32_t>(id), 0));
        // Marked for removal now: the system frees it once both sides have let go, also when
        // this process dies.
        ::shmctl(id, IPC_RMID, nullptr);
        // Each failure path sets shm_possible_ false, and nothing sets it back, so the connection
        // keeps reading through the socket from then on.
        if (error != nullptr) {
            std::free(error);
            ::shmdt(memory);
            shm_possible_ = false;
            return false;
        }
        segment_ = segment;
        segment_memory_ = static_cast<std::uint8_t*>(memory);
        segment_size_ = size;
        return true;
    }

    // The detach request is flushed before the local shmdt, so the server is told to let go in the
    // same order as this side.
    void release_segment() {
        if (segment_ != 0) {
            xcb_shm_detach(c_, segment_);
            xcb_flush(c_);
            ::shmdt(segment_memory_);
            segment_ = 0;
            segment_memory_ = nullptr;
            segment_size_ = 0;
        }
    }

    // Owned: closed by the destructor.
    xcb_connection_t* c_;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    // EWMH helper state, valid only while ewmh_ready_ is true.
    xcb_ewmh_connection_t ewmh_{};
    bool ewmh_ready_ = false;
    // True when the server's Composite can name window pixmaps.
    bool composite_ = false;
    // NONE when no client has interned WM_STATE.
    xcb_atom_t wm_state_ = XCB_ATOM_NONE;
    std::mutex shm_lock_;       // one capture at a time uses the segment
    bool shm_possible_ = false; // the server has MIT-SHM and has not refused our segment
    // 0 means no segment is attached; segment_memory_ and segment_size_ are then null and 0.
    xcb_shm_seg_t segment_ = 0;
    std::uint8_t* segment_memory_ = nullptr;
    // Capacity of the attached segment in bytes; a capture needing more makes a new segment.
    std::size_t segment_size_ = 0;
};

} // namespace

// Nothing to set up on X11.
void make_process_dpi_aware() {
    // X11 reports window geometry and images in physical pixels already.
}

std::unique_ptr<WindowSystem> session_window_system() {
    // Without DISPLAY there is no X session, and null tells the caller to do without a window
    // system.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    int screen = 0;
    // A null display name makes xcb use DISPLAY, and the screen number is taken from it.
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection) != 0) {
        // A connection that failed is still allocated, and xcb_disconnect frees it.
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<X11WindowSystem>(connection, screen);
}

} // namespace feltwise::desktop
