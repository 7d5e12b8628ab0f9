#include "desktop/gui/feltwise_app.hpp"

#include "Corvale/pipeline.hpp"
#include "Learning/cards.hpp"
#include "desktop/app_logic.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/desktop_settings.hpp"
#include "desktop/gui/settings_window.hpp"
#include "desktop/live_settings.hpp"
#include "desktop/screen_grab.hpp"
#include "desktop/table_profile.hpp"
#include "platform/errors.hpp"
#include "platform/project_root.hpp"
#include "platform/stripe_client.hpp"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <thread>

namespace feltwise::desktop {
namespace {

namespace fs = std::filesystem;

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* label(const QString& text, const char* family, int points, const char* fg,
              const char* bg, bool bold = false) {
    auto* l = new QLabel(text);
    l->setFont(app_font(family, points, bold));
    l->setStyleSheet(QString("color: %1; background: %2;").arg(fg, bg));
    return l;
}

QPushButton* flat_button(const QString& text, const QFont& font, const QString& style) {
    auto* b = new QPushButton(text);
    b->setFont(font);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    return b;
}

QString calc_style(const char* bg) {
    return QString("QPushButton { color: white; background: %1; border: none; padding: 4px 14px; }"
                   "QPushButton:hover, QPushButton:pressed { background: %2; }"
                   "QPushButton:disabled { color: white; background: %1; }")
        .arg(bg, std::string(bg) == palette::GREEN ? palette::GREEN_HOVER : bg);
}

QString follow_style() {
    return QString("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                   " padding: 3px 8px; }"
                   "QPushButton:checked { color: %4; border: 1px solid %4; }")
        .arg(palette::TEXT_DIM, palette::BG2, palette::BORDER, palette::GREEN);
}

// Shows or hides every widget a layout holds, however deep.
void set_layout_visible(QLayout* layout, bool visible) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            w->setVisible(visible);
        } else if (QLayout* inner = item->layout()) {
            set_layout_visible(inner, visible);
        }
    }
}

// The size of the compact view: the equity, the street and the players.
constexpr int COMPACT_WIDTH = 240;
constexpr int COMPACT_HEIGHT = 150;

double real_of(const ordered_json& result, const char* key) {
    const auto found = result.find(key);
    return found != result.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::string percent(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%%", value);
    return text;
}

std::string joined(const ordered_json& list) {
    std::string out;
    if (!list.is_array()) {
        return out;
    }
    for (const auto& card : list) {
        if (!out.empty()) {
            out += " ";
        }
        out += card.is_string() ? card.get<std::string>() : card.dump();
    }
    return out;
}

std::string text_of(const ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

QFont app_font(const char* family, int points, bool bold) {
    QFont font{QString(family)};
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

void install_font_substitutes() {
    QFont::insertSubstitution("Segoe UI", "DejaVu Sans");
    QFont::insertSubstitution("Consolas", "DejaVu Sans Mono");
}

void configure_dark_combobox_style() {
    const QString style =
        QString("QComboBox { background: %1; color: %2; border: 1px solid %3; padding: 2px 4px;"
                " selection-background-color: %1; selection-color: %2; }"
                "QComboBox::drop-down { border: none; width: 16px; }"
                // The arrow, a small triangle in TEXT_DIM drawn by its borders: a styled
                // drop-down no longer draws the platform's arrow.
                "QComboBox::down-arrow { width: 0px; height: 0px; border-left: 4px solid transparent;"
                " border-right: 4px solid transparent; border-top: 5px solid %4; }"
                "QComboBox QAbstractItemView { background: %1; color: %2;"
                " selection-background-color: %1; selection-color: %2; border: 1px solid %3; }")
            .arg(palette::BG2, palette::TEXT, palette::BORDER, palette::TEXT_DIM);
    qApp->setStyleSheet(qApp->styleSheet() + style);
}

std::string icon_path() {
    const fs::path dir = running_from_project_tree() ? project_root() / "desktop" : project_root();
    return (dir / "icon.png").string();
}

AppHooks default_hooks() {
    AppHooks hooks;
    hooks.ask_text = [](QWidget* parent, const std::string& title, const std::string& prompt,
                        const std::string& initial) -> std::optional<std::string> {
        bool ok = false;
        const QString text =
            QInputDialog::getText(parent, q(title), q(prompt), QLineEdit::Normal, q(initial), &ok);
        if (!ok) {
            return std::nullopt;
        }
        return text.toStdString();
    };
    hooks.show_error = [](QWidget* parent, const std::string& title, const std::string& text) {
        QMessageBox::critical(parent, q(title), q(text));
    };
    hooks.open_url = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl(q(url)));
    };
    hooks.window_system = [] { return session_window_system(); };
    return hooks;
}

FeltwiseApp::FeltwiseApp(AppHooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
    setWindowTitle("Feltwise");
    setFixedSize(380, 520);
    setAutoFillBackground(true);
    setStyleSheet(QString("FeltwiseApp { background: %1; }").arg(palette::BG));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(palette::BG));
    setPalette(pal);
    try {
        const std::string icon = icon_path();
        if (fs::exists(icon)) {
            QApplication::setWindowIcon(QIcon(q(icon)));
        }
    } catch (...) {
        // A missing icon changes nothing else.
    }
    if (hooks_.window_system) {
        system_ = hooks_.window_system();
    }
    _build_ui(load_desktop_settings());
    _apply_live_settings();
    _update_following();
    // With the local reader saved, the capture's shared memory, the reader's templates, one
    // OCR engine (left for the first worker) and the evaluator's tables are readied in the
    // background: the first Calculate then waits for none of them.
    if (model_var_ == "local") {
        warm_up_ = std::thread([system = system_] {
            if (system) {
                (void)system->shared_memory_capture();
            }
            warm_up_local_calculation();
        });
    }
}

FeltwiseApp::~FeltwiseApp() {
    follower_.reset();
    hotkey_.reset();
    if (warm_up_.joinable()) {
        warm_up_.join();
    }
}

void FeltwiseApp::_build_ui(const DesktopSettings& settings) {
    model_var_ = settings.model;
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
    header_row->addWidget(label("Feltwise", "Segoe UI", 16, palette::GREEN, palette::BG2, true));
    header_row->addStretch();
    donate_btn_ = flat_button(QString::fromUtf8("\u2665"), app_font("Segoe UI", 14),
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
    controls->addWidget(label("Game Type:", "Segoe UI", 10, palette::TEXT_DIM, palette::BG));
    variant_box_ = new QComboBox;
    for (const std::string_view choice : engine::VALID_VARIANTS) {
        variant_box_->addItem(QString::fromUtf8(choice.data(), static_cast<int>(choice.size())));
    }
    variant_box_->setCurrentText(q(variant));
    if (variant_box_->currentText() != q(variant)) {
        // A saved variant outside the two choices is still what the next run uses.
        variant_box_->setEditable(false);
        variant_box_->insertItem(variant_box_->count(), q(variant));
        variant_box_->setCurrentText(q(variant));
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
    follow_btn_->setChecked(settings.live.follow);
    follow_btn_->setToolTip("Follow the selected table: calculate again whenever its cards change "
                            "(Local CV only)");
    controls->addWidget(follow_btn_);
    controls->addSpacing(6);
    calc_btn_ = flat_button("Calculate", app_font("Segoe UI", 11, true), calc_style(palette::GREEN));
    controls->addWidget(calc_btn_);
    outer->addLayout(controls);

    // Model row.
    auto* model_row_layout = new QHBoxLayout;
    model_row_layout->setContentsMargins(14, 4, 14, 8);
    model_row_layout->addWidget(label("Model:", "Segoe UI", 10, palette::TEXT_DIM, palette::BG));
    model_box_ = new QComboBox;
    for (const auto& entry : MODELS) {
        model_box_->addItem(entry.label);
    }
    model_box_->setMinimumContentsLength(22);
    model_box_->setFont(app_font("Segoe UI", 9));
    model_box_->setCurrentIndex(static_cast<int>(model_row(model_var_).value_or(0)));
    model_row_layout->addSpacing(6);
    model_row_layout->addWidget(model_box_);
    model_row_layout->addStretch();
    outer->addLayout(model_row_layout);

    // Window row.
    auto* window_row = new QHBoxLayout;
    window_row->setContentsMargins(14, 4, 14, 4);
    window_row->addWidget(label("Window:", "Segoe UI", 10, palette::TEXT_DIM, palette::BG));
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
    _refresh_windows();

    auto* hint = label("Select the poker window above, then click Calculate.", "Segoe UI", 9,
                       palette::TEXT_DIM, palette::BG);
    hint->setWordWrap(true);
    hint->setMaximumWidth(350);
    hint->setContentsMargins(14, 4, 14, 0);
    outer->addWidget(hint);

    profile_label_ = label("", "Segoe UI", 9, palette::TEXT_DIM, palette::BG);
    profile_label_->setContentsMargins(14, 2, 14, 0);
    outer->addWidget(profile_label_);
    _show_profile();

    status_label_ = label("", "Segoe UI", 10, palette::TEXT_DIM, palette::BG);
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

    connect(calc_btn_, &QPushButton::clicked, this, [this] { _on_calculate(); });
    connect(settings_btn_, &QPushButton::clicked, this, [this] { _open_settings(); });
    connect(donate_btn_, &QPushButton::clicked, this, [this] { _on_donate(); });
    connect(refresh, &QPushButton::clicked, this, [this] { _refresh_windows(); });
    connect(model_box_, QOverload<int>::of(&QComboBox::activated), this,
            [this](int row) { _on_model_change(row); });
    connect(follow_btn_, &QPushButton::toggled, this, [this](bool on) { _on_follow_toggle(on); });
    connect(window_box_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { _update_following(); });

    // The compact view has no buttons: its right-click menu leads back.
    auto* full_view = new QAction("Full view", this);
    connect(full_view, &QAction::triggered, this, [this] {
        try {
            update_app_settings([](AppSettings& record) { record["compact_view"] = false; });
        } catch (const std::exception& e) {
            hooks_.show_error(this, "Settings Error", e.what());
        }
        _apply_live_settings();
    });
    auto* open_settings = new QAction("Settings...", this);
    connect(open_settings, &QAction::triggered, this, [this] { _open_settings(); });
    addAction(full_view);
    addAction(open_settings);
}

void FeltwiseApp::_refresh_windows() {
    const std::string current = window_box_->count() > 0
                                    ? window_box_->currentText().toStdString()
                                    : std::string(ENTIRE_SCREEN);
    const WindowList list = refresh_window_list(system_.get());
    _window_handles = list.handles;
    window_box_->blockSignals(true);
    window_box_->clear();
    for (const auto& title : list.titles) {
        window_box_->addItem(q(title));
    }
    const std::string selected = repair_selection(list, current);
    // A title listed twice: either entry means the window the map holds for it.
    window_box_->setCurrentIndex(window_box_->findText(q(selected)));
    window_box_->blockSignals(false);
    _update_following(); // the title may mean another window now
}

void FeltwiseApp::_on_model_change(int row) {
    if (row < 0 || row >= static_cast<int>(MODELS.size())) {
        return;
    }
    model_var_ = MODELS[static_cast<std::size_t>(row)].id;
    const std::string id = model_var_;
    try {
        update_app_settings([&](AppSettings& record) { record["model"] = id; });
    } catch (const std::exception& e) {
        hooks_.show_error(this, "Settings Error", e.what());
    }
    _update_following();
}

void FeltwiseApp::_open_settings() {
    auto* window = new SettingsWindow(this);
    window->on_saved = [this] { _show_profile(); };
    connect(window, &QDialog::finished, this, [this] {
        _show_profile();
        _apply_live_settings();
        _update_following(); // the profile may have changed
    });
    window->show();
}

void FeltwiseApp::_show_profile() {
    // An unreadable file shows "?"; the run that needs the file reports it.
    const std::string text = [] {
        try {
            return profile_label(load_desktop_settings().profile);
        } catch (const std::exception&) {
            return std::string("?");
        }
    }();
    profile_label_->setText(q("Table profile: " + text));
}

void FeltwiseApp::_on_donate() {
    const auto text = hooks_.ask_text(this, "Donate", "Enter donation amount (USD):", "5");
    const DonationAmount amount = read_donation_amount(text);
    switch (amount.kind) {
    case DonationAmount::Nothing:
        return;
    case DonationAmount::NotANumber:
        hooks_.show_error(this, "Error", "Please enter a valid number.");
        return;
    case DonationAmount::BelowMinimum:
        hooks_.show_error(this, "Error", "Minimum donation is $1.");
        return;
    case DonationAmount::Amount:
        break;
    }
    try {
        const std::string key = load_desktop_settings().stripe_secret_key;
        const std::int64_t cents = donation_cents(amount.amount);
        const StripeClient client(key);
        const std::string page = client.create_checkout_session(
            cents, std::string(DONATION_SITE) + "/thanks", std::string(DONATION_SITE) + "/cancel");
        hooks_.open_url(page);
    } catch (const std::exception& e) {
        hooks_.show_error(this, "Donate Error", e.what());
    }
}

void FeltwiseApp::_on_calculate() {
    if (_running) {
        return;
    }
    _running = true;
    ++runs_started_;
    if (follower_) {
        follower_->calculation_started();
    }
    calc_btn_->setEnabled(false);
    calc_btn_->setStyleSheet(calc_style(palette::BORDER));
    _clear_results();
    _show_profile();
    status_label_->setText("Capturing screenshot...");

    RunInputs inputs;
    inputs.model = model_var_;
    inputs.variant = variant_box_->currentText().toStdString();
    inputs.window_title = window_box_->currentText().toStdString();
    const auto found = _window_handles.find(inputs.window_title);
    if (found != _window_handles.end()) {
        inputs.handle = found->second;
    }
    // The worker posts to the application object, which outlives this window; each posted call
    // checks on the GUI thread that the window still exists.
    QPointer<FeltwiseApp> self(this);
    QObject* target = qApp;
    const auto post = [target, self](std::function<void(FeltwiseApp&)> call) {
        QMetaObject::invokeMethod(
            target,
            [self, call = std::move(call)] {
                if (self) {
                    call(*self);
                }
            },
            Qt::QueuedConnection);
    };
    std::shared_ptr<WindowSystem> system = system_;
    std::thread([inputs, system, post] {
        auto timings = std::make_shared<RunTimings>();
        RunEvents events;
        events.status = [&](const std::string& text) {
            post([text](FeltwiseApp& app) { app.status_label_->setText(q(text)); });
        };
        events.success = [&](const ordered_json& record) {
            post([record](FeltwiseApp& app) { app._show_success(record); });
        };
        events.error = [&](const std::string& code, const std::string& message) {
            post([code, message](FeltwiseApp& app) { app._show_error(code, message); });
        };
        events.finish = [&] {
            post([timings](FeltwiseApp& app) {
                app.last_timings_ = *timings;
                app._finish();
            });
        };
        run_calculation(inputs, system.get(), qt_grab_screen, events, timings.get());
    }).detach();
}

void FeltwiseApp::_finish() {
    _running = false;
    calc_btn_->setEnabled(true);
    calc_btn_->setStyleSheet(calc_style(palette::GREEN));
    _show_idle_status();
    if (follower_) {
        follower_->calculation_finished();
    }
}

void FeltwiseApp::_show_idle_status() {
    // With no run under way the status line says what follow mode and the hotkey are doing;
    // empty when there is nothing to say.
    std::string text = follow_note_;
    if (!hotkey_problem_.empty()) {
        text += (text.empty() ? "" : "\n") + hotkey_problem_;
    }
    status_label_->setText(q(text));
}

void FeltwiseApp::_on_follow_toggle(bool on) {
    try {
        update_app_settings([on](AppSettings& record) { record["follow"] = on; });
    } catch (const std::exception& e) {
        hooks_.show_error(this, "Settings Error", e.what());
    }
    _update_following();
}

void FeltwiseApp::_update_following() {
    if (follow_btn_ == nullptr || status_label_ == nullptr) {
        return; // still being built
    }
    const std::string title = window_box_->currentText().toStdString();
    const auto found = _window_handles.find(title);
    std::optional<std::string> blocker;
    std::shared_ptr<const readers::ClientProfile> profile;
    if (follow_btn_->isChecked()) {
        blocker = follow_blocker(model_var_, found != _window_handles.end());
        if (!blocker && !system_) {
            blocker = "Follow mode needs the window system's capture (X11 or Windows).";
        }
        if (!blocker) {
            try {
                profile = readers::resolve_profile(load_desktop_settings().profile);
            } catch (const std::exception& e) {
                blocker = std::string("Follow mode cannot start: ") + e.what();
            }
        }
    }
    if (!follow_btn_->isChecked() || blocker) {
        follower_.reset();
        follow_window_ = 0;
        follow_profile_ = nullptr;
        follow_note_ = blocker.value_or("");
    } else if (!follower_ || follow_window_ != found->second ||
               follow_profile_ != profile.get()) {
        follower_.reset();
        follow_window_ = found->second;
        follow_profile_ = profile.get();
        follow_note_ = "Following " + title;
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
                if (!app._running) {
                    app._on_calculate();
                }
            });
        };
        events.pause = [post](TableState state) {
            post([state](FeltwiseApp& app) {
                if (!app._running) {
                    app._show_pause(state);
                }
            });
        };
        events.window_back = [post](WindowHandle) {
            post([](FeltwiseApp& app) { app._refresh_windows(); });
        };
        follower_ = std::make_unique<Follower>(system_, follow_window_, title, profile,
                                               std::move(events));
    }
    if (!_running) {
        _show_idle_status();
    }
}

void FeltwiseApp::_show_pause(TableState state) {
    _clear_results();
    auto* panel = new QFrame;
    panel->setObjectName("pause_panel");
    panel->setStyleSheet(QString("#pause_panel { background: %1; border: 1px solid %2; }")
                             .arg(palette::BG2, palette::YELLOW));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(4);
    auto* title = label("FOLLOWING PAUSED", "Segoe UI", 11, palette::YELLOW, palette::BG2, true);
    auto* text = label(q(pause_message(state)), "Segoe UI", 10, palette::TEXT, palette::BG2);
    text->setObjectName("pause_text");
    text->setWordWrap(true);
    text->setMaximumWidth(compact_ ? COMPACT_WIDTH - 40 : 320);
    column->addWidget(title);
    column->addWidget(text);
    results_layout_->addWidget(panel);
}

void FeltwiseApp::_set_chrome_visible(bool visible) {
    // Everything but the status line and the results area.
    QLayout* outer = layout();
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

void FeltwiseApp::_apply_live_settings() {
    LiveSettings live;
    try {
        live = load_desktop_settings().live;
    } catch (const std::exception&) {
        live.hotkey = hotkey_text_; // an unreadable file changes nothing here
        live.always_on_top = (windowFlags() & Qt::WindowStaysOnTopHint) != 0;
        live.compact_view = compact_;
    }

    if (!hotkey_ || live.hotkey != hotkey_text_) {
        hotkey_.reset();
        hotkey_problem_.clear();
        hotkey_text_ = live.hotkey;
        if (!live.hotkey.empty()) {
            QPointer<FeltwiseApp> self(this);
            try {
                hotkey_ = register_global_hotkey(parse_key_chord(live.hotkey), [self] {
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
                hotkey_problem_ = std::string("Hotkey: ") + e.what();
            }
        }
    }

    const bool was_visible = isVisible();
    if (live.always_on_top != ((windowFlags() & Qt::WindowStaysOnTopHint) != 0)) {
        setWindowFlag(Qt::WindowStaysOnTopHint, live.always_on_top);
        if (was_visible) {
            show(); // changing a window's flags hides it
        }
    }
    if (live.compact_view != compact_) {
        compact_ = live.compact_view;
        _set_chrome_visible(!compact_);
        setContextMenuPolicy(compact_ ? Qt::ActionsContextMenu : Qt::DefaultContextMenu);
        if (compact_) {
            setFixedSize(COMPACT_WIDTH, COMPACT_HEIGHT);
        } else {
            setFixedSize(380, 520);
        }
        _clear_results(); // the next panel comes in the new form
    }
    if (!_running) {
        _show_idle_status();
    }
}

void FeltwiseApp::_clear_results() {
    while (QLayoutItem* item = results_layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->deleteLater();
            w->hide();
        }
        delete item;
    }
}

void FeltwiseApp::_show_success(const ordered_json& record) {
    _clear_results();
    const ordered_json result =
        record.contains("result") && record["result"].is_array() && !record["result"].empty()
            ? record["result"][0]
            : ordered_json::object();
    const ordered_json input = record.value("input", ordered_json::object());
    const double equity = real_of(result, "equity_pct");
    const double win = real_of(result, "win_pct");
    const double loss = real_of(result, "loss_pct");
    const double tie = real_of(result, "tie_pct");

    if (compact_) {
        // Only the equity, the street and the players.
        auto* panel = new QFrame;
        panel->setObjectName("equity_panel");
        panel->setStyleSheet(QString("#equity_panel { background: %1; }").arg(palette::BG2));
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(8, 6, 8, 6);
        column->setSpacing(2);
        auto* big = label(q(percent(equity)), "Segoe UI", 24, equity_colour(equity), palette::BG2,
                          true);
        big->setObjectName("equity_value");
        big->setAlignment(Qt::AlignCenter);
        column->addWidget(big);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addStretch();
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"Street",
                                                  text_of(input.value("street", ordered_json(nullptr)))},
              {"Players", text_of(input.value("players", ordered_json(nullptr)))}}) {
            auto* item = new QLabel(QString("<span style='color:%1'>%2: </span>"
                                            "<span style='color:%3'>%4</span>")
                                        .arg(palette::TEXT_DIM, q(name), palette::TEXT,
                                             q(value).toHtmlEscaped()));
            item->setObjectName(QString("item_") + q(name));
            item->setProperty("value", q(value));
            item->setFont(app_font("Segoe UI", 9));
            item->setStyleSheet(QString("background: %1;").arg(palette::BG2));
            row->addWidget(item);
        }
        row->addStretch();
        column->addLayout(row);
        results_layout_->addWidget(panel);
        return;
    }

    auto* panel = new QFrame;
    panel->setObjectName("equity_panel");
    panel->setStyleSheet(QString("#equity_panel { background: %1; }").arg(palette::BG2));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);
    auto* caption = label("EQUITY", "Segoe UI", 9, palette::TEXT_DIM, palette::BG2);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    auto* big = label(q(percent(equity)), "Segoe UI", 26, equity_colour(equity), palette::BG2, true);
    big->setObjectName("equity_value");
    big->setAlignment(Qt::AlignCenter);
    column->addWidget(big);
    {
        // The precision of the figure: "± 0.35" points, or "exact".
        const auto method = result.find("method");
        const auto error = result.find("std_error_pct");
        const std::string text = precision_text(
            method != result.end() && method->is_string() ? std::optional(method->get<std::string>())
                                                          : std::nullopt,
            error != result.end() && error->is_number() ? std::optional(error->get<double>())
                                                        : std::nullopt);
        if (!text.empty()) {
            auto* precision = label(q(text), "Segoe UI", 9, palette::TEXT_DIM, palette::BG2);
            precision->setObjectName("equity_precision");
            precision->setAlignment(Qt::AlignCenter);
            column->addWidget(precision);
        }
    }

    auto* boxes = new QHBoxLayout;
    boxes->setContentsMargins(0, 10, 0, 8);
    boxes->setSpacing(6);
    for (const auto& [name, value] : {std::pair{"WIN", win}, {"LOSS", loss}, {"TIE", tie}}) {
        auto* box = new QFrame;
        box->setStyleSheet(QString("background: %1;").arg(palette::BG));
        auto* box_column = new QVBoxLayout(box);
        box_column->setContentsMargins(8, 6, 8, 6);
        box_column->setSpacing(0);
        auto* cap = label(name, "Segoe UI", 8, palette::TEXT_DIM, palette::BG);
        cap->setAlignment(Qt::AlignCenter);
        auto* val = label(q(percent(value)), "Segoe UI", 14, palette::TEXT, palette::BG, true);
        val->setAlignment(Qt::AlignCenter);
        val->setObjectName(QString("stat_") + name);
        box_column->addWidget(cap);
        box_column->addWidget(val);
        boxes->addWidget(box, 1);
    }
    column->addLayout(boxes);

    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QString("background: %1;").arg(palette::BORDER));
    column->addSpacing(8);
    column->addWidget(line);
    column->addSpacing(8);

    const std::string board = joined(input.value("board", ordered_json::array()));
    const std::int64_t elapsed = record.value("elapsed_ms", std::int64_t{0});
    const std::vector<std::pair<std::string, std::string>> items = {
        {"Hero", joined(input.value("hero", ordered_json::array()))},
        {"Board", board.empty() ? "-" : board},
        {"Street", text_of(input.value("street", ordered_json(nullptr)))},
        {"Players", pipeline::players_text(input)},
        {"Time", format_elapsed(elapsed)},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* item = new QLabel(QString("<span style='color:%1'>%2: </span>"
                                        "<span style='color:%3'>%4</span>")
                                    .arg(palette::TEXT_DIM, q(items[i].first), palette::TEXT,
                                         q(items[i].second).toHtmlEscaped()));
        item->setObjectName(QString("item_") + q(items[i].first));
        item->setProperty("value", q(items[i].second));
        item->setFont(app_font("Segoe UI", 9));
        item->setStyleSheet(QString("background: %1;").arg(palette::BG2));
        grid->addWidget(item, static_cast<int>(i / 2), static_cast<int>(i % 2), Qt::AlignLeft);
    }
    column->addLayout(grid);
    results_layout_->addWidget(panel);
}

void FeltwiseApp::_show_error(const std::string& code, const std::string& description) {
    _clear_results();
    auto* panel = new QFrame;
    panel->setObjectName("error_panel");
    panel->setStyleSheet(
        QString("#error_panel { background: #3d1f1f; border: 1px solid %1; }").arg(palette::RED));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(4);
    auto* code_label = label(q(code), "Segoe UI", 12, "#e74c3c", "#3d1f1f", true);
    code_label->setObjectName("error_code");
    auto* text = label(q(description), "Segoe UI", 10, "#e0a0a0", "#3d1f1f");
    text->setObjectName("error_description");
    text->setWordWrap(true);
    text->setMaximumWidth(compact_ ? COMPACT_WIDTH - 40 : 320);
    column->addWidget(code_label);
    column->addWidget(text);
    results_layout_->addWidget(panel);
}

} // namespace feltwise::desktop
