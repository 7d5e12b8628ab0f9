// Live play on a private Xvfb server (the xcb platform): follow mode beside a stand-in table
// window that the test repaints (the table renderer's paintings: flop, turn, a new hand), the
// global hotkey pressed through the X server (XTest, by xdotool), always on top and the compact
// view. Real window list, capture, local reader and simulation.
#include "Image2-Json/ocr_engine.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/gui/control_channel.hpp"
#include "desktop/gui/feltwise_app.hpp"
#include "desktop/gui/settings_window.hpp"
#include "desktop/gui/style.hpp"
#include "desktop/hotkey.hpp"
#include "tests/support/gui_session.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/table_painter.hpp"
#include "tools/table_scene.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace feltwise::desktop;
namespace fs = std::filesystem;

namespace {

constexpr const char* TABLE_TITLE = "Stand-in Poker Table";

// A table as the stand-in client paints it.
QPixmap table_picture(const std::string& hero, const std::string& board, int players,
                      std::uint64_t seed) {
    feltwise::tools::SceneOptions options;
    options.hero = hero;
    options.board = board;
    options.players = players;
    options.seed = seed;
    return QPixmap::fromImage(feltwise::tools::paint_table(feltwise::tools::build_scene(options)));
}

struct Reading {
    std::string hero, board, street, players;
};

const Reading FLOP = {"Ah Kd", "Qs Jh 7c", "flop", "6"};
const Reading TURN = {"Ah Kd", "Qs Jh 7c 2d", "turn", "6"};
const Reading NEXT_HAND = {"9c 9s", "-", "preflop", "4"};

QPixmap picture_of(const Reading& r) {
    return table_picture(r.hero, r.board == "-" ? "" : r.board, std::stoi(r.players),
                         r.hero == "9c 9s" ? 7 : 3);
}

// The stand-in client's window.
std::unique_ptr<QLabel> open_table(const Reading& reading) {
    auto table = std::make_unique<QLabel>();
    table->setWindowTitle(TABLE_TITLE);
    table->setPixmap(picture_of(reading));
    table->setFixedSize(1280, 720);
    table->move(0, 0);
    table->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    QTest::qWait(100);
    return table;
}

void write_settings(const std::string& text) {
    fs::remove(settings_file());
    std::ofstream(settings_file()) << text;
}

QString item(FeltwiseApp& app, const char* name) {
    auto* label = app.results_frame()->findChild<QLabel*>(QString("item_") + name);
    return label != nullptr ? label->property("value").toString() : QString();
}

QString pause_text(FeltwiseApp& app) {
    auto* label = app.results_frame()->findChild<QLabel*>("pause_text");
    return label != nullptr && label->isVisibleTo(app.results_frame()) ? label->text() : QString();
}

bool shows(FeltwiseApp& app, const Reading& r) {
    return !app.running() && item(app, "Hero").toStdString() == r.hero &&
           item(app, "Board").toStdString() == r.board &&
           item(app, "Street").toStdString() == r.street &&
           item(app, "Players").toStdString() == r.players;
}

std::string panel_text(FeltwiseApp& app) {
    auto* error = app.results_frame()->findChild<QLabel*>("error_description");
    if (error != nullptr) {
        return "error: " + error->text().toStdString();
    }
    return "hero " + item(app, "Hero").toStdString() + ", board " +
           item(app, "Board").toStdString() + ", street " + item(app, "Street").toStdString() +
           ", players " + item(app, "Players").toStdString() + "; pause '" +
           pause_text(app).toStdString() + "'";
}

// Runs the event loop until `done` holds, for at most `ms` milliseconds.
template <typename Done> bool wait_for(Done done, int ms = 60000) {
    for (int waited = 0; waited < ms && !done(); waited += 10) {
        QTest::qWait(10);
    }
    return done();
}

// The main window beside the table, following (or not) the table window.
std::unique_ptr<FeltwiseApp> open_app() {
    auto app = std::make_unique<FeltwiseApp>();
    app->move(1400, 0);
    app->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    app->refresh_windows();
    const int row = app->window_selector()->findText(TABLE_TITLE);
    EXPECT_GT(row, 0);
    app->window_selector()->setCurrentIndex(row);
    return app;
}

// Lets the follower take `samples` more samples and returns the runs started meanwhile.
int runs_during_samples(FeltwiseApp& app, long samples) {
    const int before = app.runs_started();
    const long start = app.follower()->counts().samples;
    EXPECT_TRUE(wait_for([&] { return app.follower()->counts().samples >= start + samples; }));
    return app.runs_started() - before;
}

// Key events through the X server's XTest extension.
bool run_xdotool(const std::vector<std::string>& args) {
    const auto run = feltwise::testing::run_process(
        "/usr/bin/xdotool", args, std::nullopt, std::chrono::seconds(20),
        {"DISPLAY=" + qEnvironmentVariable("DISPLAY").toStdString()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0;
}

const std::string FOLLOWING = R"({"model": "local", "follow": true, "iterations": 2000})";

} // namespace

TEST(FollowMode, PanelShowsEachNewReadingWithoutAPress) {
    write_settings(FOLLOWING);
    auto table = open_table(FLOP);
    auto app = open_app();
    ASSERT_TRUE(app->follow_toggle()->isChecked());
    ASSERT_NE(app->follower(), nullptr);
    EXPECT_EQ(app->status_label()->text().toStdString(), std::string("Following ") + TABLE_TITLE);
    ASSERT_TRUE(wait_for([&] { return shows(*app, FLOP); })) << panel_text(*app);
    const int first = app->runs_started();
    EXPECT_EQ(first, 1);

    // The picture stays the same: sampled again and again, never calculated again.
    EXPECT_EQ(runs_during_samples(*app, 20), 0);

    for (const Reading& next : {TURN, NEXT_HAND}) {
        const int before = app->runs_started();
        table->setPixmap(picture_of(next));
        ASSERT_TRUE(wait_for([&] { return shows(*app, next); })) << panel_text(*app);
        EXPECT_EQ(app->runs_started(), before + 1) << next.street;
        EXPECT_EQ(runs_during_samples(*app, 10), 0) << next.street;
    }
    EXPECT_EQ(app->follower()->counts().calculations_asked, app->runs_started());

    // Switched off: saved, and the table changes unfollowed.
    app->follow_toggle()->click();
    EXPECT_EQ(app->follower(), nullptr);
    EXPECT_FALSE(load_app_settings()["follow"].get<bool>());
    const int runs = app->runs_started();
    table->setPixmap(picture_of(FLOP));
    QTest::qWait(600);
    EXPECT_EQ(app->runs_started(), runs);
}

TEST(FollowMode, PausesWhileTheWindowIsCoveredOrClosedAndGoesOnWhenItIsBack) {
    write_settings(FOLLOWING);
    auto table = open_table(FLOP);
    auto app = open_app();
    ASSERT_TRUE(wait_for([&] { return shows(*app, FLOP); })) << panel_text(*app);
    int runs = app->runs_started();

    // Another window over the hero's cards.
    QWidget cover;
    cover.setWindowTitle("Chat");
    cover.setStyleSheet("background: #808000;");
    cover.setGeometry(500, 450, 300, 200);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    ASSERT_TRUE(wait_for([&] { return !pause_text(*app).isEmpty(); })) << panel_text(*app);
    EXPECT_EQ(pause_text(*app).toStdString(), pause_message(TableState::covered));
    EXPECT_EQ(app->runs_started(), runs);
    cover.hide();
    ASSERT_TRUE(wait_for([&] { return shows(*app, FLOP); })) << panel_text(*app);
    EXPECT_EQ(app->runs_started(), ++runs);

    // Hidden, then shown on the turn.
    table->hide();
    ASSERT_TRUE(wait_for([&] {
        return pause_text(*app).toStdString() == pause_message(TableState::hidden);
    })) << panel_text(*app);
    table->setPixmap(picture_of(TURN));
    table->show();
    ASSERT_TRUE(wait_for([&] { return shows(*app, TURN); })) << panel_text(*app);
    EXPECT_EQ(app->runs_started(), ++runs);

    // Closed; the client opens its table again as a new window with the same title.
    const WindowHandle old_window = app->window_handles().at(TABLE_TITLE);
    table.reset();
    ASSERT_TRUE(wait_for([&] {
        return pause_text(*app).toStdString() == pause_message(TableState::gone);
    })) << panel_text(*app);
    EXPECT_EQ(app->runs_started(), runs);
    table = open_table(NEXT_HAND);
    ASSERT_TRUE(wait_for([&] { return shows(*app, NEXT_HAND); })) << panel_text(*app);
    EXPECT_NE(app->window_handles().at(TABLE_TITLE), old_window);
    EXPECT_EQ(app->window_selector()->currentText(), QString(TABLE_TITLE));
    EXPECT_EQ(app->runs_started(), ++runs);
}

TEST(FollowMode, OnlyWithTheLocalReaderAndAWindowTheToggleSaysWhy) {
    write_settings(R"({"model": "gpt-4o", "follow": true})");
    auto table = open_table(FLOP);
    auto app = open_app();
    EXPECT_TRUE(app->follow_toggle()->isChecked());
    EXPECT_EQ(app->follower(), nullptr);
    EXPECT_TRUE(app->status_label()->text().contains("Local CV only"))
        << app->status_label()->text().toStdString();
    QTest::qWait(500);
    EXPECT_EQ(app->runs_started(), 0); // no paid reading was started

    app->model_selector()->setCurrentIndex(0);
    app->on_model_change(0);
    EXPECT_NE(app->follower(), nullptr);
    ASSERT_TRUE(wait_for([&] { return shows(*app, FLOP); })) << panel_text(*app);

    app->window_selector()->setCurrentIndex(0); // the entire screen is no window to follow
    EXPECT_EQ(app->follower(), nullptr);
    EXPECT_TRUE(app->status_label()->text().contains("choose the poker window"));

    // Off by the toggle: saved, and nothing to say.
    app->follow_toggle()->click();
    EXPECT_FALSE(load_app_settings()["follow"].get<bool>());
    EXPECT_EQ(app->status_label()->text(), QString());
}

TEST(FollowMode, CompactViewAndAlwaysOnTopFromTheSettingsWindow) {
    write_settings(R"({"model": "local", "follow": true, "iterations": 2000,
                       "compact_view": true, "always_on_top": true})");
    auto table = open_table(FLOP);
    auto app = open_app();
    EXPECT_TRUE(app->compact_view());
    EXPECT_EQ(app->size(), QSize(240, 150));
    EXPECT_TRUE(app->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(app->calc_btn()->isVisibleTo(app.get()));
    EXPECT_FALSE(app->window_selector()->isVisibleTo(app.get()));
    ASSERT_TRUE(wait_for([&] {
        return !app->running() && item(*app, "Street") == "flop" && item(*app, "Players") == "6";
    })) << panel_text(*app);
    // Only the equity, the street and the players.
    auto* equity = app->results_frame()->findChild<QLabel*>("equity_value");
    ASSERT_NE(equity, nullptr);
    EXPECT_TRUE(equity->text().endsWith("%"));
    EXPECT_EQ(app->results_frame()->findChild<QLabel*>("item_Hero"), nullptr);
    EXPECT_EQ(app->results_frame()->findChild<QLabel*>("item_Board"), nullptr);
    // The X server is asked to keep the window above the others.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply->atom;
        std::free(reply);
        return a;
    };
    auto* state =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, static_cast<xcb_window_t>(app->winId()),
                                                atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32),
                               nullptr);
    ASSERT_NE(state, nullptr);
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state));
    const int count = xcb_get_property_value_length(state) / 4;
    EXPECT_TRUE(std::find(atoms, atoms + count, atom("_NET_WM_STATE_ABOVE")) != atoms + count);
    std::free(state);
    xcb_disconnect(c);

    // Back to the full view and a plain window from the settings window.
    app->open_settings();
    auto* window = app->findChild<SettingsWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->compact_box()->isChecked());
    EXPECT_TRUE(window->on_top_box()->isChecked());
    window->compact_box()->setChecked(false);
    window->on_top_box()->setChecked(false);
    window->save();
    const AppSettings saved = load_app_settings();
    EXPECT_FALSE(saved["compact_view"].get<bool>());
    EXPECT_FALSE(saved["always_on_top"].get<bool>());
    EXPECT_TRUE(saved["follow"].get<bool>());
    window->close();
    ASSERT_TRUE(wait_for([&] { return !app->compact_view(); }));
    EXPECT_EQ(app->size(), QSize(380, 520));
    EXPECT_FALSE(app->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(app->calc_btn()->isVisibleTo(app.get()));
    // Every row still fits the settings window's fixed size.
    SettingsWindow again(app.get());
    EXPECT_LE(again.layout()->minimumSize().height(), 440);
}

// The control channel's follow commands, as the PokerTH end-to-end script uses them: "panel"
// answers with what follow mode shows once it has looked at the table as it is now.
TEST(FollowMode, ControlChannelAnswersWithTheFollowedPanel) {
    write_settings(R"({"model": "local", "iterations": 2000})");
    auto table = open_table(FLOP);
    auto app = open_app();
    std::ostringstream answers;
    ControlChannel control(*app, answers);
    const auto answer_to = [&](const std::string& line) {
        const std::size_t before = answers.str().size();
        control.handle(line);
        wait_for([&] { return answers.str().size() > before; }, 120000);
        const std::string reply = answers.str().substr(before);
        return reply.empty() ? feltwise::ordered_json{{"error", "no answer"}}
                             : feltwise::ordered_json::parse(reply);
    };
    EXPECT_EQ(answer_to("panel")["error"], "not following");
    EXPECT_EQ(answer_to("follow maybe")["error"], "follow takes on or off");
    EXPECT_EQ(answer_to("follow on").dump(), R"({"follow":true})");
    for (const Reading& r : {FLOP, TURN, NEXT_HAND}) {
        table->setPixmap(picture_of(r));
        const auto panel = answer_to("panel");
        EXPECT_EQ(panel.value("hero", ""), r.hero) << panel.dump();
        EXPECT_EQ(panel.value("board", ""), r.board) << panel.dump();
        EXPECT_EQ(panel.value("street", ""), r.street) << panel.dump();
        EXPECT_EQ(panel.value("players", ""), r.players) << panel.dump();
        EXPECT_EQ(panel.value("window", ""), TABLE_TITLE);
    }
    EXPECT_EQ(answer_to("panel")["calculations"], 3); // asked again, nothing new to read
    QWidget cover;
    cover.setGeometry(500, 450, 300, 200);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    EXPECT_EQ(answer_to("panel")["paused"], pause_message(TableState::covered));
    EXPECT_EQ(answer_to("follow off").dump(), R"({"follow":false})");
    app->window_selector()->setCurrentIndex(0);
    const auto refused = answer_to("follow on");
    EXPECT_TRUE(refused.value("note", "").find("choose the poker window") != std::string::npos)
        << refused.dump();
}

TEST(Hotkey, AKeyPressSentThroughTheServerPressesCalculate) {
    write_settings(R"({"model": "local", "iterations": 2000})");
    auto table = open_table(FLOP);
    auto app = open_app();
    ASSERT_TRUE(app->hotkey_held()) << app->hotkey_problem();
    EXPECT_EQ(app->follower(), nullptr);
    QTest::qWait(300);
    EXPECT_EQ(app->runs_started(), 0);
    // With the table's window in front, as a player has it.
    table->activateWindow();
    ASSERT_TRUE(run_xdotool({"key", "ctrl+alt+e"}));
    ASSERT_TRUE(wait_for([&] { return app->runs_started() == 1 && shows(*app, FLOP); }))
        << panel_text(*app);
    // Num Lock and Caps Lock on: the key still works.
    for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
        ASSERT_TRUE(run_xdotool({"key", lock}));
        const int before = app->runs_started();
        ASSERT_TRUE(run_xdotool({"key", "ctrl+alt+e"}));
        ASSERT_TRUE(wait_for([&] { return app->runs_started() == before + 1 && !app->running(); }))
            << lock;
    }
    ASSERT_TRUE(run_xdotool({"key", "Num_Lock"}));
    ASSERT_TRUE(run_xdotool({"key", "Caps_Lock"}));

    // Another key from the settings window: taken once it closes, the old one let go.
    app->open_settings();
    auto* window = app->findChild<SettingsWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->hotkey_entry()->keySequence().toString().toStdString(), "Ctrl+Alt+E");
    window->hotkey_entry()->setKeySequence(QKeySequence("Ctrl+Shift+F7"));
    window->save();
    EXPECT_EQ(load_app_settings()["hotkey"].get<std::string>(), "Ctrl+Shift+F7");
    window->close();
    ASSERT_TRUE(wait_for([&] { return app->hotkey_held(); }));
    const int before = app->runs_started();
    ASSERT_TRUE(run_xdotool({"key", "ctrl+shift+F7"}));
    ASSERT_TRUE(wait_for([&] { return app->runs_started() == before + 1 && !app->running(); }));
    // The old key is free again: another client can take it.
    EXPECT_NO_THROW(register_global_hotkey(parse_key_chord("Ctrl+Alt+E"), [] {}));
}

TEST(Hotkey, AKeyHeldByAnotherProgramIsSaidPlainly) {
    write_settings(R"({"model": "local"})");
    // Another client of the server holds Ctrl+Alt+E.
    const auto other = register_global_hotkey(parse_key_chord("Ctrl+Alt+E"), [] {});
    FeltwiseApp app;
    app.show();
    EXPECT_FALSE(app.hotkey_held());
    const std::string expected =
        "Hotkey: Ctrl+Alt+E is taken by another program. Choose another hotkey in the settings.";
    EXPECT_EQ(app.hotkey_problem(), expected);
    EXPECT_EQ(app.status_label()->text().toStdString(), expected);
    // The refusal took nothing from the other program: the key is still held.
    try {
        (void)register_global_hotkey(parse_key_chord("Ctrl+Alt+E"), [] {});
        ADD_FAILURE() << "the key was free";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), hotkey_taken_message(parse_key_chord("Ctrl+Alt+E")));
    }
}

int main(int argc, char** argv) {
    feltwise::readers::prepare_ocr_process(); // changes the environment: before any thread
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS(); // the test list needs no server
    }
    const feltwise::testing::GuiSession session(50, 59, 1920, 1200);
    QApplication app(argc, argv);
    install_font_substitutes();
    configure_dark_combobox_style();
    feltwise::tools::ensure_painter();
    return RUN_ALL_TESTS();
}
