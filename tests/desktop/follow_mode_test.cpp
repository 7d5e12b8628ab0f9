/*
 * Tests follow mode from its pure parts up to its running thread: area reduction and picture
 * comparison, the watch plan taken from a profile, sampling one window's state, the
 * FollowController's decisions, the blockers and plan that decide whether to follow, and a
 * Follower thread driving GUI callbacks. PictureWindows plays the window system; it keeps its
 * windows top first under a mutex, so the test thread may add, remove or change them while a
 * follower samples. The controller tests feed hand-made samples and check each decision, so the
 * order of observe, calculation_started and calculation_finished calls matters in every test.
 */
#include "desktop/follow_mode.hpp"

#include "Image2-Json/profile_json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace feltwise::desktop {
namespace {

// Every channel of every pixel is set to value; the size is computed in size_t, because width is
// cast before the multiplication.
RgbImage filled(int width, int height, std::uint8_t value) {
    return RgbImage{width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, value)};
}

// r is half-open, with right and bottom excluded, and must lie inside the image, since nothing
// here clips it.
void paint(RgbImage& image, const WindowRect& r, std::uint8_t value) {
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            for (int c = 0; c < 3; ++c) {
                image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3 + c] = value;
            }
        }
    }
}

// Windows with pictures of their own, top first; safe to change while a follower samples.
class PictureWindows : public WindowSystem {
  public:
    // One scripted window: render hands back its picture; visible false is what is_visible
    // reports; fail_render makes render throw as an unreadable window would.
    struct Window {
        WindowHandle handle = 0;
        std::string title;
        WindowRect rect;
        RgbImage picture;
        bool visible = true;
        bool fail_render = false;
    };

    // Appends at the bottom of the stacking order, since windows_ is kept top first.
    void add(Window w) {
        const std::lock_guard<std::mutex> guard(mutex_);
        windows_.push_back(std::move(w));
    }
    // Inserts as the new topmost window, which is how another window comes to lie over the table.
    void add_top(Window w) {
        const std::lock_guard<std::mutex> guard(mutex_);
        windows_.insert(windows_.begin(), std::move(w));
    }
    // Removes every window with handle h; later queries for h then throw, which the sampling tests
    // expect to read as a closed window.
    void remove(WindowHandle h) {
        const std::lock_guard<std::mutex> guard(mutex_);
        std::erase_if(windows_, [&](const Window& w) { return w.handle == h; });
    }
    // Runs change on the live window with the mutex held, so a follower thread never reads a
    // half-edited window; throws if h is absent.
    template <typename Change> void change(WindowHandle h, Change change) {
        const std::lock_guard<std::mutex> guard(mutex_);
        change(find(h));
    }
    int renders() const { return renders_; }

    // Handles are copied under the lock and visit runs outside it, because visit calls back into
    // is_visible, title or render, which lock mutex_ again and would deadlock on a non-recursive
    // mutex. A window removed in between makes those calls throw; visit returning false stops the
    // walk.
    void enumerate(const std::function<bool(WindowHandle)>& visit) override {
        std::vector<WindowHandle> handles;
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            for (const auto& w : windows_) {
                handles.push_back(w.handle);
            }
        }
        for (const WindowHandle h : handles) {
            if (!visit(h)) {
                return;
            }
        }
    }
    // Each query goes through locked, so a handle that has gone throws "no such window".
    bool is_visible(WindowHandle h) override { return locked(h).visible; }
    int title_length(WindowHandle h) override { return static_cast<int>(locked(h).title.size()); }
    std::string title(WindowHandle h) override { return locked(h).title; }
    WindowRect window_rect(WindowHandle h) override { return locked(h).rect; }
    // Works on a copy taken under the lock. A size other than the picture's throws, which checks
    // that the caller asks for the window's own size, 400 x 300 for table_window.
    RgbImage render(WindowHandle h, int width, int height) override {
        const Window w = locked(h);
        if (w.fail_render) {
            throw std::runtime_error("cannot read the window");
        }
        if (width != w.picture.width || height != w.picture.height) {
            throw std::runtime_error("wrong size asked");
        }
        // render runs on the follower's thread in the last test, hence the atomic counter.
        ++renders_;
        return w.picture;
    }
    // A fixed 4 x 4 black screen.
    RgbImage grab_screen() override { return filled(4, 4, 0); }

  private:
    // Linear search; the caller must hold mutex_, and the reference stays valid only while the
    // lock is held and windows_ is unchanged.
    Window& find(WindowHandle h) {
        for (auto& w : windows_) {
            if (w.handle == h) {
                return w;
            }
        }
        throw std::runtime_error("no such window");
    }
    // Returns a copy, so callers can use it after the lock is released.
    Window locked(WindowHandle h) {
        const std::lock_guard<std::mutex> guard(mutex_);
        return find(h);
    }

    std::mutex mutex_;
    std::vector<Window> windows_;
    std::atomic<int> renders_{0};
};

// The built-in profile on a 400 x 300 window: hero cards at x 168..228, y 198..246.
constexpr int W = 400;
constexpr int H = 300;
constexpr WindowRect HERO{168, 198, 228, 246};

// A 400 x 300 window titled Table at screen (100, 50)-(500, 350), filled with 40, so painted
// values such as 230 or 250 differ well past the comparison level; the tests sample handle 7.
PictureWindows::Window table_window(WindowHandle handle = 7) {
    return {handle, "Table", WindowRect{100, 50, 100 + W, 50 + H}, filled(W, H, 40)};
}

// Reducing a 6 x 5 image by 4 gives ceil(6/4) = 2 by ceil(5/4) = 2 blocks, and an edge block
// averages only the pixels it holds.
TEST(FollowPicture, ReduceAreaAveragesBlocksAndKeepsTheEdgePixels) {
    RgbImage image = filled(6, 5, 0);
    paint(image, {0, 0, 2, 2}, 200); // one 4x4 block holds four lit pixels: mean 50
    paint(image, {4, 4, 6, 5}, 90);  // the bottom right block: 2 pixels, both 90
    const RgbImage reduced = reduce_area(image, {0, 0, 6, 5}, 4);
    ASSERT_EQ(reduced.width, 2);
    ASSERT_EQ(reduced.height, 2);
    EXPECT_EQ(reduced.pixels[0], 50);
    EXPECT_EQ(reduced.pixels[(1 * 2 + 1) * 3], 90);
    // Block (1, 0), x 4..5 and y 0..3, holds no lit pixel.
    EXPECT_EQ(reduced.pixels[1 * 3], 0);
    // Clipped to the image; an empty area gives an empty picture.
    EXPECT_EQ(reduce_area(image, {4, 0, 40, 1}, 4).width, 1);
    // Zero width (left = right = 3) gives no pixels at all.
    EXPECT_EQ(reduce_area(image, {3, 3, 3, 5}, 4).pixels.size(), 0u);
}

// On 225 pixels, a channel difference of 25 marks a pixel changed and 24 does not; one changed
// pixel is tolerated and two are not. A different area size or area count differs whatever the
// pixels are.
TEST(FollowPicture, DifferOnlyBeyondTheRule) {
    const TablePicture base = {filled(20, 10, 100), filled(5, 5, 100)}; // 200 + 25 pixels
    // Returns a copy of base whose first `pixels` pixels of area 0, in row order, are set to 100 +
    // delta in every channel.
    const auto with = [&](int pixels, int delta) {
        TablePicture p = base;
        for (int i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c) {
                p[0].pixels[static_cast<std::size_t>(i) * 3 + c] =
                    static_cast<std::uint8_t>(100 + delta);
            }
        }
        return p;
    };
    struct Case {
        const char* what;
        TablePicture picture;
        bool differs;
    };
    const std::vector<Case> cases = {
        {"the same", base, false},
        {"one pixel changed", with(1, 120), false},
        {"two pixels changed", with(2, 120), true},
        {"every pixel a little", with(200, 24), false},
        {"every pixel beyond the level", with(200, 25), true},
        {"an area of another size", {filled(20, 11, 100), filled(5, 5, 100)}, true},
        {"an area missing", {filled(20, 10, 100)}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pictures_differ(base, c.picture), c.differs) << c.what;
    }
    // The share counts on larger areas: 0.2 % of 10000 pixels is 20.
    const TablePicture large = {filled(100, 100, 0)};
    TablePicture some = large;
    // 19 pixels of row 0 lit: below 20, so no difference.
    paint(some[0], {0, 0, 19, 1}, 255);
    EXPECT_FALSE(pictures_differ(large, some));
    // The 20th lit pixel reaches the share.
    paint(some[0], {0, 0, 20, 1}, 255);
    EXPECT_TRUE(pictures_differ(large, some));
}

// On 1280 x 720 the builtin profile gives ten areas: the two card regions first, hero then board,
// then eight more.
TEST(FollowPicture, WatchPlanTakesTheCardRegionsSeatsAndMasksOfTheProfile) {
    const WatchPlan builtin = watch_plan(readers::builtin_profile(), 1280, 720);
    ASSERT_EQ(builtin.areas.size(), 2u + 8u);
    // hero_cards 0.42, 0.66, 0.57, 0.82 and board_cards 0.28, 0.30, 0.72, 0.55, truncated.
    EXPECT_EQ(builtin.areas[0].left, 537);
    EXPECT_EQ(builtin.areas[0].top, 475);
    EXPECT_EQ(builtin.areas[0].right, 729);
    EXPECT_EQ(builtin.areas[0].bottom, 590);
    // Board: 0.28 x 1280 = 358.4 gives 358, and 0.55 x 720 = 396.
    EXPECT_EQ(builtin.areas[1].left, 358);
    EXPECT_EQ(builtin.areas[1].bottom, 396);
    EXPECT_TRUE(builtin.masks.empty());

    const auto profile = readers::parse_profile(
        R"({"regions": [{"name": "board_cards", "anchor": "centre", "offset": [-10, -5],
                         "size": [20, 10]},
                        {"name": "pot_text", "x1": 0, "y1": 0, "x2": 1, "y2": 1}],
            "seats": [{"anchor": "bottom", "offset": [-5, -8], "size": [10, 8]}],
            "masks": [{"anchor": "top-left", "offset": [0, 0], "size": [30, 40]}]})",
        "");
    // On 200 x 100 the centre anchor is (100, 50), so the offset (-10, -5) puts the board at (90,
    // 45); the seat anchored at the bottom, (100, 100), moves up 8 to top 92; the top-left mask,
    // 30 wide, ends at x 30.
    const WatchPlan plan = watch_plan(*profile, 200, 100);
    ASSERT_EQ(plan.areas.size(), 2u); // no hero region; the pot is not watched
    EXPECT_EQ(plan.areas[0].left, 90);
    EXPECT_EQ(plan.areas[0].top, 45);
    EXPECT_EQ(plan.areas[1].top, 92);
    ASSERT_EQ(plan.masks.size(), 1u);
    EXPECT_EQ(plan.masks[0].right, 30);
}

TEST(FollowSample, StatesOfTheWindow) {
    // The table lies at (100, 50) on the screen; its hero cards at (268, 248)-(328, 296).
    struct Case {
        const char* what;
        std::function<void(PictureWindows&)> set_up;
        TableState state;
    };
    const std::vector<Case> cases = {
        {"alone", [](PictureWindows&) {}, TableState::visible},
        {"another window above, over no watched area",
         [](PictureWindows& s) {
             // At (480, 330)-(500, 350) the chat lies inside the table's rect but away from every
             // watched area.
             s.add_top({8, "Chat", {480, 330, 500, 350}, filled(20, 20, 0)});
         },
         TableState::visible},
        {"another window above, over the hero's cards",
         [](PictureWindows& s) {
             // (300, 280)-(360, 340) overlaps the hero's cards at (268, 248)-(328, 296).
             s.add_top({8, "Chat", {300, 280, 360, 340}, filled(60, 60, 0)});
         },
         TableState::covered},
        {"a hidden window over the cards",
         [](PictureWindows& s) {
             // An invisible window above is ignored, even over the cards.
             auto w = PictureWindows::Window{8, "Chat", {250, 230, 400, 400}, filled(150, 170, 0)};
             w.visible = false;
             s.add_top(w);
         },
         TableState::visible},
        {"a window below, over everything",
         [](PictureWindows& s) {
             // add appends below the table, so its size does not matter.
             s.add({8, "Below", {0, 0, 1000, 1000}, filled(1000, 1000, 0)});
         },
         TableState::visible},
        {"minimised", [](PictureWindows& s) { s.change(7, [](auto& w) { w.visible = false; }); },
         TableState::hidden},
        {"its pixels cannot be read",
         [](PictureWindows& s) { s.change(7, [](auto& w) { w.fail_render = true; }); },
         TableState::hidden},
        {"closed", [](PictureWindows& s) { s.remove(7); }, TableState::gone},
    };
    // Each case gets a fresh system holding only the table before its change, and a picture is
    // expected only in the visible state.
    for (const auto& c : cases) {
        PictureWindows system;
        system.add(table_window());
        c.set_up(system);
        const TableSample sample = sample_table(system, 7, readers::builtin_profile());
        EXPECT_EQ(sample.state, c.state) << c.what;
        EXPECT_EQ(sample.picture.empty(), c.state != TableState::visible) << c.what;
    }
}

// The builtin profile gives ten areas; each paint is in window coordinates, inside or outside
// them.
TEST(FollowSample, SeesTheCardAreasChangeAndNothingElse) {
    PictureWindows system;
    system.add(table_window());
    const auto& profile = readers::builtin_profile();
    const TableSample before = sample_table(system, 7, profile);
    ASSERT_EQ(before.picture.size(), 10u);
    // A change outside every area (the pot's place above the board) is not seen.
    system.change(7, [](auto& w) { paint(w.picture, {150, 75, 250, 88}, 250); });
    EXPECT_FALSE(pictures_differ(before.picture, sample_table(system, 7, profile).picture));
    // A card on the hero's place is.
    system.change(7, [](auto& w) { paint(w.picture, {180, 200, 200, 230}, 250); });
    EXPECT_TRUE(pictures_differ(before.picture, sample_table(system, 7, profile).picture));

    // A masked part of an area never counts.
    const auto masked = readers::parse_profile(
        R"({"regions": [{"name": "board_cards", "x1": 0, "y1": 0, "x2": 0.5, "y2": 0.5}],
            "masks": [{"x1": 0, "y1": 0, "x2": 0.25, "y2": 0.5}]})",
        "");
    // Here the only area is (0, 0)-(200, 150) of the 400 x 300 window, and the mask is its left
    // half, (0, 0)-(100, 150).
    const TableSample plain = sample_table(system, 7, *masked);
    // Painting exactly the masked half black turns 40 into 0 there and leaves every unmasked pixel
    // alone.
    system.change(7, [](auto& w) { paint(w.picture, {0, 0, 100, 150}, 0); });
    EXPECT_FALSE(pictures_differ(plain.picture, sample_table(system, 7, *masked).picture));
    // x 101..198 lies in the unmasked half, so this change shows.
    system.change(7, [](auto& w) { paint(w.picture, {101, 0, 199, 150}, 0); });
    EXPECT_TRUE(pictures_differ(plain.picture, sample_table(system, 7, *masked).picture));
}

// Samples for the controller: a visible picture of one area, or a state.
TableSample seen(std::uint8_t value) {
    // A single 8 x 8 area; values such as 1 and 90 differ in all 64 pixels.
    return {TableState::visible, {filled(8, 8, value)}};
}
TableSample in(TableState state) {
    // A sample that is not visible carries no picture.
    return {state, {}};
}

using K = FollowDecision;

// A picture must be seen twice alike before it counts as settled; only then is calculate asked,
// and only once.
TEST(FollowController, CalculatesOnceASettledChangeIsSeen) {
    FollowController c;
    EXPECT_EQ(c.observe(seen(1)).kind, K::sample_soon); // nothing shown yet, not settled
    EXPECT_EQ(c.observe(seen(1)).kind, K::calculate);
    EXPECT_EQ(c.observe(seen(1)).kind, K::wait); // asked already: never twice
    EXPECT_FALSE(c.settled());
    // Once the GUI starts the calculation, settled() stays false until it finishes.
    c.calculation_started();
    EXPECT_EQ(c.observe(seen(1)).kind, K::wait);
    EXPECT_FALSE(c.settled());
    // The picture the calculation read has not changed, so its end asks for nothing.
    EXPECT_EQ(c.calculation_finished().kind, K::wait);
    EXPECT_TRUE(c.settled());
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(c.observe(seen(1)).kind, K::wait) << "an unchanged table is left alone";
    }
    // The next street.
    EXPECT_EQ(c.observe(seen(90)).kind, K::sample_soon);
    EXPECT_FALSE(c.settled());
    EXPECT_EQ(c.observe(seen(90)).kind, K::calculate);
}

TEST(FollowController, APictureThatKeepsMovingIsNotRead) {
    FollowController c;
    c.observe(seen(1));
    c.observe(seen(1));
    c.calculation_started();
    c.calculation_finished();
    // Alternating 80 and 160 never matches the previous sample, so each sample gets sample_soon.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(c.observe(seen(i % 2 == 0 ? 80 : 160)).kind, K::sample_soon);
    }
    // The last sample in the loop (i = 9) was 160, so one more 160 settles it.
    EXPECT_EQ(c.observe(seen(160)).kind, K::calculate);
}

TEST(FollowController, AChangeDuringACalculationIsTakenWhenItEnds) {
    FollowController c;
    c.observe(seen(1));
    c.observe(seen(1));
    c.calculation_started();
    // While a calculation runs, changes only wait.
    EXPECT_EQ(c.observe(seen(50)).kind, K::wait);
    EXPECT_EQ(c.observe(seen(50)).kind, K::wait); // settled, but a calculation runs
    EXPECT_FALSE(c.observe(seen(50)).kind == K::calculate);
    // The settled 50 is asked for when the calculation ends.
    EXPECT_EQ(c.calculation_finished().kind, K::calculate);

    // Not yet settled at the end: sampled again soon, then taken.
    c.calculation_started();
    c.observe(seen(150));
    // 150 was seen only once, so it has not settled yet.
    EXPECT_EQ(c.calculation_finished().kind, K::sample_soon);
    EXPECT_EQ(c.observe(seen(150)).kind, K::calculate);

    // Back to what the running calculation read: nothing to do at the end.
    c.calculation_started();
    c.observe(seen(250));
    c.observe(seen(150));
    c.observe(seen(150));
    // The calculation started from 150; 250 came and went and 150 settled again, so nothing
    // differs at the end.
    EXPECT_EQ(c.calculation_finished().kind, K::wait);
}

TEST(FollowController, ACalculationStartedByHandCountsAsTheReading) {
    FollowController c;
    c.observe(seen(1));
    c.calculation_started(); // the button or the hotkey
    c.observe(seen(1));
    // The picture seen when the calculation started, not yet settled, is taken as read, so the
    // same picture later asks for nothing.
    EXPECT_EQ(c.calculation_finished().kind, K::wait);
    EXPECT_EQ(c.observe(seen(1)).kind, K::wait);
}

TEST(FollowController, PausesWhileTheWindowIsAwayAndReadsItAgainWhenBack) {
    for (const TableState away : {TableState::covered, TableState::hidden, TableState::gone}) {
        FollowController c;
        c.observe(seen(1));
        c.observe(seen(1));
        c.calculation_started();
        c.calculation_finished();
        // Each kind of absence is reported once as pause with its state, and paused() holds that
        // state until a visible sample arrives.
        const FollowDecision paused = c.observe(in(away));
        EXPECT_EQ(paused.kind, K::pause);
        EXPECT_EQ(paused.state, away);
        EXPECT_EQ(c.paused(), away);
        EXPECT_EQ(c.observe(in(away)).kind, K::wait) << "said once";
        // Back unchanged: the panel shows the pause, so the table is read again.
        EXPECT_EQ(c.observe(seen(1)).kind, K::sample_soon);
        EXPECT_FALSE(c.paused());
        EXPECT_EQ(c.observe(seen(1)).kind, K::calculate);
    }
    // Another kind of pause is said too.
    FollowController c;
    EXPECT_EQ(c.observe(in(TableState::covered)).kind, K::pause);
    EXPECT_EQ(c.observe(in(TableState::gone)).state, TableState::gone);
    // Each state has its own non-empty message.
    EXPECT_FALSE(pause_message(TableState::gone).empty());
    EXPECT_NE(pause_message(TableState::gone), pause_message(TableState::covered));
}

TEST(FollowController, APauseDuringACalculationIsSaidAgainWhenItEnds) {
    FollowController c;
    c.observe(seen(1));
    c.observe(seen(1));
    c.calculation_started();
    // A pause during a calculation is reported at once and again by calculation_finished, with the
    // same state.
    EXPECT_EQ(c.observe(in(TableState::covered)).kind, K::pause);
    const FollowDecision end = c.calculation_finished();
    EXPECT_EQ(end.kind, K::pause);
    EXPECT_EQ(end.state, TableState::covered);
}

// Only the local reader following one window passes. A non-local model is refused with or without
// a window, its note naming Local CV, and the whole screen is refused even for the local reader.
TEST(FollowBlocker, LocalReaderAndAWindowOnly) {
    EXPECT_EQ(follow_blocker("local", true), std::nullopt);
    const auto vision = follow_blocker("gpt-4o", true);
    ASSERT_TRUE(vision);
    EXPECT_NE(vision->find("Local CV only"), std::string::npos);
    EXPECT_TRUE(follow_blocker("claude-sonnet-4-6", false));
    const auto screen = follow_blocker("local", false);
    ASSERT_TRUE(screen);
    EXPECT_NE(screen->find("window"), std::string::npos);
}

// The main window's follow plan: each blocker gives its note and stops; an unchanged follower
// is kept; a new window or profile starts anew; the profile is looked up only when nothing else
// blocks, and its failure is the note.
TEST(FollowPlan, StopKeepOrStartFromTheWindowsState) {
    // Two profiles; the plan tells them apart by identity, as resolve_profile hands them out.
    const auto one = std::make_shared<const readers::ClientProfile>();
    const auto other = std::make_shared<const readers::ClientProfile>();
    FollowRequest ready;
    ready.on = true;
    ready.model = "local";
    ready.title = "Table 1";
    ready.window = 7;
    ready.can_capture = true;
    // Takes the request by value and returns the changed copy, so ready stays as it is for the
    // next case.
    const auto with = [](auto change, FollowRequest request) {
        change(request);
        return request;
    };
    using Plan = FollowPlan;
    const struct {
        const char* name;
        FollowRequest request;
        // The follower already running, as {true, window, profile pointer}; {} means none.
        FollowingNow now;
        std::shared_ptr<const readers::ClientProfile> saved; // none: the look-up fails
        Plan::Kind kind;
        const char* note; // the start of the note
        bool looks_up;
    } cases[] = {
        {"off",
         with([](FollowRequest& r) { r.on = false; }, ready),
         {true, 7, one.get()},
         one,
         Plan::Stop,
         "",
         false},
        {"vision model",
         with([](FollowRequest& r) { r.model = "gpt-4o"; }, ready),
         {},
         one,
         Plan::Stop,
         "Follow mode reads with Local CV only",
         false},
        {"whole screen",
         with([](FollowRequest& r) { r.window.reset(); }, ready),
         {},
         one,
         Plan::Stop,
         "Follow mode follows one window",
         false},
        {"no capture",
         with([](FollowRequest& r) { r.can_capture = false; }, ready),
         {},
         one,
         Plan::Stop,
         "Follow mode needs the window system's capture",
         false},
        {"profile fails",
         ready,
         {true, 7, one.get()},
         nullptr,
         Plan::Stop,
         "Follow mode cannot start: no such profile",
         true},
        {"nothing running", ready, {}, one, Plan::Start, "Following Table 1", true},
        {"same window and profile",
         ready,
         {true, 7, one.get()},
         one,
         Plan::Keep,
         "Following Table 1",
         true},
        {"another window",
         ready,
         {true, 8, one.get()},
         one,
         Plan::Start,
         "Following Table 1",
         true},
        {"another profile",
         ready,
         {true, 7, one.get()},
         other,
         Plan::Start,
         "Following Table 1",
         true},
    };
    for (const auto& c : cases) {
        bool looked_up = false;
        // The look-up records that it ran and throws when the case has no saved profile; the plan
        // must turn that throw into a Stop whose note carries the message.
        const FollowPlan plan = plan_following(c.request, c.now, [&] {
            looked_up = true;
            if (!c.saved) {
                throw std::runtime_error("no such profile");
            }
            return c.saved;
        });
        EXPECT_EQ(plan.kind, c.kind) << c.name;
        // rfind at 0 checks that the note starts with the expected text; the next check requires
        // an empty note when the expected text is empty.
        EXPECT_EQ(plan.note.rfind(c.note, 0), 0u) << c.name << ": " << plan.note;
        EXPECT_EQ(std::string(c.note).empty(), plan.note.empty()) << c.name;
        EXPECT_EQ(looked_up, c.looks_up) << c.name;
        // Keep and Start carry the window and the shared_ptr the look-up returned; Keep needs the
        // same window and the same profile object, compared by address.
        if (c.kind != Plan::Stop) {
            EXPECT_EQ(plan.window, 7u) << c.name;
            EXPECT_EQ(plan.profile, c.saved) << c.name;
        }
    }
}

// Waits (bounded) until `done` holds.
template <typename Done> bool eventually(Done done) {
    // Polls every 5 ms up to 1000 times, about 5 seconds, then checks once more so a late success
    // still counts.
    for (int i = 0; i < 1000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The follower on its thread, with the GUI played by the test: a "calculation" runs at once
// when asked and ends when the test says so.
TEST(Follower, FollowsChangesPausesAndFindsAReopenedWindow) {
    // The system is shared with the Follower's thread, and each callback locks mutex because it
    // runs there while the test reads.
    auto system = std::make_shared<PictureWindows>();
    system->add(table_window());
    std::mutex mutex;
    int asked = 0;
    std::vector<TableState> pauses;
    std::vector<WindowHandle> back;
    FollowEvents events;
    events.calculate = [&] {
        const std::lock_guard<std::mutex> guard(mutex);
        ++asked;
    };
    events.pause = [&](TableState s) {
        const std::lock_guard<std::mutex> guard(mutex);
        pauses.push_back(s);
    };
    events.window_back = [&](WindowHandle h) {
        const std::lock_guard<std::mutex> guard(mutex);
        back.push_back(h);
    };
    const auto count = [&] {
        const std::lock_guard<std::mutex> guard(mutex);
        return asked;
    };
    FollowPace pace;
    pace.interval = std::chrono::milliseconds(5);
    pace.settle = std::chrono::milliseconds(2);
    pace.search = std::chrono::milliseconds(5);
    // builtin_profile's object is not owned here, so the shared_ptr gets a deleter that does
    // nothing; the title Table is what finds the window again after it reopens.
    Follower follower(system, 7, "Table",
                      std::shared_ptr<const readers::ClientProfile>(
                          &readers::builtin_profile(), [](const readers::ClientProfile*) {}),
                      events, pace);
    // The first settled sample asks for a calculation; the test then plays the GUI starting and
    // ending it.
    ASSERT_TRUE(eventually([&] { return count() == 1; }));
    follower.calculation_started();
    follower.calculation_finished();
    // Unchanged: many samples, no calculation.
    const long samples = follower.counts().samples;
    // More than 40 further samples of the unchanged table must add no request.
    ASSERT_TRUE(eventually([&] { return follower.counts().samples > samples + 40; }));
    EXPECT_EQ(count(), 1);

    // A change while a calculation runs is asked for when it ends.
    follower.calculation_started();
    // HERO painted 230 over the fill of 40 is a change inside a watched area, made while a
    // calculation runs.
    system->change(7, [](auto& w) { paint(w.picture, HERO, 230); });
    const long now = follower.counts().samples;
    // Six or more samples pass while it runs, and none may ask.
    ASSERT_TRUE(eventually([&] { return follower.counts().samples > now + 5; }));
    EXPECT_EQ(count(), 1);
    follower.calculation_finished();
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    follower.calculation_started();
    follower.calculation_finished();

    // Closed: paused, then the table reopens as a new window with the same title.
    system->remove(7);
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard<std::mutex> guard(mutex);
        return !pauses.empty();
    }));
    EXPECT_EQ(pauses.front(), TableState::gone);
    // A new handle, 9, with the same title: the follower reports window_back(9) and, as after any
    // pause, asks for a calculation.
    system->add(table_window(9));
    ASSERT_TRUE(eventually([&] { return count() == 3; }));
    EXPECT_EQ(follower.window(), 9u);
    {
        const std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(back, std::vector<WindowHandle>{9});
    }
    // calculations_asked matches the three calculate callbacks.
    EXPECT_EQ(follower.counts().calculations_asked, 3);
}

} // namespace
} // namespace feltwise::desktop
