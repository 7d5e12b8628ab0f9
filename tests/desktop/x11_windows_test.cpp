// The X11 window list and capture against real windows on a private Xvfb server. The test
// opens its windows through its own xcb connection; with no window manager on the server, one
// test plays a reparenting manager's part (frames, WM_STATE, _NET_CLIENT_LIST_STACKING) and one
// a compositor's (redirecting the top-level windows).
#include "desktop/screen_grab.hpp"
#include "desktop/window_list.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

namespace feltwise::desktop {
namespace {

using feltwise::testing::TempDir;
using feltwise::testing::Xvfb;

// A client of the test server that opens and paints plain windows.
class TestClient {
  public:
    explicit TestClient(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_) != 0) {
            throw std::runtime_error("cannot connect to " + display);
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~TestClient() { xcb_disconnect(c_); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    xcb_window_t root() const { return screen_->root; }
    xcb_connection_t* connection() const { return c_; }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = reply->atom;
        std::free(reply);
        return a;
    }

    // A window of the given size at (x, y) under `parent` (the root by default), titled
    // through _NET_WM_NAME (UTF-8) or, when `utf8` is false, through WM_NAME only.
    xcb_window_t open(const std::string& title, int x, int y, int width, int height,
                      bool map = true, bool utf8 = true, xcb_window_t parent = 0) {
        const xcb_window_t w = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen_->black_pixel};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent != 0 ? parent : screen_->root,
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        if (!title.empty()) {
            if (utf8) {
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"),
                                    atom("UTF8_STRING"), 8,
                                    static_cast<std::uint32_t>(title.size()), title.data());
            } else {
                xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                                    8, static_cast<std::uint32_t>(title.size()), title.data());
            }
        }
        if (map) {
            xcb_map_window(c_, w);
        }
        sync();
        return w;
    }

    // Four quadrants: red, green, blue, white.
    void paint_quadrants(xcb_window_t w, int width, int height) {
        const std::uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
        for (int q = 0; q < 4; ++q) {
            fill(w, colours[q], (q % 2) * width / 2, (q / 2) * height / 2, width / 2, height / 2);
        }
        sync();
    }

    void fill(xcb_drawable_t d, std::uint32_t colour, int x, int y, int width, int height) {
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        const std::uint32_t values[] = {colour};
        xcb_create_gc(c_, gc, d, XCB_GC_FOREGROUND, values);
        const xcb_rectangle_t rect = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                      static_cast<std::uint16_t>(width),
                                      static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(c_, d, gc, 1, &rect);
        xcb_free_gc(c_, gc);
    }

    void raise(xcb_window_t w) {
        const std::uint32_t values[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, values);
        sync();
    }

    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // Redirects the top-level windows as a compositor does, then opens a painted "Covered
    // table" half under a plain "Covering chat"; returns the covered window.
    xcb_window_t open_covered_table() {
        xcb_composite_redirect_subwindows(c_, root(), XCB_COMPOSITE_REDIRECT_MANUAL);
        const xcb_window_t under = open("Covered table", 50, 50, 200, 140);
        const xcb_window_t over = open("Covering chat", 150, 100, 200, 140);
        paint_quadrants(under, 200, 140);
        fill(over, 0x808000, 0, 0, 200, 140);
        sync();
        return under;
    }

  private:
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

std::array<std::uint8_t, 3> pixel(const RgbImage& image, int x, int y) {
    const auto* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
    return {p[0], p[1], p[2]};
}

constexpr std::array<std::uint8_t, 3> RED = {255, 0, 0};
constexpr std::array<std::uint8_t, 3> GREEN = {0, 255, 0};
constexpr std::array<std::uint8_t, 3> BLUE = {0, 0, 255};
constexpr std::array<std::uint8_t, 3> WHITE = {255, 255, 255};

void expect_quadrants(const RgbImage& image, int width, int height) {
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    EXPECT_EQ(pixel(image, 2, 2), RED);
    EXPECT_EQ(pixel(image, width - 3, 2), GREEN);
    EXPECT_EQ(pixel(image, 2, height - 3), BLUE);
    EXPECT_EQ(pixel(image, width - 3, height - 3), WHITE);
}

class X11Windows : public ::testing::Test {
  protected:
    X11Windows() : server_(91, 95), client_(server_.display()) {
        ::setenv("DISPLAY", server_.display().c_str(), 1);
    }
    std::unique_ptr<WindowSystem> system() {
        auto s = session_window_system();
        EXPECT_NE(s, nullptr);
        return s;
    }

    Xvfb server_;
    TestClient client_;
};

const std::string LONG_TITLE = "Hold'em No Limit 0.50/1 - Table 'Andromeda' seat 4 of 9 (rea";

TEST_F(X11Windows, ListInStackingOrderWithTitlesAndOnlyViewableWindows) {
    ASSERT_EQ(LONG_TITLE.size(), 60u);
    const xcb_window_t lower = client_.open("Lower table ♣", 20, 20, 200, 150);
    client_.open(LONG_TITLE, 60, 60, 200, 150, true, false); // WM_NAME only
    client_.open("Hidden lobby", 0, 0, 100, 100, false);
    client_.open("Feltwise", 300, 300, 80, 80);
    client_.open("  Padded chat  ", 400, 300, 80, 80);
    client_.open("", 500, 300, 80, 80);
    client_.open("Caf\xE9 table", 600, 300, 80, 80, true, false); // Latin-1 WM_NAME
    client_.raise(lower);

    auto s = system();
    const WindowList list = refresh_window_list(s.get());
    const std::vector<std::string> expected = {"Entire screen", "Lower table ♣", "Café table",
                                               "Padded chat", LONG_TITLE.substr(0, 50) + "..."};
    EXPECT_EQ(list.titles, expected);
    EXPECT_EQ(list.handles.at("Lower table ♣"), lower);

    // The command line prints the same list, one title a line.
    const auto listed = feltwise::testing::run_process(
        feltwise::testing::program_path("window_capture"), {"--list"}, std::nullopt,
        std::chrono::seconds(30), {"DISPLAY=" + server_.display()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::ostringstream lines;
    for (const auto& t : expected) {
        lines << t << "\n";
    }
    EXPECT_EQ(listed.out, lines.str());
}

TEST_F(X11Windows, CaptureReadsTheWindowsOwnPixelsAtItsSize) {
    const xcb_window_t w = client_.open("Painted table", 37, 41, 240, 160);
    client_.paint_quadrants(w, 240, 160);
    auto s = system();
    const WindowList list = refresh_window_list(s.get());
    ASSERT_EQ(list.handles.count("Painted table"), 1u);
    const WindowRect rect = s->window_rect(w);
    EXPECT_EQ(rect.left, 37);
    EXPECT_EQ(rect.top, 41);
    EXPECT_EQ(rect.right, 277);
    EXPECT_EQ(rect.bottom, 201);
    expect_quadrants(capture_window(s.get(), list.handles.at("Painted table"), {}), 240, 160);

    // window_capture writes the same pixels into a PNG.
    TempDir dir;
    const std::string out = dir.path() + "/window.png";
    const auto run =
        feltwise::testing::run_process(feltwise::testing::program_path("window_capture"),
                                       {"--window", "Painted table", "--out", out}, std::nullopt,
                                       std::chrono::seconds(30), {"DISPLAY=" + server_.display()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const cv::Mat png = cv::imread(out, cv::IMREAD_COLOR);
    ASSERT_EQ(png.cols, 240);
    ASSERT_EQ(png.rows, 160);
    EXPECT_EQ(png.at<cv::Vec3b>(2, 2), cv::Vec3b(0, 0, 255)); // BGR red
    EXPECT_EQ(png.at<cv::Vec3b>(157, 237), cv::Vec3b(255, 255, 255));

    // --screen and the list's first choice capture the whole screen.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--screen", "--out", out},
          std::vector<std::string>{"--window", "Entire screen", "--out", out}}) {
        std::filesystem::remove(out);
        const auto screen = feltwise::testing::run_process(
            feltwise::testing::program_path("window_capture"), args, std::nullopt,
            std::chrono::seconds(30), {"DISPLAY=" + server_.display()});
        ASSERT_EQ(screen.exit_code, 0) << screen.err;
        const cv::Mat whole = cv::imread(out, cv::IMREAD_COLOR);
        EXPECT_EQ(whole.cols, 800);
        EXPECT_EQ(whole.rows, 600);
        EXPECT_EQ(whole.at<cv::Vec3b>(41 + 2, 37 + 2), cv::Vec3b(0, 0, 255));
    }

    // An unknown title is an error, and nothing is written.
    std::filesystem::remove(out);
    const auto unknown =
        feltwise::testing::run_process(feltwise::testing::program_path("window_capture"),
                                       {"--window", "No such window", "--out", out}, std::nullopt,
                                       std::chrono::seconds(30), {"DISPLAY=" + server_.display()});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Error: no window titled 'No such window'\n");
    EXPECT_EQ(unknown.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(X11Windows, CaptureByTheShownOrTheFullTitle) {
    const xcb_window_t w = client_.open(LONG_TITLE, 50, 60, 120, 70);
    client_.paint_quadrants(w, 120, 70);
    TempDir dir;
    const std::string out = dir.path() + "/long.png";
    for (const std::string& title : {LONG_TITLE.substr(0, 50) + "...", LONG_TITLE}) {
        std::filesystem::remove(out);
        const auto run = feltwise::testing::run_process(
            feltwise::testing::program_path("window_capture"), {"--window", title, "--out", out},
            std::nullopt, std::chrono::seconds(30), {"DISPLAY=" + server_.display()});
        ASSERT_EQ(run.exit_code, 0) << title << ": " << run.err;
        EXPECT_EQ(run.out, out + ": 120x70\n");
        const cv::Mat png = cv::imread(out, cv::IMREAD_COLOR);
        ASSERT_EQ(png.cols, 120) << title;
        EXPECT_EQ(png.at<cv::Vec3b>(2, 2), cv::Vec3b(0, 0, 255)) << title; // BGR red
    }
}

// Without a display every mode is a plain error with exit code 1 (no abort, no "Entire
// screen" as if there were one).
TEST(WindowCaptureWithoutDisplay, EveryModeIsAClearError) {
    TempDir dir;
    const std::string out = dir.path() + "/none.png";
    for (const std::string display : {"DISPLAY=", "DISPLAY=:9999"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--list"},
              std::vector<std::string>{"--screen", "--out", out},
              std::vector<std::string>{"--window", "Table 1", "--out", out}}) {
            const auto run = feltwise::testing::run_process(
                feltwise::testing::program_path("window_capture"), args, std::nullopt,
                std::chrono::seconds(30), {display, "WAYLAND_DISPLAY="});
            EXPECT_EQ(run.exit_code, 1) << display << " " << args[0];
            EXPECT_EQ(run.err,
                      "Error: no display to list or capture windows on (DISPLAY is not set or its "
                      "X server does not answer).\n")
                << display << " " << args[0];
            EXPECT_EQ(run.out, "") << display << " " << args[0];
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

TEST_F(X11Windows, ClosedWindowFallsBackToTheScreen) {
    const xcb_window_t w = client_.open("Short-lived", 10, 10, 120, 90);
    auto s = system();
    const WindowList list = refresh_window_list(s.get());
    xcb_destroy_window(client_.connection(), w);
    client_.sync();
    const RgbImage image = capture_window(s.get(), list.handles.at("Short-lived"), {});
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 600);
}

// A compositor redirects the top-level windows: each then draws into its own pixmap, and the
// capture reads a covered window's own pixels through Composite.
TEST_F(X11Windows, CoveredWindowThroughComposite) {
    const xcb_window_t under = client_.open_covered_table();
    auto s = system();
    const WindowList list = refresh_window_list(s.get());
    EXPECT_EQ(list.titles[1], "Covering chat");
    expect_quadrants(capture_window(s.get(), under, {}), 200, 140);
}

// A reparenting manager's frames: the client inside each frame is listed with its own title and
// rectangle in root coordinates, from _NET_CLIENT_LIST_STACKING and, without that list, from
// the frames' descendants that carry WM_STATE.
TEST_F(X11Windows, ClientsInsideFramesOfAReparentingManager) {
    const xcb_atom_t wm_state = client_.atom("WM_STATE");
    std::vector<xcb_window_t> clients;
    std::vector<xcb_window_t> frames;
    for (int i = 0; i < 2; ++i) {
        const xcb_window_t frame = client_.open("", 100 + 150 * i, 80, 140, 130);
        const xcb_window_t client = client_.open(i == 0 ? "Framed lobby" : "Framed table", 5, 20,
                                                 130, 105, true, true, frame);
        const std::uint32_t state[] = {1, 0}; // NormalState, no icon
        xcb_change_property(client_.connection(), XCB_PROP_MODE_REPLACE, client, wm_state, wm_state,
                            32, 2, state);
        client_.paint_quadrants(client, 130, 105);
        frames.push_back(frame);
        clients.push_back(client);
    }
    client_.raise(frames[0]);
    auto s = system();
    const std::vector<std::string> expected = {"Entire screen", "Framed lobby", "Framed table"};
    EXPECT_EQ(refresh_window_list(s.get()).titles, expected);

    // The manager's list (bottom to top) wins over the tree's order.
    xcb_change_property(client_.connection(), XCB_PROP_MODE_REPLACE, client_.root(),
                        client_.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 32, 2,
                        clients.data());
    client_.sync();
    auto managed = system();
    const WindowList list = refresh_window_list(managed.get());
    const std::vector<std::string> stacked = {"Entire screen", "Framed table", "Framed lobby"};
    EXPECT_EQ(list.titles, stacked);
    const WindowRect rect = managed->window_rect(clients[1]);
    EXPECT_EQ(rect.left, 255);
    EXPECT_EQ(rect.top, 100);
    expect_quadrants(capture_window(managed.get(), clients[1], {}), 130, 105);
}

// Captures come through one shared memory segment where the server can attach it, and through
// the connection where it cannot (a server started without MIT-SHM): the same windows give the
// same pixels either way, for the screen, a window, and a covered window's composite pixmap.
TEST(X11Capture, SharedMemoryAndConnectionGiveTheSamePixels) {
    struct Seen {
        bool shared = false;
        std::vector<RgbImage> images;
    };
    const auto capture_on = [](const std::vector<std::string>& extra) {
        Xvfb server(91, 95, 800, 600, extra);
        TestClient client(server.display());
        ::setenv("DISPLAY", server.display().c_str(), 1);
        const xcb_window_t table = client.open("Painted table", 37, 41, 240, 160);
        client.paint_quadrants(table, 240, 160);
        client.fill(table, 0x123456, 100, 70, 7, 5); // one odd patch off the quadrants' lines
        client.sync();
        Seen seen;
        auto s = session_window_system();
        EXPECT_NE(s, nullptr);
        if (s == nullptr) {
            return seen;
        }
        seen.shared = s->shared_memory_capture();
        for (int i = 0; i < 2; ++i) { // twice: the segment serves one capture after another
            seen.images.push_back(s->grab_screen());
            seen.images.push_back(capture_window(s.get(), table, {}));
        }
        seen.images.push_back(capture_window(s.get(), client.open_covered_table(), {}));
        return seen;
    };
    const Seen shared = capture_on({});
    const Seen socket = capture_on({"-extension", "MIT-SHM"});
    EXPECT_TRUE(shared.shared);
    EXPECT_FALSE(socket.shared);
    ASSERT_EQ(shared.images.size(), 5u);
    ASSERT_EQ(socket.images.size(), 5u);
    for (std::size_t i = 0; i < shared.images.size(); ++i) {
        EXPECT_EQ(shared.images[i].width, socket.images[i].width) << i;
        EXPECT_EQ(shared.images[i].height, socket.images[i].height) << i;
        EXPECT_TRUE(shared.images[i].pixels == socket.images[i].pixels) << i;
    }
    EXPECT_EQ(shared.images[0].width, 800);
    EXPECT_EQ(pixel(shared.images[0], 37 + 2, 41 + 2), RED);
    EXPECT_EQ(pixel(shared.images[0], 37 + 102, 41 + 72),
              (std::array<std::uint8_t, 3>{0x12, 0x34, 0x56}));
    expect_quadrants(shared.images[1], 240, 160);
    EXPECT_TRUE(shared.images[2].pixels == shared.images[0].pixels);
    expect_quadrants(shared.images[4], 200, 140);
}

} // namespace
} // namespace feltwise::desktop

namespace feltwise::desktop {
namespace {

// The follow mode's reads of a few areas: only the areas cross from the server, reduced as they
// arrive, and they equal the same areas cut from the whole window's capture and reduced (the
// portable form), through shared memory and through the connection, for a plain window and for
// a covered one read from its composite pixmap. Areas over the window's edge are clipped.
TEST(X11Capture, AreasComeReducedAsFromTheWholeWindow) {
    const std::vector<WindowRect> areas = {{0, 0, 240, 160},
                                           {96, 66, 119, 83},
                                           {230, 150, 300, 200},
                                           {10, 10, 10, 40},
                                           {-5, -5, 7, 9}};
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"-extension", "MIT-SHM"}}) {
        Xvfb server(50, 59, 800, 600, extra);
        TestClient client(server.display());
        ::setenv("DISPLAY", server.display().c_str(), 1);
        const xcb_window_t table = client.open("Painted table", 37, 41, 240, 160);
        client.paint_quadrants(table, 240, 160);
        client.fill(table, 0x123456, 100, 70, 7, 5);
        client.sync();
        auto s = session_window_system();
        ASSERT_NE(s, nullptr);
        const auto check = [&](xcb_window_t window, int width, int height) {
            const RgbImage whole = s->render(window, width, height);
            const std::vector<RgbImage> reduced = s->render_areas(window, areas, 4);
            ASSERT_EQ(reduced.size(), areas.size());
            for (std::size_t i = 0; i < areas.size(); ++i) {
                const RgbImage expected = reduce_area(whole, areas[i], 4);
                EXPECT_EQ(reduced[i].width, expected.width) << i;
                EXPECT_EQ(reduced[i].height, expected.height) << i;
                EXPECT_TRUE(reduced[i].pixels == expected.pixels) << i;
            }
            EXPECT_EQ(reduced[0].width, width / 4);
            EXPECT_EQ(reduced[2].width, width == 240 ? 3 : 0); // 230..240 of 240
            EXPECT_TRUE(reduced[3].pixels.empty());
        };
        check(table, 240, 160);
        EXPECT_EQ(pixel(s->render_areas(table, {{0, 0, 4, 4}}, 4)[0], 0, 0), RED);
        check(client.open_covered_table(), 200, 140);
    }
}

// What covers a window: the X11 form asks for the whole stack at once and gives what the
// window-by-window form gives, also inside a manager's frames with its stacking list.
TEST(X11Capture, WindowsAboveInOneBatchAsWindowByWindow) {
    Xvfb server(50, 59, 800, 600);
    TestClient client(server.display());
    ::setenv("DISPLAY", server.display().c_str(), 1);
    client.open("Below", 0, 0, 300, 300);
    const xcb_window_t table = client.open("Table", 50, 40, 400, 300);
    client.open("Hidden", 60, 60, 50, 50, false);
    client.open("Chat", 300, 250, 120, 90);
    client.open("Menu", 10, 500, 30, 20);
    auto s = session_window_system();
    ASSERT_NE(s, nullptr);
    const auto batch = s->windows_above(table);
    const auto one_by_one = s->WindowSystem::windows_above(table);
    ASSERT_TRUE(batch.has_value());
    ASSERT_TRUE(one_by_one.has_value());
    ASSERT_EQ(batch->size(), 2u);
    ASSERT_EQ(one_by_one->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((*batch)[i].left, (*one_by_one)[i].left) << i;
        EXPECT_EQ((*batch)[i].top, (*one_by_one)[i].top) << i;
        EXPECT_EQ((*batch)[i].right, (*one_by_one)[i].right) << i;
        EXPECT_EQ((*batch)[i].bottom, (*one_by_one)[i].bottom) << i;
    }
    EXPECT_EQ((*batch)[0].left, 10); // the top first
    EXPECT_EQ((*batch)[1].right, 420);
    EXPECT_EQ((*batch)[1].bottom, 340);
    EXPECT_FALSE(s->windows_above(0x7fffff).has_value()); // not a window of the stack
}

} // namespace
} // namespace feltwise::desktop
