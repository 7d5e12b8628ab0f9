// One desktop calculation with the local reader on a 1920x1080 screen, from the press of
// Calculate to the drawn panel, on a private Xvfb server (the xcb platform). The screen shows
// the full-screen sample (a desktop with the stand-in client's table); the counters split the
// run into capture, PNG write, reading and simulation. The GUI thread's longest stall while a
// run is under way is reported too: the worker must never block it.
//
// `desktop_bench --screenshots DIR` instead writes the main window after a calculation and the
// settings window into DIR (the pictures in docs/).
#include "desktop/app_settings.hpp"
#include "desktop/gui/feltwise_app.hpp"
#include "desktop/gui/settings_window.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QThread>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>

using namespace feltwise::desktop;
namespace fs = std::filesystem;

namespace {

// Processes events until the run ends; returns the longest gap between two turns of the loop.
double wait_for_run(FeltwiseApp& app) {
    QElapsedTimer turn;
    turn.start();
    double longest = 0;
    while (app.running()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, turn.nsecsElapsed() / 1e6);
        turn.restart();
        QThread::usleep(200);
    }
    QApplication::processEvents();
    app.repaint(); // the panel drawn
    return longest;
}

void BM_DesktopCalculation(benchmark::State& state) {
    QLabel screen;
    screen.setWindowFlag(Qt::FramelessWindowHint);
    screen.setPixmap(QPixmap(FELTWISE_SOURCE_DIR "/samples/screen_turn.png"));
    screen.setGeometry(0, 0, 1920, 1080);
    screen.show();
    FeltwiseApp app;
    app.move(1612, 0); // beside the table, partly off the screen
    app.show();
    app.model_selector()->setCurrentIndex(0);
    app._on_model_change(0);
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    RunTimings sum;
    double stall = 0;
    for (auto _ : state) {
        app.window_selector()->setCurrentIndex(0); // Entire screen
        app._on_calculate();
        stall = std::max(stall, wait_for_run(app));
        const RunTimings& t = app.last_timings();
        sum.capture_ms += t.capture_ms;
        sum.png_ms += t.png_ms;
        sum.reading_ms += t.reading_ms;
        sum.simulation_ms += t.simulation_ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["capture_ms"] = sum.capture_ms / n;
    state.counters["png_ms"] = sum.png_ms / n;
    state.counters["reading_ms"] = sum.reading_ms / n;
    state.counters["simulation_ms"] = sum.simulation_ms / n;
    state.counters["gui_stall_ms"] = stall;
    auto* hero = app.results_frame()->findChild<QLabel*>("item_Hero");
    state.SetLabel(hero != nullptr ? "hero " + hero->property("value").toString().toStdString()
                                   : "no result");
}
BENCHMARK(BM_DesktopCalculation)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int screenshots(const fs::path& dir) {
    QLabel table;
    table.setWindowTitle("Stand-in Poker Table");
    table.setPixmap(QPixmap(FELTWISE_SOURCE_DIR "/samples/table_flop.png"));
    table.setGeometry(0, 0, 1280, 720);
    table.show();
    FeltwiseApp app;
    app.move(1400, 0);
    app.show();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    app._refresh_windows();
    app.window_selector()->setCurrentIndex(app.window_selector()->findText("Stand-in Poker Table"));
    app.model_selector()->setCurrentIndex(0);
    app._on_model_change(0);
    app._on_calculate();
    wait_for_run(app);
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    fs::create_directories(dir);
    app.grab().save(QString::fromStdString((dir / "desktop_main_window.png").string()));
    auto* settings = new SettingsWindow(&app);
    settings->show();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    settings->grab().save(QString::fromStdString((dir / "desktop_settings_window.png").string()));
    std::cout << "wrote " << (dir / "desktop_main_window.png").string() << " and "
              << (dir / "desktop_settings_window.png").string() << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    feltwise::testing::Xvfb server(91, 95, 1920, 1080);
    feltwise::testing::TempDir dir;
    qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.path() + "/config"));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    set_settings_file(fs::path(dir.path()) / "settings.json");
    QApplication app(argc, argv);
    install_font_substitutes();
    configure_dark_combobox_style();
    if (argc == 3 && std::strcmp(argv[1], "--screenshots") == 0) {
        return screenshots(argv[2]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
