// The desktop application's windows driven with QTest on a private Xvfb server (the xcb
// platform), with the real window list, capture, local reader and simulation, and a fake
// payment server on loopback.
#include "Image2-Json/ocr_engine.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/calculation.hpp"
#include "desktop/gui/control_channel.hpp"
#include "desktop/gui/feltwise_app.hpp"
#include "desktop/gui/settings_window.hpp"
#include "desktop/gui/style.hpp"
#include "desktop/secret_store.hpp"
#include "tests/support/fake_payment_server.hpp"
#include "tests/support/fake_vendor_server.hpp"
#include "tests/support/gui_session.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace feltwise::desktop;
using feltwise::ordered_json;
namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The value shown by a result item ("Hero", "Board", ...) of the equity panel.
QString item_value(FeltwiseApp& app, const char* name) {
    auto* item = app.results_frame()->findChild<QLabel*>(QString("item_") + name);
    return item != nullptr ? item->property("value").toString() : QString("<none>");
}

QString error_text(FeltwiseApp& app) {
    auto* text = app.results_frame()->findChild<QLabel*>("error_description");
    return text != nullptr ? text->text() : QString();
}

// The stand-in poker client: a plain Qt window at the top left showing a rendered table.
void show_stand_in_table(QLabel& table) {
    table.setWindowTitle("Stand-in Poker Table");
    table.setPixmap(QPixmap(FELTWISE_SOURCE_DIR "/samples/table_flop.png"));
    table.setFixedSize(1280, 720);
    table.move(0, 0);
    table.show();
}

} // namespace

class FeltwiseGuiTest : public QObject {
    Q_OBJECT

  public:
    explicit FeltwiseGuiTest(std::string dir) : dir_(std::move(dir)) {}

  private:
    std::string dir_;
    fs::path settings() const { return fs::path(dir_) / "settings.json"; }
    void reset_settings(const std::string& text = "") const {
        fs::remove(settings());
        if (!text.empty()) {
            std::ofstream(settings()) << text;
        }
    }

    // Hooks that answer dialogs from a script and record what was shown and opened.
    struct Script {
        std::deque<std::optional<std::string>> answers;
        std::vector<std::pair<std::string, std::string>> errors;
        std::vector<std::string> opened;
    };
    static AppHooks scripted(Script& script) {
        AppHooks hooks = default_hooks();
        hooks.ask_text = [&script](QWidget*, const std::string& title, const std::string& prompt,
                                   const std::string& initial) -> std::optional<std::string> {
            check_dialog(title, prompt, initial);
            auto answer = script.answers.front();
            script.answers.pop_front();
            return answer;
        };
        hooks.show_error = [&script](QWidget*, const std::string& title, const std::string& text) {
            script.errors.emplace_back(title, text);
        };
        hooks.open_url = [&script](const std::string& url) { script.opened.push_back(url); };
        return hooks;
    }
    static void check_dialog(const std::string& title, const std::string& prompt,
                             const std::string& initial) {
        if (title != "Donate" || prompt != "Enter donation amount (USD):" || initial != "5") {
            qFatal("unexpected dialog %s / %s / %s", title.c_str(), prompt.c_str(),
                   initial.c_str());
        }
    }

    static void wait_idle(FeltwiseApp& app) { QTRY_VERIFY_WITH_TIMEOUT(!app.running(), 120000); }

  private slots:
    void calculateReadsTheStandInClientWindow() {
        reset_settings();
        QLabel table;
        show_stand_in_table(table);
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QTest::qWait(200);

        FeltwiseApp app;
        app.move(1400, 0);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QVERIFY(app.window_selector()->findText("Feltwise") < 0);
        app.refresh_windows();
        const int row = app.window_selector()->findText("Stand-in Poker Table");
        QVERIFY(row > 0);
        app.window_selector()->setCurrentIndex(row);
        app.model_selector()->setCurrentIndex(0);
        app.on_model_change(0);
        QCOMPARE(app.model(), std::string("local"));
        QVERIFY(read_text(settings()).find("\"model\": \"local\"") != std::string::npos);

        QTest::mouseClick(app.calc_btn(), Qt::LeftButton);
        QTest::mouseClick(app.calc_btn(), Qt::LeftButton); // a second press starts nothing
        app.on_calculate();
        QCOMPARE(app.runs_started(), 1);
        QVERIFY(!app.calc_btn()->isEnabled());
        wait_idle(app);
        QCOMPARE(error_text(app), QString());
        QCOMPARE(item_value(app, "Hero"), QString("Ah Kd"));
        QCOMPARE(item_value(app, "Board"), QString("Qs Jh 7c"));
        QCOMPARE(item_value(app, "Street"), QString("flop"));
        QCOMPARE(item_value(app, "Players"), QString("6"));
        QVERIFY(item_value(app, "Time").endsWith("ms") || item_value(app, "Time").endsWith("s"));
        // The precision line under the equity.
        auto* precision = app.results_frame()->findChild<QLabel*>("equity_precision");
        QVERIFY(precision != nullptr);
        QVERIFY2(precision->text().startsWith(QString::fromUtf8("\u00b1 ")) ||
                     precision->text() == "exact",
                 qPrintable(precision->text()));
        QCOMPARE(precision->text().toStdString(), app.panel().result.precision);
        QVERIFY(app.calc_btn()->isEnabled());
        QCOMPARE(app.status_label()->text(), QString());
        QVERIFY(!app.last_timings().png_path.empty());
        QVERIFY(!fs::exists(app.last_timings().png_path));
        // A listed window is read as the window, told by the reading's options, never by the
        // environment.
        QVERIFY(app.last_timings().skip_crop);
        QVERIFY(!qEnvironmentVariableIsSet("LOCAL_CV_SKIP_CROP"));
        QVERIFY(!qEnvironmentVariableIsSet("LOCAL_CV_DEBUG"));
        // The run saved the variant.
        QVERIFY(read_text(settings()).find("\"variant\": \"texas_holdem\"") != std::string::npos);
    }

    void failingRunShowsTheErrorPanelWithTheDebugNoteForLocalOnly() {
        reset_settings(R"({"model": "local"})");
        FeltwiseApp app;
        app.move(1400, 0);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        app.window_selector()->setCurrentIndex(0); // the black screen holds no table
        app.on_calculate();
        wait_idle(app);
        const QString local = error_text(app);
        // Debug mode is off: no images, so no folder is named.
        QVERIFY2(local.startsWith("Could not detect") && !local.contains("Debug images"),
                 qPrintable(local));
        QVERIFY(!fs::exists(app.last_timings().png_path));
        QVERIFY(!app.last_timings().skip_crop);
        // With debug mode on, the note names the folder the images were written to.
        reset_settings(R"({"model": "local", "debug": true})");
        app.on_calculate();
        wait_idle(app);
        const std::string folder = app.last_timings().debug_folder;
        QVERIFY(!folder.empty());
        QVERIFY2(error_text(app).endsWith(
                     QString::fromStdString("\n\nDebug images saved to: " + folder)),
                 qPrintable(error_text(app)));
        QVERIFY(fs::exists(fs::path(folder) / "1_cropped_table.png"));
        fs::remove_all(folder);

        app.model_selector()->setCurrentIndex(9);
        app.on_model_change(9); // GPT-4o without a key
        qunsetenv("OPENAI_API_KEY");
        app.on_calculate();
        wait_idle(app);
        const QString vendor = error_text(app);
        QVERIFY2(vendor.contains("OPENAI_API_KEY"), qPrintable(vendor));
        // The first run of a fresh install says where to go on.
        QVERIFY2(vendor.contains("Enter your key in the settings") &&
                     vendor.contains("choose \"Local CV (free, offline)\" under Model"),
                 qPrintable(vendor));
        QVERIFY(!vendor.contains("Debug images"));
        QVERIFY(!fs::exists(app.last_timings().png_path));
    }

    void windowClosedSinceTheListIsNamedAsGone() {
        reset_settings(R"({"model": "local"})");
        auto table = std::make_unique<QLabel>("a table that closes");
        table->setWindowTitle("Short-lived table");
        table->resize(400, 300);
        table->show();
        QVERIFY(QTest::qWaitForWindowExposed(table.get()));
        FeltwiseApp app;
        app.refresh_windows();
        const int row = app.window_selector()->findText("Short-lived table");
        QVERIFY(row > 0);
        app.window_selector()->setCurrentIndex(row);
        table.reset(); // the window and its X window go
        QTest::qWait(100);
        app.on_calculate();
        wait_idle(app);
        QCOMPARE(error_text(app),
                 QString::fromUtf8("The window 'Short-lived table' is gone: press \u21bb to list "
                                   "the open windows again."));
        // The refresh drops it and the next run reads the screen.
        app.refresh_windows();
        QCOMPARE(app.window_selector()->currentText(), QString("Entire screen"));
    }

    void dropDownsShowTheirArrow() {
        FeltwiseApp app;
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        const QColor dim(feltwise::desktop::palette::TEXT_DIM);
        for (QComboBox* box :
             {app.model_selector(), app.variant_selector(), app.window_selector()}) {
            const QImage picture = box->grab().toImage();
            // Pixels of the arrow's colour in the drop-down part at the right end.
            int arrow = 0;
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = picture.width() - 18; x < picture.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    arrow += std::abs(c.red() - dim.red()) + std::abs(c.green() - dim.green()) +
                                         std::abs(c.blue() - dim.blue()) <
                                     40
                                 ? 1
                                 : 0;
                }
            }
            QVERIFY2(arrow >= 8, qPrintable(box->currentText() + ": " + QString::number(arrow)));
        }
    }

    void unknownSavedModelShowsTheFirstRowAndRunsWithTheSavedId() {
        reset_settings(R"({"model": "my-gpt-test", "note": "kept"})");
        qunsetenv("OPENAI_API_KEY");
        {
            FeltwiseApp app;
            QCOMPARE(app.model_selector()->currentIndex(), 0);
            QCOMPARE(app.model(), std::string("my-gpt-test"));
            app.on_calculate();
            wait_idle(app);
            QVERIFY2(error_text(app).contains("OPENAI_API_KEY"), qPrintable(error_text(app)));
            // Changing the game type saves nothing.
            app.variant_selector()->setCurrentText("omaha");
            app.model_selector()->setCurrentIndex(2);
            app.on_model_change(2);
        }
        const std::string text = read_text(settings());
        QVERIFY(text.find("\"model\": \"claude-opus-4-6\"") != std::string::npos);
        QVERIFY(text.find("\"note\": \"kept\"") != std::string::npos);
        FeltwiseApp again;
        QCOMPARE(again.model_selector()->currentIndex(), 2);
    }

    void settingsWindowSavesItsFourMembers() {
        reset_settings(
            R"({"model": "gpt-4o", "variant": "omaha", "stripe_secret_key": "sk_live_x", "extra": "Ž"})");
        FeltwiseApp app;
        auto* window = new SettingsWindow(&app);
        window->show();
        QVERIFY(window->isModal());
        QCOMPARE(window->windowTitle(), QString("Feltwise Settings"));
        QCOMPARE(window->size(), QSize(480, 440));
        QCOMPARE(window->anthropic_entry()->echoMode(), QLineEdit::Password);
        QCOMPARE(window->iterations_entry()->text(), QString("15000"));
        // The main window's selection after this window opened survives the save.
        app.on_model_change(0);
        window->anthropic_entry()->setText("  sk-ant-typed  ");
        window->openai_entry()->setText("sk-oai");
        window->iterations_entry()->setText(" 500 ");
        window->debug_box()->setChecked(true);
        // The count the equity runs against: in the hand by default, the table on request.
        QCOMPARE(window->opponents_selector()->currentData().toString(), QString("in_hand"));
        window->opponents_selector()->setCurrentIndex(
            window->opponents_selector()->findText("at the table"));
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(window->status_label()->text(), QString("Saved!"));
        QCOMPARE(window->anthropic_entry()->text(), QString("  sk-ant-typed  "));
        const std::string text = read_text(settings());
        QVERIFY(text.find("sk-ant-typed") == std::string::npos);
        QVERIFY(text.find("sk_live_x") == std::string::npos);
        const AppSettings saved = load_app_settings();
        QCOMPARE(saved["anthropic_api_key"].get<std::string>(), std::string("sk-ant-typed"));
        QCOMPARE(saved["openai_api_key"].get<std::string>(), std::string("sk-oai"));
        QCOMPARE(saved["iterations"].get<int>(), 500);
        QCOMPARE(saved["debug"].get<bool>(), true);
        QCOMPARE(saved["opponents"].get<std::string>(), std::string("at_table"));
        QCOMPARE(saved["model"].get<std::string>(), std::string("local"));
        QCOMPARE(saved["variant"].get<std::string>(), std::string("omaha"));
        QCOMPARE(saved["stripe_secret_key"].get<std::string>(), std::string("sk_live_x"));
        QVERIFY(text.find("\"extra\": \"Ž\"") != std::string::npos);

        for (const auto& [typed, stored] : std::vector<std::pair<QString, int>>{
                 {"5e2", 15000}, {"500.0", 15000}, {"", 15000}, {"-7", -7}, {"+0", 0}}) {
            window->iterations_entry()->setText(typed);
            window->save();
            QCOMPARE(load_app_settings()["iterations"].get<int>(), stored);
        }
        // The target precision: empty for none, a number above 0, and a refused entry saves
        // nothing and says why.
        QCOMPARE(window->precision_entry()->text(), QString());
        QVERIFY(!load_app_settings().contains("precision"));
        window->precision_entry()->setText(" 0.2 ");
        window->save();
        QCOMPARE(load_app_settings()["precision"].get<double>(), 0.2);
        window->iterations_entry()->setText("777");
        window->precision_entry()->setText("-1");
        window->save();
        QCOMPARE(window->status_label()->text(), QString("Precision: a number above 0, or empty"));
        QCOMPARE(load_app_settings()["precision"].get<double>(), 0.2);
        QCOMPARE(load_app_settings()["iterations"].get<int>(), 0); // the last save's
        window->precision_entry()->clear();
        window->save();
        QCOMPARE(window->status_label()->text(), QString("Saved!"));
        QVERIFY(!load_app_settings().contains("precision"));
        QCOMPARE(load_app_settings()["iterations"].get<int>(), 777);
        QTRY_COMPARE_WITH_TIMEOUT(window->status_label()->text(), QString(), 2500);
        window->close();
        // A window opened on a saved precision shows it.
        update_app_settings([](AppSettings& record) { record["precision"] = 0.35; });
        auto* again = new SettingsWindow(&app);
        QCOMPARE(again->precision_entry()->text(), QString("0.35"));
        again->close();
    }

    void opponentsRangeBySliderOrNotationAndThePanelSaysIt() {
        reset_settings(R"({"model": "local", "iterations": 2000, "note": "kept"})");
        FeltwiseApp app;
        app.move(1400, 0);
        app.show();
        auto* window = new SettingsWindow(&app);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->range_slider()->value(), 0);
        QCOMPARE(window->range_note()->text(), QString("Deals: random"));
        // The slider in whole percent, moved as a user does.
        window->range_slider()->setFocus();
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(window->range_slider(), Qt::Key_PageUp); // 5 each
        }
        QCOMPARE(window->range_slider()->value(), 20);
        QVERIFY2(window->range_note()->text().startsWith("Deals: top 20% ("),
                 qPrintable(window->range_note()->text()));
        window->save();
        QCOMPARE(load_app_settings()["range"].get<std::string>(), std::string("top 20%"));
        // The notation wins over the slider; one that does not read is named and not saved.
        QTest::keyClicks(window->range_entry(), "AKx");
        QCOMPARE(window->range_note()->text(), QString("Invalid range 'AKx' at 'AKx'"));
        window->save();
        QCOMPARE(window->status_label()->text(), QString("Range: see the line under it"));
        QCOMPARE(load_app_settings()["range"].get<std::string>(), std::string("top 20%"));
        window->range_entry()->setText("qq+, aks");
        QCOMPARE(window->range_note()->text(), QString("Deals: QQ+,AKs (22 combos)"));
        window->save();
        QCOMPARE(load_app_settings()["range"].get<std::string>(), std::string("qq+, aks"));
        QCOMPARE(load_app_settings()["note"].get<std::string>(), std::string("kept"));
        window->close();
        // Opened again on a "top" range, the slider holds it and the text field is empty.
        update_app_settings([](AppSettings& record) { record["range"] = "top 35%"; });
        auto* again = new SettingsWindow(&app);
        QCOMPARE(again->range_slider()->value(), 35);
        QCOMPARE(again->range_entry()->text(), QString());
        again->close();

        // A run deals against the range, and the panel says which.
        QLabel table;
        show_stand_in_table(table);
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QTest::qWait(200);
        app.refresh_windows();
        app.window_selector()->setCurrentIndex(
            app.window_selector()->findText("Stand-in Poker Table"));
        app.on_calculate();
        wait_idle(app);
        QCOMPARE(error_text(app), QString());
        QCOMPARE(app.panel().result.range, std::string("top 35%"));
        QCOMPARE(item_value(app, "Range"), QString("top 35%"));
        // Cleared: random opponents again.
        update_app_settings([](AppSettings& record) { record.erase("range"); });
        app.on_calculate();
        wait_idle(app);
        QCOMPARE(app.panel().result.range, std::string("random"));
    }

    void settingsWindowChoosesTheTableProfileAndTheMainWindowShowsIt() {
        reset_settings(R"({"model": "local", "profile": "/opt/written/by hand", "note": "kept"})");
        FeltwiseApp app;
        QCOMPARE(app.profile_line()->text(), QString("Table profile: /opt/written/by hand"));
        app.open_settings();
        auto* window = app.findChild<SettingsWindow*>();
        QVERIFY(window != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QComboBox* box = window->profile_selector();
        QStringList labels;
        for (int i = 0; i < box->count(); ++i) {
            labels << box->itemText(i);
        }
        QCOMPARE(labels, QStringList({"Built-in", "pokerth", "/opt/written/by hand"}));
        QCOMPARE(box->currentText(), QString("/opt/written/by hand"));
        // Every row still fits the fixed size.
        QCOMPARE(window->size(), QSize(480, 440));
        QVERIFY2(window->layout()->minimumSize().height() <= 440,
                 qPrintable(QString::number(window->layout()->minimumSize().height())));
        QVERIFY(window->status_label()->geometry().bottom() < 440);

        window->save(); // the folder is kept as it was written
        QCOMPARE(load_app_settings()["profile"].get<std::string>(),
                 std::string("/opt/written/by hand"));
        box->setCurrentIndex(0);
        window->save();
        QVERIFY(!load_app_settings().contains("profile"));
        QCOMPARE(load_app_settings()["note"].get<std::string>(), std::string("kept"));
        box->setCurrentIndex(box->findText("pokerth"));
        window->save();
        QCOMPARE(load_app_settings()["profile"].get<std::string>(), std::string("pokerth"));
        // The main window shows the saved profile at once, with the settings window still open.
        QCOMPARE(app.profile_line()->text(), QString("Table profile: pokerth"));
        box->setCurrentIndex(0);
        QTest::mouseClick(window->save_button(), Qt::LeftButton);
        QCOMPARE(app.profile_line()->text(), QString("Table profile: Built-in"));
        box->setCurrentIndex(box->findText("pokerth"));
        window->save();
        // ... and reads the file again when the settings window closes.
        window->close();
        QTRY_COMPARE(app.profile_line()->text(), QString("Table profile: pokerth"));
        // ... and at each run.
        reset_settings(R"({"model": "local"})");
        app.window_selector()->setCurrentIndex(0);
        app.on_calculate();
        QCOMPARE(app.profile_line()->text(), QString("Table profile: Built-in"));
        wait_idle(app);
    }

    void controlChannelReadsTheSelectedPokerthWindowWithItsProfile() {
        reset_settings(R"({"model": "local", "profile": "pokerth", "iterations": 3000})");
        // Two PokerTH tables (screenshots of PokerTH shown in windows of their own) side by
        // side: each is read alone, as its own window.
        struct Table {
            const char* title;
            const char* sample; // under profiles/pokerth/samples, with its truth file
            QPoint at;
        };
        const Table tables[] = {{"PokerTH 1.1.2 table A", "p6_default_1024x600", {0, 0}},
                                {"PokerTH 1.1.2 table B", "p4_4c_1024x600", {880, 600}}};
        const std::string samples = FELTWISE_SOURCE_DIR "/profiles/pokerth/samples/";
        std::vector<std::unique_ptr<QLabel>> windows;
        for (const auto& t : tables) {
            auto window = std::make_unique<QLabel>();
            window->setWindowTitle(t.title);
            window->setPixmap(QPixmap(QString::fromStdString(samples + t.sample + ".png")));
            window->setFixedSize(1024, 600);
            window->move(t.at);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            windows.push_back(std::move(window));
        }
        QTest::qWait(200);
        FeltwiseApp app;
        app.move(1400, 0);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        std::ostringstream answers;
        ControlChannel control(app, answers);
        const auto answer_to = [&](const std::string& line) {
            const std::size_t before = answers.str().size();
            control.handle(line);
            for (int waited = 0; answers.str().size() == before && waited < 120000; waited += 20) {
                QTest::qWait(20);
            }
            const std::string reply = answers.str().substr(before);
            return reply.empty() ? ordered_json{{"error", "no answer"}}
                                 : ordered_json::parse(reply);
        };
        QCOMPARE(answer_to("profile")["profile"].get<std::string>(),
                 std::string("Table profile: pokerth"));
        const ordered_json listed = answer_to("windows")["windows"];
        for (const auto& t : tables) {
            QVERIFY2(std::find(listed.begin(), listed.end(), t.title) != listed.end(),
                     listed.dump().c_str());
        }
        QCOMPARE(answer_to("select no such window")["error"].get<std::string>(),
                 std::string("no window titled 'no such window'"));
        QCOMPARE(answer_to("shuffle")["error"].get<std::string>(),
                 std::string("unknown command 'shuffle'"));

        for (const auto& t : tables) {
            std::ifstream file(samples + t.sample + ".json");
            const ordered_json truth = ordered_json::parse(file);
            QCOMPARE(answer_to(std::string("select ") + t.title)["selected"].get<std::string>(),
                     std::string(t.title));
            const ordered_json panel = answer_to("calculate");
            QVERIFY2(!panel.contains("error"), panel.dump().c_str());
            QCOMPARE(panel["window"].get<std::string>(), std::string(t.title));
            QCOMPARE(panel["hero"].get<std::string>(), truth["hero"].get<std::string>());
            QCOMPARE(panel["board"].get<std::string>(), truth["board"].is_null()
                                                            ? std::string("-")
                                                            : truth["board"].get<std::string>());
            QCOMPARE(panel["street"].get<std::string>(), truth["street"].get<std::string>());
            // The panel names the count the equity ran against: those still in the hand.
            QCOMPARE(panel["players"].get<std::string>(),
                     std::to_string(truth["players_in_hand"].get<int>()) + " in the hand of " +
                         std::to_string(truth["players"].get<int>()));
            QVERIFY(panel["equity"].get<std::string>().ends_with("%"));
            // The answer is what the panel shows.
            QCOMPARE(item_value(app, "Hero").toStdString(), panel["hero"].get<std::string>());
            QCOMPARE(item_value(app, "Board").toStdString(), panel["board"].get<std::string>());
        }
        QVERIFY(app.last_timings().skip_crop);
    }

    void programTakesCommandsWithItsOwnSettingsFile() {
        // The real program: --settings names its file, --control answers one line a command
        // and the end of its input ends it.
        feltwise::testing::TempDir own;
        const std::string file =
            own.write("mine.json", R"({"model": "local", "profile": "pokerth"})");
        const fs::path usual = fs::path(FELTWISE_SOURCE_DIR) / "desktop" / "settings.json";
        const bool usual_existed = fs::exists(usual);
        const std::string usual_before = usual_existed ? read_text(usual) : "";
        const auto run = feltwise::testing::run_process(
            FELTWISE_BIN_DIR "/feltwise", {"--control", "--settings", file},
            std::string("profile\nwindows\nselect Entire screen\nshuffle\ncalculate\n"),
            std::chrono::seconds(120),
            {"DISPLAY=" + qEnvironmentVariable("DISPLAY").toStdString(), "QT_QPA_PLATFORM=xcb"});
        QCOMPARE(run.exit_code, 0);
        std::istringstream lines(run.out);
        std::vector<ordered_json> answers;
        for (std::string line; std::getline(lines, line);) {
            answers.push_back(ordered_json::parse(line));
        }
        QCOMPARE(answers.size(), 6u);
        QCOMPARE(answers[0].dump(), std::string(R"({"profile":"Table profile: pokerth"})"));
        QCOMPARE(answers[1]["windows"][0].get<std::string>(), std::string("Entire screen"));
        QCOMPARE(answers[2].dump(), std::string(R"({"selected":"Entire screen"})"));
        QCOMPARE(answers[3].dump(), std::string(R"({"error":"unknown command 'shuffle'"})"));
        // The screen holds no PokerTH table; the run ends all the same and answers.
        QCOMPARE(answers[4]["window"].get<std::string>(), std::string("Entire screen"));
        QVERIFY(answers[4].contains("error") || answers[4].contains("equity"));
        QCOMPARE(answers[5].dump(), std::string(R"({"quit":true})"));
        // The run saved its variant into the file it was given, and only there.
        QVERIFY(read_text(file).find("\"variant\": \"texas_holdem\"") != std::string::npos);
        QCOMPARE(fs::exists(usual), usual_existed);
        if (usual_existed) {
            QCOMPARE(read_text(usual), usual_before);
        }
    }

    void controlAnswersEveryLineWithOneLineOfJson() {
        // Bytes that are not UTF-8 once made the program fail its JSON writing and exit 1.
        feltwise::testing::TempDir own;
        const std::string file = own.write("mine.json", R"({"model": "local"})");
        struct Case {
            std::string line;
            std::string error; // the answer's "error", as valid UTF-8
        };
        const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
        const std::vector<Case> cases = {
            {"select \xff\xfe", "no window titled '" + bad + bad + "'"},
            {"\xff\xfe", "unknown command '" + bad + bad + "'"},
            {"select caf\xc3", "no window titled 'caf" + bad + "'"},
            {"select \xc3\xa9t\xc3\xa9", "no window titled '\xc3\xa9t\xc3\xa9'"},
        };
        std::string input;
        for (const auto& c : cases) {
            input += c.line + "\n";
        }
        input += std::string(ControlChannel::MAX_LINE + 10, 'x') + "\nprofile\n";
        const auto run = feltwise::testing::run_process(
            FELTWISE_BIN_DIR "/feltwise", {"--control", "--settings", file}, input,
            std::chrono::seconds(60),
            {"DISPLAY=" + qEnvironmentVariable("DISPLAY").toStdString(), "QT_QPA_PLATFORM=xcb"});
        QCOMPARE(run.exit_code, 0);
        std::istringstream lines(run.out);
        std::vector<ordered_json> answers;
        for (std::string line; std::getline(lines, line);) {
            answers.push_back(ordered_json::parse(line)); // throws on anything but valid JSON
        }
        QCOMPARE(answers.size(), cases.size() + 3);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            QCOMPARE(answers[i]["error"].get<std::string>(), cases[i].error);
        }
        QCOMPARE(answers[cases.size()]["error"].get<std::string>(),
                 std::string("command line longer than 64 KiB"));
        QCOMPARE(answers[cases.size() + 1]["profile"].get<std::string>(),
                 std::string("Table profile: Built-in"));
        QCOMPARE(answers.back().dump(), std::string(R"({"quit":true})"));
    }

    void donationAgainstAFakePaymentServer() {
        reset_settings(R"({"stripe_secret_key": "sk_test_donate"})");
        feltwise::testing::FakePaymentServer stripe;
        qputenv("STRIPE_API_BASE", QByteArray::fromStdString(stripe.base_url()));
        Script script;
        FeltwiseApp app(scripted(script));

        script.answers = {std::nullopt,         std::string(""),   std::string("abc"),
                          std::string("0.99"),  std::string("-5"), std::string("1"),
                          std::string("19.99"), std::string(" 10")};
        for (int i = 0; i < 8; ++i) {
            app.on_donate();
            // The request runs on a thread of its own; the window shows its end.
            QTRY_VERIFY_WITH_TIMEOUT(!app.donating(), 30000);
        }
        using Error = std::pair<std::string, std::string>;
        const std::vector<Error> expected_errors = {{"Error", "Please enter a valid number."},
                                                    {"Error", "Minimum donation is $1."},
                                                    {"Error", "Minimum donation is $1."}};
        QCOMPARE(script.errors, expected_errors);
        const auto requests = stripe.requests();
        QCOMPARE(requests.size(), 3u);
        const std::vector<std::string> cents = {"100", "1998", "1000"};
        for (std::size_t i = 0; i < requests.size(); ++i) {
            QCOMPARE(requests[i].path, std::string("/v1/checkout/sessions"));
            const auto form = feltwise::testing::parse_form(requests[i].body);
            std::string amount;
            for (const auto& [key, value] : form) {
                if (key == "line_items[0][price_data][unit_amount]") {
                    amount = value;
                }
            }
            QCOMPARE(amount, cents[i]);
            QCOMPARE(requests[i].header("Authorization"),
                     std::string("Basic c2tfdGVzdF9kb25hdGU6")); // "sk_test_donate:"
        }
        const std::vector<std::string> opened(3, feltwise::testing::FAKE_PAYMENT_PAGE);
        QCOMPARE(script.opened, opened);

        // A refusal shows "Donate Error" with the failure's message.
        stripe.reply_error(401, "invalid_request_error", "Invalid API Key provided");
        script.answers = {std::string("5")};
        app.on_donate();
        QTRY_VERIFY_WITH_TIMEOUT(!app.donating(), 30000);
        QCOMPARE(script.errors.size(), 4u);
        QCOMPARE(script.errors.back().first, std::string("Donate Error"));
        QVERIFY2(script.errors.back().second.find("401") != std::string::npos,
                 script.errors.back().second.c_str());
        QCOMPARE(script.opened.size(), 3u);
        qunsetenv("STRIPE_API_BASE");
    }

    void paymentRequestLeavesTheWindowResponsive() {
        reset_settings(R"({"stripe_secret_key": "sk_test_slow"})");
        // A payment service that holds its answer back until the test has seen the window
        // handle events meanwhile.
        feltwise::testing::FakeHttpServer slow;
        feltwise::testing::FakeReply reply;
        reply.content_type = "application/json";
        reply.body = std::string(R"({"id": "cs_test_slow", "url": ")") +
                     feltwise::testing::FAKE_PAYMENT_PAGE + "\"}";
        reply.delay = std::chrono::milliseconds(1500);
        slow.set_reply("/v1/checkout/sessions", reply);
        qputenv("STRIPE_API_BASE", QByteArray::fromStdString(slow.url("")));
        Script script;
        FeltwiseApp app(scripted(script));
        script.answers = {std::string("7")};
        app.on_donate();
        QVERIFY(app.donating());
        // While the service waits, the GUI thread runs a timer and a second press starts
        // nothing (no second dialog: the script holds no answer for one).
        bool fired = false;
        QTimer::singleShot(0, &app, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(slow.requests().size() == 1u, 10000);
        QTRY_VERIFY(fired);
        app.on_donate();
        QVERIFY(script.opened.empty());
        QTRY_VERIFY_WITH_TIMEOUT(!app.donating(), 30000);
        QCOMPARE(script.opened, std::vector<std::string>{feltwise::testing::FAKE_PAYMENT_PAGE});
        QVERIFY(script.errors.empty());
        QCOMPARE(slow.requests().size(), 1u);
        const auto form = feltwise::testing::parse_form(slow.requests()[0].body);
        QVERIFY(std::find(form.begin(), form.end(),
                          std::pair<std::string, std::string>(
                              "line_items[0][price_data][unit_amount]", "700")) != form.end());
        qunsetenv("STRIPE_API_BASE");
    }

    void closingTheWindowWaitsForTheRunUnderWay() {
        // A vision model that answers late: the run is under way when the window goes.
        feltwise::testing::FakeVendorServer vendor;
        vendor.reply_text(R"({"hero": "Ah Kd", "board": "", "players": 2, "street": "preflop"})",
                          std::chrono::milliseconds(1500));
        qputenv("ANTHROPIC_BASE_URL", QByteArray::fromStdString(vendor.anthropic_base_url()));
        reset_settings(R"({"model": "claude-sonnet-4-6", "anthropic_api_key": "sk-ant-x"})");
        feltwise::testing::TempDir temporary;
        const std::optional<QByteArray> old_tmpdir =
            qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
        qputenv("TMPDIR", QByteArray::fromStdString(temporary.path()));
        const auto pngs = [&] {
            int count = 0;
            for (const auto& entry : fs::directory_iterator(temporary.path())) {
                count += entry.path().extension() == ".png" ? 1 : 0;
            }
            return count;
        };
        {
            FeltwiseApp app;
            app.window_selector()->setCurrentIndex(0);
            app.on_calculate();
            QTRY_VERIFY_WITH_TIMEOUT(vendor.requests().size() == 1u, 30000);
            QCOMPARE(pngs(), 1); // the run's screenshot, in use
            QVERIFY(app.running());
        }
        // The window's end waited for the run: the vendor's answer was read and the run's
        // file removed before the program could go on.
        QCOMPARE(pngs(), 0);
        if (old_tmpdir) {
            qputenv("TMPDIR", *old_tmpdir);
        } else {
            qunsetenv("TMPDIR");
        }
        qunsetenv("ANTHROPIC_BASE_URL");
    }

    void controlAnswersFromThePanelState() {
        reset_settings(R"({"model": "local"})");
        FeltwiseApp app;
        std::ostringstream answers;
        ControlChannel control(app, answers);
        // Each panel drawn is the state the window keeps and the control channel answers from.
        app.show_error("ERROR", "Could not detect: hero");
        QCOMPARE(app.panel().kind, PanelState::Kind::Error);
        QCOMPARE(app.panel().error_description, std::string("Could not detect: hero"));
        const ordered_json hand = ordered_json::parse(
            R"({"players": 3, "street": "river", "players_at_table": 5, "players_in_hand": 3,
                "players_counted": "in_hand"})");
        const ordered_json simulation = ordered_json::parse(
            R"({"iterations": 100, "win_pct": 40.0, "tie_pct": 1.0, "loss_pct": 59.0,
                "equity_pct": 40.5, "method": "exact", "std_error_pct": 0.0})");
        app.show_success(make_result_record(hand, {"As", "Ad"}, {"2c", "3d", "4h", "5s", "9c"},
                                            simulation, 2345));
        QCOMPARE(app.panel().kind, PanelState::Kind::Result);
        control.handle("calculate"); // a run of the black screen: an error panel
        QTRY_VERIFY_WITH_TIMEOUT(!control.waiting(), 120000);
        const ordered_json error = ordered_json::parse(answers.str());
        QCOMPARE(app.panel().kind, PanelState::Kind::Error);
        QCOMPARE(error["error"].get<std::string>(), app.panel().error_description);
        QVERIFY2(error["error"].get<std::string>().starts_with("Could not detect"),
                 error.dump().c_str());
        QCOMPARE(error["code"].get<std::string>(), std::string("ERROR"));
        // The panel's state reads back whole.
        app.show_success(make_result_record(hand, {"As", "Ad"}, {"2c", "3d", "4h", "5s", "9c"},
                                            simulation, 2345));
        const ResultView& view = app.panel().result;
        QCOMPARE(view.hero, std::string("As Ad"));
        QCOMPARE(view.board, std::string("2c 3d 4h 5s 9c"));
        QCOMPARE(view.players, std::string("3 in the hand of 5"));
        QCOMPARE(view.precision, std::string("exact"));
        QCOMPARE(item_value(app, "Players"), QString("3 in the hand of 5"));
        app.clear_results();
        QCOMPARE(app.panel().kind, PanelState::Kind::Empty);
    }

    void warmUpAtStartReadiesTheEngineTheFirstRunTakes() {
        namespace readers = feltwise::readers;
        // Another model saved: no warm-up, no engine started.
        reset_settings(R"({"model": "gpt-4o"})");
        readers::release_idle_ocr_engines();
        auto started = readers::ocr_engines_started();
        {
            FeltwiseApp app;
            QTest::qWait(300);
        }
        QCOMPARE(readers::ocr_engines_started(), started);

        // "local" saved: the window readies an engine in the background and leaves it idle;
        // the first run takes it instead of starting its own.
        reset_settings(R"({"model": "local"})");
        FeltwiseApp app;
        QTRY_VERIFY_WITH_TIMEOUT(readers::idle_ocr_engine_count() > 0, 60000);
        QVERIFY(readers::ocr_engines_started() > started);
        started = readers::ocr_engines_started();
        app.window_selector()->setCurrentIndex(0); // the (empty) screen: read, then an error
        app.on_calculate();
        wait_idle(app);
        QVERIFY(app.results_frame()->findChild<QLabel*>("error_description") != nullptr);
        QCOMPARE(readers::ocr_engines_started(), started);
    }
};

int main(int argc, char** argv) {
    feltwise::readers::prepare_ocr_process(); // changes the environment: before any thread
    const feltwise::testing::GuiSession session(91, 95, 1920, 1200);
    QApplication app(argc, argv);
    install_font_substitutes();
    configure_dark_combobox_style();
    FeltwiseGuiTest test(session.folder());
    return QTest::qExec(&test, argc, argv);
}

#include "feltwise_gui_test.moc"
