/*
 * Watches a table window's card and seat areas and asks for a calculation once a change has held
 * still. sample_table captures the watched areas at reduced size, or reports that the window is
 * gone, hidden or covered. FollowController compares each sample with the previous one and with
 * the picture the last calculation started from. Follower runs this on its own thread, sleeping
 * between samples, and turns decisions into events; calculation_started and calculation_finished
 * must bracket each calculation so that the baseline moves and decisions held back meanwhile are
 * made. plan_following decides from the main window's choices whether following starts, goes on
 * unchanged, or is refused with a note.
 */
#include "desktop/follow_mode.hpp"

#include "desktop/window_list.hpp"

#include <algorithm>
#include <cstdlib>

namespace feltwise::desktop {
namespace {

WindowRect rect_of(const readers::RegionBounds& b) {
    return WindowRect{b.left, b.top, b.right, b.bottom};
}

// Edges are exclusive: rectangles that only touch share no pixel and do not overlap.
bool overlaps(const WindowRect& a, const WindowRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Blanks the parts of a reduced area that lie under a mask (window coordinates).
void blank_mask(RgbImage& reduced, const WindowRect& area, const WindowRect& mask) {
    if (!overlaps(area, mask) || reduced.width == 0) {
        return;
    }
    // The start rounds down and the end rounds up, so each reduced pixel the mask touches even
    // partly is blanked. Were the reduction 4, a mask from x 10 to 21 in an area starting at 0
    // would blank columns 2 up to 6, exclusive; ends are cut to the image size.
    const int f = FOLLOW_REDUCTION;
    const int x0 = (std::max(mask.left, area.left) - area.left) / f;
    const int x1 =
        std::min(reduced.width, (std::min(mask.right, area.right) - area.left + f - 1) / f);
    const int y0 = (std::max(mask.top, area.top) - area.top) / f;
    const int y1 =
        std::min(reduced.height, (std::min(mask.bottom, area.bottom) - area.top + f - 1) / f);
    for (int y = y0; y < y1; ++y) {
        // Pixels are three bytes each, row after row, so row y at column x0 starts at byte
        // (y*width+x0)*3.
        std::fill_n(reduced.pixels.begin() +
                        (static_cast<std::ptrdiff_t>(y) * reduced.width + x0) * 3,
                    static_cast<std::ptrdiff_t>(x1 - x0) * 3, std::uint8_t{0});
    }
}

bool images_differ(const RgbImage& a, const RgbImage& b, const ChangeRule& rule) {
    // A change in size always counts as a difference, and two empty images are equal.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        return true;
    }
    const std::size_t count = a.pixels.size() / 3;
    if (count == 0) {
        return false;
    }
    // The threshold is the larger of the fixed count and the share of all pixels, truncated: with
    // 10000 pixels, share 0.01 and min_pixels 20, it is 100 pixels.
    const auto needed = static_cast<std::size_t>(
        std::max<double>(rule.min_pixels, rule.share * static_cast<double>(count)));
    std::size_t differing = 0;
    const std::uint8_t* p = a.pixels.data();
    const std::uint8_t* q = b.pixels.data();
    for (std::size_t i = 0; i < count; ++i, p += 3, q += 3) {
        // A pixel differs when any one channel moves by more than `level`. Counting stops once
        // enough pixels differ, so a changed picture is usually not scanned to the end.
        if (std::abs(p[0] - q[0]) > rule.level || std::abs(p[1] - q[1]) > rule.level ||
            std::abs(p[2] - q[2]) > rule.level) {
            if (++differing >= needed) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Areas are listed as hero cards, then board cards (each only when the profile names that region),
// then every seat, all placed in window coordinates for the given size. Masks are kept apart and
// are only ever blanked, never watched.
WatchPlan watch_plan(const readers::ClientProfile& profile, int width, int height) {
    WatchPlan plan;
    for (const char* name : {"hero_cards", "board_cards"}) {
        if (const readers::ProfileRegion* region = profile.region(name)) {
            plan.areas.push_back(rect_of(readers::place_bounds(region->place, width, height)));
        }
    }
    for (const readers::Placement& seat : profile.seats) {
        plan.areas.push_back(rect_of(readers::place_bounds(seat, width, height)));
    }
    for (const readers::Placement& mask : profile.masks) {
        plan.masks.push_back(rect_of(readers::place_bounds(mask, width, height)));
    }
    return plan;
}

bool pictures_differ(const TablePicture& a, const TablePicture& b, const ChangeRule& rule) {
    // A different number of areas counts as a change; otherwise one differing area is enough.
    if (a.size() != b.size()) {
        return true;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (images_differ(a[i], b[i], rule)) {
            return true;
        }
    }
    return false;
}

std::string pause_message(TableState state) {
    switch (state) {
    case TableState::visible:
        return "";
    case TableState::covered:
        return "The table window is covered by another window. Following goes on when its "
               "cards are in view again.";
    case TableState::hidden:
        return "The table window is minimised or cannot be read. Following goes on when it "
               "is shown again.";
    case TableState::gone:
        return "The table window has closed. Following goes on when a window with its title "
               "opens again.";
    }
    return "";
}

// The checks run cheapest first: the window rectangle, then visibility, then windows stacked
// above, and only then the capture.
TableSample sample_table(WindowSystem& system, WindowHandle window,
                         const readers::ClientProfile& profile) {
    TableSample sample;
    WindowRect rect;
    try {
        rect = system.window_rect(window);
        // A zero or negative width or height is treated like a failed rectangle lookup, as a
        // closed window.
        if (rect.right - rect.left <= 0 || rect.bottom - rect.top <= 0) {
            return sample; // gone
        }
        if (!system.is_visible(window)) {
            sample.state = TableState::hidden;
            return sample;
        }
    } catch (const std::exception&) {
        return sample; // gone
    }
    const WatchPlan plan = watch_plan(profile, rect.right - rect.left, rect.bottom - rect.top);

    // What lies above the window; nothing can be said when it is not among the top-level
    // windows at all.
    std::optional<std::vector<WindowRect>> above;
    try {
        above = system.windows_above(window);
    } catch (const std::exception&) {
        above.reset();
    }
    // Watched areas are shifted by the window's position into screen coordinates. Only non-empty
    // areas count, and any overlap with any window above, even over a single seat, reports the
    // table as covered.
    for (const WindowRect& r : above.value_or(std::vector<WindowRect>{})) {
        for (const WindowRect& area : plan.areas) {
            const WindowRect on_screen{area.left + rect.left, area.top + rect.top,
                                       area.right + rect.left, area.bottom + rect.top};
            if (area.right > area.left && area.bottom > area.top && overlaps(on_screen, r)) {
                sample.state = TableState::covered;
                return sample;
            }
        }
    }

    try {
        // A failed capture is reported as hidden, not gone, because the window's rectangle was
        // still read.
        sample.picture = system.render_areas(window, plan.areas, FOLLOW_REDUCTION);
    } catch (const std::exception&) {
        sample.state = TableState::hidden;
        return sample;
    }
    // The index is bounded by both lists, so a picture with fewer images than areas is still
    // masked without running past its end.
    for (std::size_t i = 0; i < sample.picture.size() && i < plan.areas.size(); ++i) {
        for (const WindowRect& mask : plan.masks) {
            blank_mask(sample.picture[i], plan.areas[i], mask);
        }
    }
    sample.state = TableState::visible;
    return sample;
}

FollowDecision FollowController::observe(TableSample sample) {
    // Leaving the visible state drops the previous picture and the baseline, so the first visible
    // sample after a pause cannot be settled. A pause is reported only when its state differs from
    // the one already paused on: three covered samples in a row give one pause decision.
    if (sample.state != TableState::visible) {
        last_.reset();
        last_settled_ = false;
        baseline_.reset();
        if (paused_ != sample.state) {
            paused_ = sample.state;
            return {FollowDecision::pause, sample.state};
        }
        return {};
    }
    paused_.reset();
    // A sample is settled when it matches the previous one under the same rule that decides a
    // change.
    last_settled_ = last_.has_value() && !pictures_differ(*last_, sample.picture, rule_);
    last_ = std::move(sample.picture);
    // While busy, the picture is still recorded but no decision is made; calculation_finished
    // makes it later.
    if (busy()) {
        return {};
    }
    return settled_change();
}

// The latest picture is judged against the baseline and acted on only when the last two samples
// agree. A change still moving gives sample_soon, which the loop answers with the shorter settle
// delay.
FollowDecision FollowController::settled_change() {
    if (!last_) {
        return {};
    }
    const bool changed = !baseline_ || pictures_differ(*last_, *baseline_, rule_);
    if (!changed) {
        return {};
    }
    if (!last_settled_) {
        return {FollowDecision::sample_soon};
    }
    asked_ = true;
    return {FollowDecision::calculate};
}

bool FollowController::settled() const {
    // Settled means idle, not paused, and the latest picture matching the baseline: nothing new
    // since the last calculation started.
    return !busy() && !paused_ && last_ && baseline_ && !pictures_differ(*last_, *baseline_, rule_);
}

void FollowController::calculation_started() {
    asked_ = false;
    running_ = true;
    // The latest sample becomes the baseline, so changes made during the run are measured against
    // what was calculated.
    baseline_ = last_;
}

FollowDecision FollowController::calculation_finished() {
    running_ = false;
    // A pause still in force is reported again after the run; otherwise a change that settled
    // during the run is acted on at once.
    if (paused_) {
        return {FollowDecision::pause, *paused_};
    }
    return settled_change();
}

Follower::Follower(std::shared_ptr<WindowSystem> system, WindowHandle window, std::string title,
                   std::shared_ptr<const readers::ClientProfile> profile, FollowEvents events,
                   FollowPace pace)
    : system_(std::move(system)), title_(std::move(title)), profile_(std::move(profile)),
      events_(std::move(events)), pace_(pace), window_(window) {
    // The thread starts in the body, after every member is set, because loop reads them from its
    // first pass.
    thread_ = std::thread([this] { loop(); });
}

Follower::~Follower() {
    {
        // stop_ is set under the lock so the loop cannot miss it between its check and its wait.
        // The join then waits for any sample in progress to end.
        const std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Follower::calculation_started() {
    const std::lock_guard<std::mutex> guard(mutex_);
    controller_.calculation_started();
}

void Follower::calculation_finished() {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        act(controller_.calculation_finished());
        // A change at the very end of the run is seen at once, not one interval later.
        hurry_ = true;
    }
    wake_.notify_all();
}

FollowCounts Follower::counts() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return counts_;
}

bool Follower::settled() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return controller_.settled();
}

bool Follower::paused() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return controller_.paused().has_value();
}

WindowHandle Follower::window() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return window_;
}

void Follower::act(const FollowDecision& decision) {
    // Called under the lock; the events only queue calls for the GUI thread.
    if (decision.kind == FollowDecision::calculate) {
        // calculations_asked counts each calculate decision, even when no event is set.
        ++counts_.calculations_asked;
        if (events_.calculate) {
            events_.calculate();
        }
    } else if (decision.kind == FollowDecision::pause && events_.pause) {
        events_.pause(decision.state);
    }
}

void Follower::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        const WindowHandle window = window_;
        // The lock is released around sampling and the window search so that the GUI thread's
        // calls never wait on a capture. The handle is copied first because window_ is read only
        // under the lock.
        lock.unlock();
        TableSample sample = sample_table(*system_, window, *profile_);
        std::optional<WindowHandle> back;
        if (sample.state == TableState::gone) {
            // A closed window is searched for by its title in a fresh list; a handle other than
            // the one sampled means a new window with that title has opened.
            const WindowList list = refresh_window_list(system_.get());
            const auto found = list.handles.find(title_);
            if (found != list.handles.end() && found->second != window) {
                back = found->second;
            }
        }
        lock.lock();
        // Checking stop_ after relocking means no event follows once the destructor has set it
        // during a capture.
        if (stop_) {
            break;
        }
        ++counts_.samples;
        const TableState state = sample.state;
        const FollowDecision decision = controller_.observe(std::move(sample));
        act(decision);
        // The switch comes after the gone sample is observed, so the pause for the closed window
        // is reported before window_back.
        if (back) {
            window_ = *back;
            if (events_.window_back) {
                events_.window_back(*back);
            }
            continue; // sample the new window at once
        }
        // After sample_soon the wait is the settle delay, while the window is gone it is the
        // search delay, and otherwise it is the regular interval.
        const std::chrono::milliseconds delay = decision.kind == FollowDecision::sample_soon
                                                    ? pace_.settle
                                                : state == TableState::gone ? pace_.search
                                                                            : pace_.interval;
        // The wait ends early on stop or on hurry_, which calculation_finished sets. hurry_ is
        // then cleared, so one request gives one early sample.
        wake_.wait_for(lock, delay, [this] { return stop_ || hurry_; });
        hurry_ = false;
    }
}

std::optional<std::string> follow_blocker(const std::string& model, bool window_selected) {
    // The model is checked first, so with a vision model the window message is never shown.
    if (model != "local") {
        return std::string("Follow mode reads with Local CV only: a vision model is paid for "
                           "every reading. Choose Local CV to follow the table.");
    }
    if (!window_selected) {
        return std::string("Follow mode follows one window: choose the poker window above.");
    }
    return std::nullopt;
}

FollowPlan
plan_following(const FollowRequest& request, const FollowingNow& now,
               const std::function<std::shared_ptr<const readers::ClientProfile>()>& profile) {
    FollowPlan plan;
    // Checks run in order: following off, blocker, capture, profile load. Each refusal after the
    // first returns with only a note.
    if (!request.on) {
        return plan;
    }
    if (auto blocker = follow_blocker(request.model, request.window.has_value())) {
        plan.note = std::move(*blocker);
        return plan;
    }
    if (!request.can_capture) {
        plan.note = "Follow mode needs the window system's capture (X11 or Windows).";
        return plan;
    }
    try {
        plan.profile = profile();
    } catch (const std::exception& e) {
        plan.note = std::string("Follow mode cannot start: ") + e.what();
        return plan;
    }
    plan.window = *request.window;
    plan.note = "Following " + request.title;
    // Profiles are compared by address, so Keep needs the loader to return the very object already
    // being followed; a freshly loaded one restarts following.
    const bool same = now.running && now.window == plan.window && now.profile == plan.profile.get();
    plan.kind = same ? FollowPlan::Keep : FollowPlan::Start;
    return plan;
}

} // namespace feltwise::desktop
