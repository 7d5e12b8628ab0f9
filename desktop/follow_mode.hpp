#pragma once
// Follow mode: the desktop watches the selected table window and calculates again by itself
// when the table changes (a new hand, a new street, a fold), so that the player presses nothing.
//
// A few times a second the follower reads only the areas of the active profile that change
// when the hand moves on (the hero's cards, the board, each seat), reduced by 4 in each
// direction, and compares them with the picture the panel was calculated from. A change is
// acted on once it has held for two samples in a row, so a card still being dealt is not read
// half drawn. A calculation never overlaps another: a change seen while one runs is taken when
// it ends. A table that does not change costs one small read of those areas per sample.
//
// The window closed, minimised or covered (another window over one of the watched areas) is
// said on the panel, and following pauses until the window is back; a closed window is looked
// for again by its title, as a client that reopens its table makes a new window.
//
// FollowController is the decision alone (samples in, what to do out), with no thread and no
// window system, so that every rule is tested on made-up pictures; Follower runs it on a
// thread of its own over a WindowSystem.

#include "Image2-Json/client_profile.hpp"
#include "desktop/window_system.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace feltwise::desktop {

// Reduction of the compared copy in each direction.
inline constexpr int FOLLOW_REDUCTION = 4;

// The watched areas of a profile on a window of width x height (window pixels): its
// "hero_cards" and "board_cards" regions and every seat, then the masks (parts the reader
// ignores, such as a chat box) whose pixels never count as a change.
struct WatchPlan {
    std::vector<WindowRect> areas;
    std::vector<WindowRect> masks;
};
WatchPlan watch_plan(const readers::ClientProfile& profile, int width, int height);

// The reduced areas of one sample, in the plan's order, masks blanked.
using TablePicture = std::vector<RgbImage>;

// When two pictures count as different: an area differs when at least `min_pixels` and at
// least `share` of its reduced pixels differ by more than `level` in some channel (smoothing
// and the odd redrawn pixel stay below that; a card, a lit seat or a new stack well above).
// Pictures of other sizes (the window was resized) always differ.
struct ChangeRule {
    int level = 24;
    double share = 0.002;
    int min_pixels = 2;
};
bool pictures_differ(const TablePicture& a, const TablePicture& b, const ChangeRule& rule = {});

enum class TableState {
    visible,
    covered, // another window lies over a watched area
    hidden,  // minimised, unmapped, or its pixels cannot be read
    gone,    // the window no longer exists
};

// What the panel says while following is paused in `state` (empty for visible).
std::string pause_message(TableState state);

struct TableSample {
    TableState state = TableState::gone;
    TablePicture picture; // only when visible
};

// One sample of `window`: its state and, when visible, its watched areas reduced. Never throws:
// a window whose rectangle cannot be read is gone, one whose pixels cannot be read hidden.
TableSample sample_table(WindowSystem& system, WindowHandle window,
                         const readers::ClientProfile& profile);

// What the follower should do after a sample or a calculation's end.
struct FollowDecision {
    enum Kind {
        wait,        // nothing; the next sample at the usual pace
        sample_soon, // a change is settling: sample again shortly
        calculate,   // start a calculation now
        pause,       // say on the panel that following is paused (in `state`)
    };
    Kind kind = wait;
    TableState state = TableState::visible;
};

// The rules, on samples given in order. The panel is taken to show the reading of the
// "baseline" picture: the one sampled last when a calculation started (by follow mode, the
// button or the hotkey). A settled picture that differs from it asks for a calculation; none
// is asked while one is asked for or runs; a pause forgets the baseline, because the panel then
// shows the pause, so the table is read again once it is back and settled.
class FollowController {
  public:
    explicit FollowController(ChangeRule rule = {}) : rule_(rule) {}

    FollowDecision observe(TableSample sample);
    // Any calculation started, whoever started it.
    void calculation_started();
    // The calculation ended: a change that settled meanwhile is taken now; a pause that began
    // meanwhile is said again (the calculation's panel replaced it).
    FollowDecision calculation_finished();

    bool busy() const { return asked_ || running_; }
    // Nothing to do: the last sample shows what the panel was calculated from.
    bool settled() const;
    std::optional<TableState> paused() const { return paused_; }

  private:
    FollowDecision settled_change();

    ChangeRule rule_;
    std::optional<TablePicture> baseline_;
    std::optional<TablePicture> last_;
    bool last_settled_ = false; // the last picture equals the one before it
    bool asked_ = false;        // a calculation was asked for and has not started
    bool running_ = false;
    std::optional<TableState> paused_;
};

// The pace of sampling.
struct FollowPace {
    std::chrono::milliseconds interval{100}; // an unchanged table
    std::chrono::milliseconds settle{40};    // a change settling
    std::chrono::milliseconds search{500};   // a closed window, looked for by title
};

// What the follower reports, from its own thread (or, for a change taken at a calculation's
// end, from the thread that reported the end). The receiver queues them for the GUI.
struct FollowEvents {
    std::function<void()> calculate;
    std::function<void(TableState)> pause;
    // A closed window came back as a new window with the same title.
    std::function<void(WindowHandle)> window_back;
};

// Counts for tests and the benchmark.
struct FollowCounts {
    long samples = 0;
    long calculations_asked = 0;
};

// Runs a FollowController over the window system on a thread of its own from construction to
// destruction (which stops and joins it). The window is followed by handle and, once it is
// gone, looked for again by `title` (as the window list shows it).
class Follower {
  public:
    Follower(std::shared_ptr<WindowSystem> system, WindowHandle window, std::string title,
             std::shared_ptr<const readers::ClientProfile> profile, FollowEvents events,
             FollowPace pace = {});
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    void calculation_started();
    void calculation_finished();
    FollowCounts counts() const;
    WindowHandle window() const;
    // The controller's view after the last sample: settled, or paused.
    bool settled() const;
    bool paused() const;

  private:
    void loop();
    void act(const FollowDecision& decision);

    std::shared_ptr<WindowSystem> system_;
    std::string title_;
    std::shared_ptr<const readers::ClientProfile> profile_;
    FollowEvents events_;
    FollowPace pace_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool hurry_ = false; // sample again without waiting out the pace
    WindowHandle window_;
    FollowController controller_;
    FollowCounts counts_;
    std::thread thread_;
};

// Why following cannot run with this model and window, or none when it can: it reads with the
// local reader only (a vision model is paid per call), and it needs a window of its own.
std::optional<std::string> follow_blocker(const std::string& model, bool window_selected);

// What the main window does with follow mode whenever its toggle, model, window selection or
// profile may have changed, decided from the state the window shows.
struct FollowRequest {
    bool on = false; // the Follow toggle
    std::string model;
    std::string title;                  // the selected title
    std::optional<WindowHandle> window; // its window; none for the whole screen
    bool can_capture = false;           // a window system that captures single windows
};
// The follower running now, if any: its window and profile.
struct FollowingNow {
    bool running = false;
    WindowHandle window = 0;
    const readers::ClientProfile* profile = nullptr;
};
struct FollowPlan {
    // Stop the follower (or start none); keep the one running; start one anew (after stopping
    // the one running), on `window` with `profile`.
    enum Kind { Stop, Keep, Start } kind = Stop;
    WindowHandle window = 0;
    std::shared_ptr<const readers::ClientProfile> profile;
    // The status line's follow note: why following cannot run (empty with the toggle off), or
    // "Following {title}".
    std::string note;
};
// `profile` gives the saved profile and is called only when the toggle is on and nothing else
// blocks; its failure's message, after "Follow mode cannot start: ", is the note. A running
// follower is kept while its window and profile stay the same.
FollowPlan
plan_following(const FollowRequest& request, const FollowingNow& now,
               const std::function<std::shared_ptr<const readers::ClientProfile>()>& profile);

} // namespace feltwise::desktop
