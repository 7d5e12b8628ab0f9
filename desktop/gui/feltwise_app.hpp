#pragma once
// FeltwiseApp: the desktop application's main window. The user picks the game type, the model
// and the window to read and presses Calculate; one worker thread runs the calculation
// (desktop/calculation.hpp) and reaches this window only through calls queued on the GUI
// thread, and the donation's payment request runs on a thread of its own in the same way. The
// decisions that need no widget live in feltwise_desktop (the settings in desktop_settings, the
// panel's texts in result_view, the donation in donation, follow mode in follow_mode); this
// class holds the window's state, starts and joins the threads and draws. Both threads are
// joined when the window goes, so a run under way ends before the program does.

#include "desktop/calculation.hpp"
#include "desktop/desktop_settings.hpp"
#include "desktop/result_view.hpp"
// Qt's "slots" keyword macro would eat a member of that name in the reader's profile header.
#pragma push_macro("slots")
#undef slots
#include "desktop/follow_mode.hpp"
#pragma pop_macro("slots")
#include "desktop/hotkey.hpp"
#include "desktop/window_list.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace feltwise::desktop {

// The outside actions of the window, replaceable in tests.
struct AppHooks {
    // Modal text input; none when cancelled.
    std::function<std::optional<std::string>(QWidget*, const std::string& title,
                                             const std::string& prompt, const std::string& initial)>
        ask_text;
    // Modal error box.
    std::function<void(QWidget*, const std::string& title, const std::string& text)> show_error;
    // Opens an address in the default browser.
    std::function<void(const std::string& url)> open_url;
    // The window system the list and the capture use (none: the screen only).
    std::function<std::unique_ptr<WindowSystem>()> window_system;
};

AppHooks default_hooks();

class FeltwiseApp : public QWidget {
  public:
    explicit FeltwiseApp(AppHooks hooks = default_hooks(), QWidget* parent = nullptr);
    ~FeltwiseApp() override;

    // The operations of the window, public for the tests that drive it.
    void refresh_windows();
    void on_model_change(int row);
    void open_settings();
    void show_profile(); // reads the settings file again
    void on_donate();
    void on_calculate();
    void finish();
    void clear_results();
    void show_success(const ordered_json& record);
    void show_error(const std::string& code, const std::string& description);
    // Follow mode: the toggle saved and followed; the follower started, restarted or stopped
    // as the toggle, the model, the window and the profile say.
    void on_follow_toggle(bool on);
    void update_following();
    void show_pause(TableState state);
    // Always on top, the compact view and the hotkey, as the settings file says now.
    void follow_live_settings();

    bool running() const { return running_; }
    bool donating() const { return donating_; }
    const std::string& model() const { return model_; }
    int runs_started() const { return runs_started_; }
    const RunTimings& last_timings() const { return last_timings_; }
    // What the results area shows now, and the profile line's text.
    const PanelState& panel() const { return panel_; }
    const std::string& profile_text() const { return profile_text_; }
    QPushButton* calc_btn() const { return calc_btn_; }
    QComboBox* model_selector() const { return model_box_; }
    QComboBox* variant_selector() const { return variant_box_; }
    QComboBox* window_selector() const { return window_box_; }
    QLabel* status_label() const { return status_label_; }
    QLabel* profile_line() const { return profile_label_; }
    QWidget* results_frame() const { return results_frame_; }
    QPushButton* settings_button() const { return settings_btn_; }
    QPushButton* donate_button() const { return donate_btn_; }
    const std::map<std::string, WindowHandle>& window_handles() const { return window_handles_; }
    QPushButton* follow_toggle() const { return follow_btn_; }
    const Follower* follower() const { return follower_.get(); }
    // Why following is not running (or what it follows), as the status line says it.
    const std::string& follow_note() const { return follow_note_; }
    bool compact_view() const { return compact_; }
    // Why the hotkey is not held (taken, unreadable), empty when it is or none is set.
    const std::string& hotkey_problem() const { return hotkey_problem_; }
    bool hotkey_held() const { return hotkey_ != nullptr; }

  private:
    void build_ui(const DesktopSettings& settings);
    void show_idle_status();
    void set_chrome_visible(bool visible);
    void show_panel(PanelState state);
    // Posts `call` to the GUI thread, from any thread; it runs there only while `self` exists.
    static void post(const QPointer<FeltwiseApp>& self, std::function<void(FeltwiseApp&)> call);

    AppHooks hooks_;
    std::shared_ptr<WindowSystem> system_;
    bool running_ = false;
    bool donating_ = false;
    std::string model_;
    std::map<std::string, WindowHandle> window_handles_;
    int runs_started_ = 0;
    RunTimings last_timings_;
    PanelState panel_;
    std::string profile_text_;
    std::thread warm_up_;  // the start-up warm-up of the local reader
    std::thread worker_;   // the calculation under way or the last one
    std::thread donation_; // the payment request under way or the last one

    std::unique_ptr<Follower> follower_;
    int follow_generation_ = 0; // events of an older follower are dropped
    WindowHandle follow_window_ = 0;
    const readers::ClientProfile* follow_profile_ = nullptr;
    std::string follow_note_;
    std::unique_ptr<GlobalHotkey> hotkey_;
    std::string hotkey_text_; // the text the hotkey was last taken with
    std::string hotkey_problem_;
    bool compact_ = false;
    QPushButton* follow_btn_ = nullptr;

    QPushButton* calc_btn_ = nullptr;
    QPushButton* settings_btn_ = nullptr;
    QPushButton* donate_btn_ = nullptr;
    QComboBox* variant_box_ = nullptr;
    QComboBox* model_box_ = nullptr;
    QComboBox* window_box_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* profile_label_ = nullptr;
    QWidget* results_frame_ = nullptr;
    QVBoxLayout* results_layout_ = nullptr;
};

// The icon file: icon.png beside icon.ico in desktop/ (project tree) or the data folder.
std::string icon_path();

} // namespace feltwise::desktop
