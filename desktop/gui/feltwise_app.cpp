/*
 * Builds the main window and wires its controls to calculation, follow mode and the live settings.
 * Calculate runs run_calculation on a worker thread whose status, result, error and end come back
 * to the GUI thread through post; running_ keeps runs from overlapping, and the follower is told
 * when each run starts and ends. The follow toggle, model choice, window choice and settings
 * dialog all end in update_following, which asks plan_following to stop, keep or start a Follower
 * and queues its events back with a generation check. follow_live_settings applies the hotkey,
 * always-on-top and compact-view settings from the settings file, and every panel goes through
 * show_panel, which records panel_ for the control channel.
 */
#include "desktop/gui/feltwise_app.hpp"

#include "Corvale/pipeline.hpp"
#include "Image2-Json/profile_store.hpp"
#include "Learning/cards.hpp"
#include "desktop/app_logic.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/desktop_settings.hpp"
#include "desktop/donation.hpp"
#include "desktop/gui/result_panel.hpp"
#include "desktop/gui/settings_window.hpp"
#include "desktop/gui/style.hpp"
#include "desktop/live_settings.hpp"
#include "desktop/screen_grab.hpp"
#include "desktop/table_profile.hpp"
#include "platform/project_root.hpp"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <thread>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

// Background GREEN while Calculate can be pressed and BORDER while a run is under way.
QString calc_style(const char* bg) {
    return green_button_style(bg, "4px 14px");
}

// Unchecked the toggle is dim; checked its text and border turn green.
QString follow_style() {
    return QString("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                   " padding: 3px 8px; }"
                   "QPushButton:checked { color: %4; border: 1px solid %4; }")
        .arg(palette::TEXT_DIM, palette::BG2, palette::BORDER, palette::GREEN);
}

// Shows or hides every widget a layout holds, however deep.
void set_layout_visible(QLayout* layout, bool visible) {
    // Nested layouts are walked recursively, so every widget at any depth is reached.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            w->setVisible(visible);
        } else if (QLayout* inner = item->layout()) {
            set_layout_visible(inner, visible);
        }
    }
}

// The fixed size of the full view; the compact view uses COMPACT_WIDTH and COMPACT_HEIGHT instead.
constexpr int FULL_WIDTH = 380;
constexpr int FULL_HEIGHT = 520;

} // namespace

std::string icon_path() {
    // Inside a project tree the icon is looked for under its "desktop" directory, otherwise
    // directly under the project root.
    const fs::path dir = project_tree() ? *project_tree() / "desktop" : project_root();
    return (dir / "icon.png").string();
}

AppHooks default_hooks() {
    AppHooks hooks;
    hooks.ask_text = [](QWidget* parent, const std::string& title, const std::string& prompt,
                        const std::string& initial) -> std::optional<std::string> {
        // `ok` stays false when the dialog is cancelled, which gives nullopt; an empty text that
        // was confirmed comes back as an empty string.
        bool ok = false;
        const QString text = QInputDialog::getText(parent, qtext(title), qtext(prompt),
                                                   QLineEdit::Normal, qtext(initial), &ok);
        if (!ok) {
            return std::nullopt;
        }
        return text.toStdString();
    };
    hooks.show_error = [](QWidget* parent, const std::string& title, const std::string& text) {
        QMessageBox::critical(parent, qtext(title), qtext(text));
    };
    hooks.open_url = [](const std::string& url) { QDesktopServices::openUrl(QUrl(qtext(url))); };
    hooks.window_system = [] { return session_window_system(); };
    return hooks;
}

FeltwiseApp::FeltwiseApp(AppHooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
    setWindowTitle("Feltwise");
    setFixedSize(FULL_WIDTH, FULL_HEIGHT);
    setAutoFillBackground(true);
    setStyleSheet(QString("FeltwiseApp { background: %1; }").arg(palette::BG));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(palette::BG));
    setPalette(pal);
    // Finding the path or testing it can throw; in that case the window simply has no icon.
    try {
        const std::string icon = icon_path();
        if (fs::exists(icon)) {
            QApplication::setWindowIcon(QIcon(qtext(icon)));
        }
    } catch (...) {
        // A missing icon changes nothing else.
    }
    // Without the hook, or when it returns null, system_ stays null: update_following then asks
    // with can_capture false and the warm-up skips the capture.
    if (hooks_.window_system) {
        system_ = hooks_.window_system();
    }
    // build_ui comes first because the calls after it use its widgets; this update_following is
    // the first one that actually plans, since the one inside build_ui runs before the status line
    // exists.
    build_ui(load_desktop_settings());
    follow_live_settings();
    update_following();
    // With the local reader saved, the capture's shared memory, the reader's templates, one
    // OCR engine (left for the first worker) and the evaluator's tables are readied in the
    // background: the first Calculate then waits for none of them.
    if (model_ == "local") {
        // The thread holds its own copy of the system pointer, so the window system stays alive
        // for the warm-up; the destructor joins the thread.
        warm_up_ = std::thread([system = system_] {
            if (system) {
                (void)system->shared_memory_capture();
            }
            warm_up_local_calculation();
        });
    }
}

FeltwiseApp::~FeltwiseApp() {
    // The follower's destructor stops and joins its thread and the hotkey is dropped, so neither
    // queues calls into a window that is going away.
    follower_.reset();
    hotkey_.reset();
    // A run or a payment request under way ends first; what they post then finds no window.
    for (std::thread* thread : {&warm_up_, &worker_, &donation_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
}

void FeltwiseApp::build_ui(const DesktopSettings& settings) {
    // The saved model id is kept as it stands even when the model list has no row for it.
    model_ = settings.model;
    const std::string& variant = settings.variant;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header bar.
    auto* header = new QFrame;
    header->setFixedHeight(46);
    header->setStyleSheet(QString("background: %1;").arg(palette::BG2));
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(14, 8, 10, 6);
    header_row->addWidget(
        styled_label("Feltwise", "Segoe UI", 16, palette::GREEN, palette::BG2, true));
    header_row->addStretch();
    donate_btn_ =
        flat_button(QString::fromUtf8("\u2665"), app_font("Segoe UI", 14),
                    QString("QPushButton { color: #e74c3c; background: %1; border: none; }"
                            "QPushButton:hover { color: #ff6b6b; }")
                        .arg(palette::BG2));
    settings_btn_ = flat_button(QString::fromUtf8("\u2699"), app_font("Segoe UI", 16),
                                QString("QPushButton { color: %1; background: %2; border: none; }"
                                        "QPushButton:hover { color: %3; }")
                                    .arg(palette::TEXT_DIM, palette::BG2, palette::GREEN));
    header_row->addWidget(donate_btn_);
    header_row->addSpacing(2);
    header_row->addWidget(settings_btn_);
    outer->addWidget(header);

    auto* accent = new QFrame;
    accent->setFixedHeight(2);
    accent->setStyleSheet(QString("background: %1;").arg(palette::GREEN));
    outer->addWidget(accent);

    // Control row.
    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(14, 10, 14, 4);
    controls->addWidget(styled_label("Game Type:", "Segoe UI", 10, palette::TEXT_DIM, palette::BG));
    variant_box_ = new QComboBox;
    for (const std::string_view choice : engine::VALID_VARIANTS) {
        variant_box_->addItem(QString::fromUtf8(choice.data(), static_cast<int>(choice.size())));
    }
    variant_box_->setCurrentText(qtext(variant));
    if (variant_box_->currentText() != qtext(variant)) {
        // A saved variant outside the two choices is still what the next run uses.
        variant_box_->setEditable(false);
        variant_box_->insertItem(variant_box_->count(), qtext(variant));
        variant_box_->setCurrentText(qtext(variant));
    }
    variant_box_->setMinimumContentsLength(12);
    variant_box_->setFont(app_font("Segoe UI", 9));
    controls->addSpacing(6);
    controls->addWidget(variant_box_);
    controls->addSpacing(10);
    controls->addStretch();
    follow_btn_ = flat_button("Follow", app_font("Segoe UI", 9), follow_style());
    follow_btn_->setObjectName("follow_toggle");
    follow_btn_->setCheckable(true);
    // The saved state is set before `toggled` is connected, so this neither writes the settings
    // nor replans; the constructor plans afterwards.
    follow_btn_->setChecked(settings.live.follow);
    follow_btn_->setToolTip("Follow the selected table: calculate again whenever its cards change "
                            "(Local CV only)");
    controls->addWidget(follow_btn_);
    controls->addSpacing(6);
    calc_btn_ =
        flat_button("Calculate", app_font("Segoe UI", 11, true), calc_style(palette::GREEN));
    controls->addWidget(calc_btn_);
    outer->addLayout(controls);

    // Model row.
    auto* model_row_layout = new QHBoxLayout;
    model_row_layout->setContentsMargins(14, 4, 14, 8);
    model_row_layout->addWidget(
        styled_label("Model:", "Segoe UI", 10, palette::TEXT_DIM, palette::BG));
    model_box_ = new QComboBox;
    for (const auto& entry : MODELS) {
        model_box_->addItem(entry.label);
    }
    model_box_->setMinimumContentsLength(22);
    model_box_->setFont(app_font("Segoe UI", 9));
    // An id with no row shows the first row, while model_ keeps the saved id until the user picks
    // another.
    model_box_->setCurrentIndex(static_cast<int>(model_row(model_).value_or(0)));
    model_row_layout->addSpacing(6);
    model_row_layout->addWidget(model_box_);
    model_row_layout->addStretch();
    outer->addLayout(model_row_layout);

    // Window row.
    auto* window_row = new QHBoxLayout;
    window_row->setContentsMargins(14, 4, 14, 4);
    window_row->addWidget(styled_label("Window:", "Segoe UI", 10, palette::TEXT_DIM, palette::BG));
    window_box_ = new QComboBox;
    window_box_->setMinimumContentsLength(28);
    window_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    window_box_->setFont(app_font("Segoe UI", 9));
    window_row->addSpacing(6);
    window_row->addWidget(window_box_, 1);
    window_row->addSpacing(4);
    auto* refresh = flat_button(QString::fromUtf8("\u21bb"), app_font("Segoe UI", 12),
                                QString("QPushButton { color: %1; background: %2; border: none; }"
                                        "QPushButton:hover { color: %3; }")
                                    .arg(palette::TEXT_DIM, palette::BG, palette::GREEN));
    window_row->addWidget(refresh);
    outer->addLayout(window_row);
    window_box_->addItem(ENTIRE_SCREEN);
    // update_following returns at once here, because status_label_ does not exist yet.
    refresh_windows();

    auto* hint = styled_label("Select the poker window above, then click Calculate.", "Segoe UI", 9,
                              palette::TEXT_DIM, palette::BG);
    hint->setWordWrap(true);
    hint->setMaximumWidth(350);
    hint->setContentsMargins(14, 4, 14, 0);
    outer->addWidget(hint);

    profile_label_ = styled_label("", "Segoe UI", 9, palette::TEXT_DIM, palette::BG);
    profile_label_->setContentsMargins(14, 2, 14, 0);
    outer->addWidget(profile_label_);
    show_profile();

    status_label_ = styled_label("", "Segoe UI", 10, palette::TEXT_DIM, palette::BG);
    status_label_->setAlignment(Qt::AlignCenter);
    status_label_->setContentsMargins(14, 0, 14, 0);
    outer->addWidget(status_label_);

    auto* results_holder = new QVBoxLayout;
    results_holder->setContentsMargins(14, 4, 14, 14);
    results_frame_ = new QWidget;
    results_frame_->setStyleSheet(QString("background: %1;").arg(palette::BG));
    results_layout_ = new QVBoxLayout(results_frame_);
    results_layout_->setContentsMargins(0, 0, 0, 0);
    results_layout_->setAlignment(Qt::AlignTop);
    results_holder->addWidget(results_frame_, 1);
    outer->addLayout(results_holder, 1);

    connect(calc_btn_, &QPushButton::clicked, this, [this] { on_calculate(); });
    connect(settings_btn_, &QPushButton::clicked, this, [this] { open_settings(); });
    connect(donate_btn_, &QPushButton::clicked, this, [this] { on_donate(); });
    connect(refresh, &QPushButton::clicked, this, [this] { refresh_windows(); });
    connect(model_box_, QOverload<int>::of(&QComboBox::activated), this,
            [this](int row) { on_model_change(row); });
    connect(follow_btn_, &QPushButton::toggled, this, [this](bool on) { on_follow_toggle(on); });
    // refresh_windows blocks this signal while it rebuilds the list and replans once at its end,
    // so only the user's own choices arrive here.
    connect(window_box_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { update_following(); });

    // The compact view has no buttons: its right-click menu leads back.
    auto* full_view = new QAction("Full view", this);
    connect(full_view, &QAction::triggered, this, [this] {
        try {
            // A failed write is shown, and follow_live_settings then applies whatever the file
            // holds.
            update_app_settings([](AppSettings& record) { record["compact_view"] = false; });
        } catch (const std::exception& e) {
            hooks_.show_error(this, "Settings Error", e.what());
        }
        follow_live_settings();
    });
    auto* settings_action = new QAction("Settings...", this);
    connect(settings_action, &QAction::triggered, this, [this] { open_settings(); });
    addAction(full_view);
    addAction(settings_action);
}

void FeltwiseApp::refresh_windows() {
    // The selection is remembered by title, since the list is rebuilt; an empty list counts as the
    // whole screen.
    const std::string current = window_box_->count() > 0 ? window_box_->currentText().toStdString()
                                                         : std::string(ENTIRE_SCREEN);
    const WindowList list = refresh_window_list(system_.get());
    window_handles_ = list.handles;
    // Without blocking, clearing and refilling would emit currentIndexChanged for each item and
    // replan following on a half-built list.
    window_box_->blockSignals(true);
    window_box_->clear();
    for (const auto& title : list.titles) {
        window_box_->addItem(qtext(title));
    }
    const std::string selected = repair_selection(list, current);
    // A title listed twice: either entry means the window the map holds for it.
    window_box_->setCurrentIndex(window_box_->findText(qtext(selected)));
    window_box_->blockSignals(false);
    update_following(); // the title may mean another window now
}

void FeltwiseApp::on_model_change(int row) {
    // `activated` with a row outside the list, such as -1, changes nothing.
    if (row < 0 || row >= static_cast<int>(MODELS.size())) {
        return;
    }
    model_ = MODELS[static_cast<std::size_t>(row)].id;
    const std::string id = model_;
    try {
        // A write that fails still leaves the new model in use for this session, and following is
        // replanned for it.
        update_app_settings([&](AppSettings& record) { record["model"] = id; });
    } catch (const std::exception& e) {
        hooks_.show_error(this, "Settings Error", e.what());
    }
    update_following();
}

void FeltwiseApp::open_settings() {
    auto* window = new SettingsWindow(this);
    // on_saved refreshes the profile label while the dialog is still open; closing it also
    // reapplies the live settings and replans following.
    window->on_saved = [this] { show_profile(); };
    connect(window, &QDialog::finished, this, [this] {
        show_profile();
        follow_live_settings();
        update_following(); // the profile may have changed
    });
    window->show();
}

void FeltwiseApp::show_profile() {
    // An unreadable file shows "?"; the run that needs the file reports it.
    const std::string text = [] {
        try {
            return profile_label(load_desktop_settings().profile);
        } catch (const std::exception&) {
            return std::string("?");
        }
    }();
    // Kept as text so the control channel's `profile` command answers with exactly what the label
    // shows.
    profile_text_ = "Table profile: " + text;
    profile_label_->setText(qtext(profile_text_));
}

void FeltwiseApp::on_donate() {
    if (donating_) {
        return; // one request at a time, as the button's one dialog at a time
    }
    const DonationStep step =
        plan_donation(hooks_.ask_text(this, "Donate", "Enter donation amount (USD):", "5"));
    if (step.kind == DonationStep::Nothing) {
        return;
    }
    if (step.kind == DonationStep::ShowError) {
        hooks_.show_error(this, step.title, step.text);
        return;
    }
    std::string key;
    try {
        // The key is read here, on the GUI thread; if the file cannot be read the error is shown
        // and no request starts.
        key = load_desktop_settings().stripe_secret_key;
    } catch (const std::exception& e) {
        hooks_.show_error(this, "Donate Error", e.what());
        return;
    }
    // The request waits for the payment service (within its time limits) on a thread of its
    // own; the window keeps drawing meanwhile and shows the page or the failure when it ends.
    donating_ = true;
    if (donation_.joinable()) {
        // donating_ was false, so the last thread has already posted its end and this join returns
        // at once.
        donation_.join(); // the last request, which has posted its end already
    }
    donation_ = std::thread([self = QPointer<FeltwiseApp>(this), key, cents = step.cents] {
        std::optional<std::string> page;
        std::string failure;
        try {
            page = create_donation_page(key, cents);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The outcome is copied into the posted call and shown on the GUI thread; donating_ is
        // cleared there, which re-enables the button's handler.
        post(self, [page, failure](FeltwiseApp& app) {
            app.donating_ = false;
            if (page) {
                app.hooks_.open_url(*page);
            } else {
                app.hooks_.show_error(&app, "Donate Error", failure);
            }
        });
    });
}

void FeltwiseApp::on_calculate() {
    // The button, the hotkey and follow mode all come here, so this one check keeps runs from
    // overlapping.
    if (running_) {
        return;
    }
    running_ = true;
    ++runs_started_;
    if (follower_) {
        // The follower hears of every run, including one from the button or the hotkey, so its
        // controller defers changes seen during the run and takes the picture sampled last as its
        // baseline.
        follower_->calculation_started();
    }
    calc_btn_->setEnabled(false);
    calc_btn_->setStyleSheet(calc_style(palette::BORDER));
    clear_results();
    show_profile();
    status_label_->setText("Capturing screenshot...");

    RunInputs inputs;
    inputs.model = model_;
    inputs.variant = variant_box_->currentText().toStdString();
    inputs.window_title = window_box_->currentText().toStdString();
    // A title with no handle, such as the whole screen, leaves inputs.handle at its default.
    const auto found = window_handles_.find(inputs.window_title);
    if (found != window_handles_.end()) {
        inputs.handle = found->second;
    }
    if (worker_.joinable()) {
        worker_.join(); // the last run, which has posted its end already
    }
    std::shared_ptr<WindowSystem> system = system_;
    // The worker holds its own copies of the inputs and of the system pointer, so later changes in
    // the window do not reach a run that is under way.
    worker_ = std::thread([self = QPointer<FeltwiseApp>(this), inputs, system] {
        auto timings = std::make_shared<RunTimings>();
        RunEvents events;
        // `self` belongs to this thread's lambda and outlives run_calculation, the only code that
        // calls these callbacks.
        events.status = [&self](const std::string& text) {
            post(self, [text](FeltwiseApp& app) { app.status_label_->setText(qtext(text)); });
        };
        events.success = [&self](const ordered_json& record) {
            post(self, [record](FeltwiseApp& app) { app.show_success(record); });
        };
        events.error = [&self](const std::string& code, const std::string& message) {
            post(self, [code, message](FeltwiseApp& app) { app.show_error(code, message); });
        };
        // The timings stay alive through the shared pointer and are copied once the end reaches
        // the GUI thread.
        events.finish = [&self, timings] {
            post(self, [timings](FeltwiseApp& app) {
                app.last_timings_ = *timings;
                app.finish();
            });
        };
        run_calculation(inputs, system.get(), qt_grab_screen, events, timings.get());
    });
}

void FeltwiseApp::finish() {
    // running_ is cleared before the follower is told, so a calculate event it posts for a change
    // that settled during the run is accepted by on_calculate.
    running_ = false;
    calc_btn_->setEnabled(true);
    calc_btn_->setStyleSheet(calc_style(palette::GREEN));
    show_idle_status();
    if (follower_) {
        follower_->calculation_finished();
    }
}

void FeltwiseApp::show_idle_status() {
    // With no run under way the status line says what follow mode and the hotkey are doing;
    // empty when there is nothing to say.
    status_label_->setText(qtext(idle_status_text(follow_note_, hotkey_problem_)));
}

void FeltwiseApp::on_follow_toggle(bool on) {
    try {
        update_app_settings([on](AppSettings& record) { record["follow"] = on; });
    } catch (const std::exception& e) {
        hooks_.show_error(this, "Settings Error", e.what());
    }
    update_following();
}

void FeltwiseApp::update_following() {
    // During build_ui, refresh_windows already calls this before the toggle and the status line
    // exist.
    if (follow_btn_ == nullptr || status_label_ == nullptr) {
        return; // still being built
    }
    FollowRequest request;
    request.on = follow_btn_->isChecked();
    request.model = model_;
    request.title = window_box_->currentText().toStdString();
    if (const auto found = window_handles_.find(request.title); found != window_handles_.end()) {
        request.window = found->second;
    }
    request.can_capture = system_ != nullptr;
    // The running follower is described by its handle and a raw profile pointer, which
    // plan_following compares to decide Keep; the settings file is read only when the plan needs
    // the profile.
    const FollowPlan plan =
        plan_following(request, {follower_ != nullptr, follow_window_, follow_profile_},
                       [] { return readers::resolve_profile(load_desktop_settings().profile); });
    follow_note_ = plan.note;
    if (plan.kind == FollowPlan::Stop) {
        follower_.reset();
        follow_window_ = 0;
        follow_profile_ = nullptr;
    } else if (plan.kind == FollowPlan::Start) {
        // The old follower is stopped and joined before the new one starts, so only one thread
        // ever samples.
        follower_.reset();
        follow_window_ = plan.window;
        // Only valid while follower_ lives; plan.profile, handed to the Follower, keeps it alive,
        // and Stop clears both.
        follow_profile_ = plan.profile.get();
        // Calls queued by a replaced follower still arrive after it is gone; the generation drops
        // them. Example: follower 3 queues a calculate, a window change starts follower 4, and the
        // queued call then sees generation 4, not 3, and does nothing.
        const int generation = ++follow_generation_;
        QPointer<FeltwiseApp> self(this);
        const auto post = [self, generation](std::function<void(FeltwiseApp&)> call) {
            QMetaObject::invokeMethod(
                qApp,
                [self, generation, call = std::move(call)] {
                    if (self && self->follow_generation_ == generation && self->follower_) {
                        call(*self);
                    }
                },
                Qt::QueuedConnection);
        };
        FollowEvents events;
        events.calculate = [post] {
            post([](FeltwiseApp& app) {
                // A calculate asked for while a run is under way is dropped; the controller
                // already defers changes seen during a run until calculation_finished.
                if (!app.running_) {
                    app.on_calculate();
                }
            });
        };
        events.pause = [post](TableState state) {
            post([state](FeltwiseApp& app) {
                // During a run the pause is not drawn, because the run's panel replaces it; the
                // controller says the pause again when the run ends.
                if (!app.running_) {
                    app.show_pause(state);
                }
            });
        };
        events.window_back = [post](WindowHandle) {
            // Refreshing maps the title to the new handle, and the update_following at the end of
            // refresh_windows then sees a different window and starts a follower on it.
            post([](FeltwiseApp& app) { app.refresh_windows(); });
        };
        // The Follower starts sampling on its own thread from its constructor.
        follower_ = std::make_unique<Follower>(system_, follow_window_, request.title, plan.profile,
                                               std::move(events));
    }
    // During a run the status line shows the run's progress; the follow note waits for finish.
    if (!running_) {
        show_idle_status();
    }
}

void FeltwiseApp::show_pause(TableState state) {
    PanelState paused;
    paused.kind = PanelState::Kind::Paused;
    paused.pause_text = pause_message(state);
    show_panel(std::move(paused));
}

void FeltwiseApp::set_chrome_visible(bool visible) {
    // Everything but the status line and the results area.
    QLayout* outer = layout();
    // Every widget and nested layout is hidden except the status line and the layout that holds
    // the results frame.
    for (int i = 0; i < outer->count(); ++i) {
        QLayoutItem* item = outer->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (w != status_label_) {
                w->setVisible(visible);
            }
        } else if (QLayout* inner = item->layout()) {
            if (inner->indexOf(results_frame_) < 0) {
                set_layout_visible(inner, visible);
            }
        }
    }
}

void FeltwiseApp::follow_live_settings() {
    LiveSettings live;
    try {
        live = load_desktop_settings().live;
    } catch (const std::exception&) {
        // With the file unreadable, the current hotkey, stacking and view are copied in, so none
        // of the steps below changes anything.
        live.hotkey = hotkey_text_; // an unreadable file changes nothing here
        live.always_on_top = (windowFlags() & Qt::WindowStaysOnTopHint) != 0;
        live.compact_view = compact_;
    }

    // Registers again when none is registered or the chord text changed; with an empty hotkey this
    // runs on every call and leaves none registered.
    if (!hotkey_ || live.hotkey != hotkey_text_) {
        hotkey_.reset();
        hotkey_problem_.clear();
        hotkey_text_ = live.hotkey;
        if (!live.hotkey.empty()) {
            QPointer<FeltwiseApp> self(this);
            try {
                hotkey_ = register_global_hotkey(parse_key_chord(live.hotkey), [self] {
                    // The press is queued to the application object and checks the QPointer, so it
                    // reaches the button only while the window exists.
                    QMetaObject::invokeMethod(
                        qApp,
                        [self] {
                            if (self) {
                                self->calc_btn_->click(); // as a press: nothing while disabled
                            }
                        },
                        Qt::QueuedConnection);
                });
            } catch (const std::exception& e) {
                // Kept for the idle status line instead of being shown in a dialog.
                hotkey_problem_ = std::string("Hotkey: ") + e.what();
            }
        }
    }

    const bool was_visible = isVisible();
    if (live.always_on_top != ((windowFlags() & Qt::WindowStaysOnTopHint) != 0)) {
        setWindowFlag(Qt::WindowStaysOnTopHint, live.always_on_top);
        if (was_visible) {
            // A visible window is shown again, so changing always-on-top does not make it
            // disappear.
            show(); // changing a window's flags hides it
        }
    }
    if (live.compact_view != compact_) {
        compact_ = live.compact_view;
        set_chrome_visible(!compact_);
        // In compact view the right-click menu lists the Full view and Settings actions added in
        // build_ui.
        setContextMenuPolicy(compact_ ? Qt::ActionsContextMenu : Qt::DefaultContextMenu);
        if (compact_) {
            setFixedSize(COMPACT_WIDTH, COMPACT_HEIGHT);
        } else {
            setFixedSize(FULL_WIDTH, FULL_HEIGHT);
        }
        clear_results(); // the next panel comes in the new form
    }
    if (!running_) {
        show_idle_status();
    }
}

void FeltwiseApp::clear_results() {
    // panel_ is reset to a default PanelState first, so the control channel never reports a panel
    // that is no longer shown.
    panel_ = PanelState();
    while (QLayoutItem* item = results_layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
            // Hidden at once, because deleteLater only removes the widget when control returns to
            // the event loop.
            w->hide();
        }
        delete item;
    }
}

void FeltwiseApp::show_panel(PanelState state) {
    clear_results();
    panel_ = std::move(state);
    // panel_ is kept even when make_panel gives no widget, so the control channel can still report
    // the state.
    if (QWidget* panel = make_panel(panel_, compact_)) {
        results_layout_->addWidget(panel);
    }
}

void FeltwiseApp::show_success(const ordered_json& record) {
    PanelState shown;
    shown.kind = PanelState::Kind::Result;
    shown.result = result_view(record);
    show_panel(std::move(shown));
}

void FeltwiseApp::show_error(const std::string& code, const std::string& description) {
    PanelState shown;
    shown.kind = PanelState::Kind::Error;
    shown.error_code = code;
    shown.error_description = description;
    show_panel(std::move(shown));
}

void FeltwiseApp::post(const QPointer<FeltwiseApp>& self, std::function<void(FeltwiseApp&)> call) {
    // The call goes to the application object, which outlives this window, and checks on the
    // GUI thread that the window still exists.
    QMetaObject::invokeMethod(
        qApp,
        [self, call = std::move(call)] {
            if (self) {
                call(*self);
            }
        },
        Qt::QueuedConnection);
}

} // namespace feltwise::desktop
