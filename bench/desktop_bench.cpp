// One desktop calculation with the local reader on a 1920x1080 screen, from the press of
// Calculate to the drawn panel, on a private Xvfb server (the xcb platform). The screen shows
// the full-screen sample (a desktop with the stand-in client's table) and "Entire screen" is
// read. Each run is split into capture, PNG write, reading and simulation, with the worker's
// CPU time beside the wall time of each step.
//
// The GUI thread must never be blocked: a 1 ms timer on its event loop records the gaps
// between its turns, during each run and, for comparison, for as long again with no run under
// the same load. The slowest event the GUI thread handled during the runs is named too. The
// first run (after the start-up warm-up) is shown apart; the others give the medians.
//
// `desktop_bench [RUNS]` (9 by default). `desktop_bench --screenshots DIR` instead writes the
// main window after a calculation and the settings window into DIR (the pictures in docs/).
//
// `desktop_bench --follow [CHANGES]` (12 by default) measures follow mode beside a 1280x720
// stand-in table window: the CPU time of this process and of the X server while the table
// stays unchanged for 10 s, with follow mode off and on, and the time from each change of the
// table's picture (flop, turn, a new hand in turn) to the panel that shows the new reading.
#include "Image2-Json/ocr_engine.hpp"
#include "desktop/app_settings.hpp"
#include "desktop/gui/feltwise_app.hpp"
#include "desktop/gui/settings_window.hpp"
#include "desktop/gui/style.hpp"
#include "platform/arguments.hpp"
#include "tests/support/gui_session.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"
#include "tools/table_painter.hpp"
#include "tools/table_scene.hpp"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

using namespace feltwise::desktop;
namespace fs = std::filesystem;

namespace {

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The application object times every event it hands out, so that the slowest one of a stretch
// can be named (what kept the GUI thread from its loop).
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        const bool outermost = depth_ == 0; // only that one holds the loop
        const int type = event->type();
        const char* name = receiver->metaObject()->className();
        QElapsedTimer timer;
        timer.start();
        const double cpu = thread_cpu_ms();
        rusage before{};
        ::getrusage(RUSAGE_THREAD, &before);
        ++depth_;
        const bool done = QApplication::notify(receiver, event);
        --depth_;
        const double ms = timer.nsecsElapsed() / 1e6;
        if (outermost && slot >= 0 && ms > slowest_ms[slot]) {
            slowest_ms[slot] = ms;
            rusage after{};
            ::getrusage(RUSAGE_THREAD, &after);
            // Waits on something (a lock, the X server) show as voluntary switches; time taken
            // by other processes on a busy machine as involuntary ones.
            char text[200];
            std::snprintf(text, sizeof text,
                          "%s event %d, %.1f ms of CPU, %ld waits, %ld preemptions", name, type,
                          thread_cpu_ms() - cpu, after.ru_nvcsw - before.ru_nvcsw,
                          after.ru_nivcsw - before.ru_nivcsw);
            slowest[slot] = text;
        }
        return done;
    }

    int slot = -1; // 0 during runs, 1 with no run, -1 not timed
    double slowest_ms[2] = {0, 0};
    std::string slowest[2];

  private:
    int depth_ = 0;
};

// The longest gap between two ticks of a 1 ms timer while `until` stays false (checked at each
// tick), the loop running as the application's own.
template <typename Until> double longest_gap(Until until) {
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer since;
    double longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed() / 1e6);
        since.restart();
        if (until()) {
            loop.quit();
        }
    });
    since.start();
    tick.start();
    loop.exec();
    return longest;
}

struct Run {
    double total_ms = 0;
    RunTimings t;
    double gap_ms = 0;      // longest GUI gap during the run
    double idle_gap_ms = 0; // longest GUI gap in as long again with no run
    std::string hero;
};

Run one_run(TimedApplication& qt, FeltwiseApp& app) {
    Run run;
    app.window_selector()->setCurrentIndex(0); // Entire screen
    QElapsedTimer clock;
    clock.start();
    qt.slot = 0;
    app.calc_btn()->click();
    run.gap_ms = longest_gap([&] { return !app.running(); });
    QApplication::processEvents();
    app.repaint(); // the panel drawn
    run.total_ms = clock.nsecsElapsed() / 1e6;
    qt.slot = 1;
    run.t = app.last_timings();
    auto* hero = app.results_frame()->findChild<QLabel*>("item_Hero");
    run.hero = hero != nullptr ? hero->property("value").toString().toStdString() : "no result";
    // As long again with no run: the gaps a busy machine gives anyway.
    QElapsedTimer idle;
    idle.start();
    const double span = run.total_ms;
    run.idle_gap_ms = longest_gap([&] { return idle.nsecsElapsed() / 1e6 >= span; });
    qt.slot = -1;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_row(const char* name, double total, const RunTimings& t, double gap, double idle_gap,
               const std::string& hero) {
    std::printf("%-8s %7.1f | %6.1f (%5.1f) %6.1f (%5.1f) %6.1f (%5.1f) %6.1f (%5.1f) | %6.1f %6.1f"
                " | %s\n",
                name, total, t.capture_ms, t.capture_cpu_ms, t.png_ms, t.png_cpu_ms, t.reading_ms,
                t.reading_cpu_ms, t.simulation_ms, t.simulation_cpu_ms, gap, idle_gap,
                hero.c_str());
}

int bench(TimedApplication& qt, int runs) {
    QLabel screen;
    screen.setWindowFlag(Qt::FramelessWindowHint);
    screen.setPixmap(QPixmap(FELTWISE_SOURCE_DIR "/samples/screen_turn.png"));
    screen.setGeometry(0, 0, 1920, 1080);
    screen.show();
    FeltwiseApp app;   // "local" is the saved model: the warm-up starts here
    app.move(1612, 0); // beside the table, partly off the screen
    app.show();
    // Give the window its first paint and the warm-up its time, as a user would before the
    // first press (bounded: the warm-up leaves its OCR engine on the idle list when it ends).
    QElapsedTimer started;
    started.start();
    longest_gap([&] {
        return (feltwise::readers::idle_ocr_engine_count() > 0 && started.elapsed() > 300) ||
               started.elapsed() > 20000;
    });
    const auto system = session_window_system();
    std::printf("warm-up done after %lld ms; capture through %s\n",
                static_cast<long long>(started.elapsed()),
                system && system->shared_memory_capture() ? "MIT-SHM" : "the X connection");
    std::printf("%-8s %7s | %-14s %-14s %-14s %-14s | %6s %6s | %s\n", "run", "total",
                "capture (cpu)", "png (cpu)", "reading (cpu)", "simulation", "gap", "idle", "hero");

    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) {
        all.push_back(one_run(qt, app));
        print_row(i == 0 ? "first" : std::to_string(i + 1).c_str(), all.back().total_ms,
                  all.back().t, all.back().gap_ms, all.back().idle_gap_ms, all.back().hero);
    }
    if (all.size() > 1) {
        std::vector<double> total, gap, idle, capture, png, reading, simulation;
        std::vector<double> capture_cpu, png_cpu, reading_cpu, simulation_cpu;
        for (std::size_t i = 1; i < all.size(); ++i) {
            const Run& r = all[i];
            total.push_back(r.total_ms);
            gap.push_back(r.gap_ms);
            idle.push_back(r.idle_gap_ms);
            capture.push_back(r.t.capture_ms);
            png.push_back(r.t.png_ms);
            reading.push_back(r.t.reading_ms);
            simulation.push_back(r.t.simulation_ms);
            capture_cpu.push_back(r.t.capture_cpu_ms);
            png_cpu.push_back(r.t.png_cpu_ms);
            reading_cpu.push_back(r.t.reading_cpu_ms);
            simulation_cpu.push_back(r.t.simulation_cpu_ms);
        }
        RunTimings m;
        m.capture_ms = median(capture);
        m.png_ms = median(png);
        m.reading_ms = median(reading);
        m.simulation_ms = median(simulation);
        m.capture_cpu_ms = median(capture_cpu);
        m.png_cpu_ms = median(png_cpu);
        m.reading_cpu_ms = median(reading_cpu);
        m.simulation_cpu_ms = median(simulation_cpu);
        print_row("median", median(total), m, median(gap), median(idle), "");
        const auto longest = [](const std::vector<double>& v) {
            return *std::max_element(v.begin(), v.end());
        };
        std::printf("longest GUI gap: %.1f ms during runs, %.1f ms with no run\n",
                    std::max(longest(gap), all[0].gap_ms), longest(idle));
    }
    std::printf("slowest GUI event: %.1f ms during runs (%s), %.1f ms with no run (%s)\n",
                qt.slowest_ms[0], qt.slowest[0].c_str(), qt.slowest_ms[1], qt.slowest[1].c_str());
    std::printf("times in ms; each step's wall time with the worker's CPU time in brackets\n");
    return 0;
}

int screenshots(const fs::path& dir) {
    // The pictures show an opponents' range and a target precision set.
    update_app_settings([](AppSettings& record) {
        record["range"] = "top 20%";
        record["precision"] = 0.3;
    });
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
    app.refresh_windows();
    app.window_selector()->setCurrentIndex(app.window_selector()->findText("Stand-in Poker Table"));
    app.model_selector()->setCurrentIndex(0);
    app.on_model_change(0);
    app.on_calculate();
    longest_gap([&] { return !app.running(); });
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

// CPU time of this process, in milliseconds.
double process_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU time (user and system) of another process, in milliseconds, from /proc.
double other_cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) { // utime, stime
            ticks += std::stod(field);
        }
        if (i == 15) {
            break;
        }
    }
    return ticks * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Scene {
    const char* hero;
    const char* board;
    int players;
    std::uint64_t seed;
    const char* shown_board; // as the panel shows it
};

QPixmap paint(const Scene& scene) {
    feltwise::tools::SceneOptions options;
    options.hero = scene.hero;
    options.board = scene.board;
    options.players = scene.players;
    options.seed = scene.seed;
    return QPixmap::fromImage(feltwise::tools::paint_table(feltwise::tools::build_scene(options)));
}

std::string item_of(FeltwiseApp& app, const char* name) {
    auto* item = app.results_frame()->findChild<QLabel*>(QString("item_") + name);
    return item != nullptr ? item->property("value").toString().toStdString() : "";
}

bool panel_shows(FeltwiseApp& app, const Scene& scene) {
    return !app.running() && item_of(app, "Hero") == scene.hero &&
           item_of(app, "Board") == scene.shown_board;
}

int follow_bench(pid_t server, int changes) {
    feltwise::tools::ensure_painter();
    const Scene scenes[] = {{"Ah Kd", "Qs Jh 7c", 6, 3, "Qs Jh 7c"},
                            {"Ah Kd", "Qs Jh 7c 2d", 6, 3, "Qs Jh 7c 2d"},
                            {"9c 9s", "", 4, 7, "-"}};
    QLabel table;
    table.setWindowTitle("Stand-in Poker Table");
    table.setPixmap(paint(scenes[0]));
    table.setGeometry(0, 0, 1280, 720);
    table.show();
    FeltwiseApp app;
    app.move(1400, 0);
    app.show();
    longest_gap([&] { return feltwise::readers::idle_ocr_engine_count() > 0; });
    app.refresh_windows();
    app.window_selector()->setCurrentIndex(app.window_selector()->findText("Stand-in Poker Table"));

    // An unchanged table for 10 s, follow mode off and then on.
    const auto idle = [&](const char* name) {
        QElapsedTimer wall;
        const double ours = process_cpu_ms();
        const double x = other_cpu_ms(server);
        const int runs = app.runs_started();
        const long samples = app.follower() != nullptr ? app.follower()->counts().samples : 0;
        wall.start();
        QEventLoop loop; // no ticking timer of our own: it would cost more than what is measured
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const double ms = static_cast<double>(wall.elapsed());
        const long taken =
            app.follower() != nullptr ? app.follower()->counts().samples - samples : 0;
        std::printf("%-10s %6.2f %% of a core here, %6.2f %% in the X server; %ld samples, %d "
                    "calculations in %.1f s\n",
                    name, 100.0 * (process_cpu_ms() - ours) / ms,
                    100.0 * (other_cpu_ms(server) - x) / ms, taken, app.runs_started() - runs,
                    ms / 1e3);
    };
    std::printf("an unchanged 1280x720 table, CPU time over 10 s:\n");
    idle("follow off");
    app.follow_toggle()->setChecked(true);
    longest_gap([&] { return panel_shows(app, scenes[0]); }); // the first reading
    idle("follow on");

    std::printf("from the change of the table's picture to the new panel:\n");
    std::vector<double> latencies;
    for (int i = 0; i < changes; ++i) {
        const Scene& next = scenes[(i + 1) % 3];
        QElapsedTimer clock;
        const int runs = app.runs_started();
        clock.start();
        table.setPixmap(paint(next));
        table.repaint(); // drawn now, as a client draws its table
        const double painted = clock.nsecsElapsed() / 1e6;
        longest_gap([&] { return panel_shows(app, next) || clock.elapsed() > 20000; });
        const double ms = clock.nsecsElapsed() / 1e6 - painted;
        const RunTimings& t = app.last_timings();
        std::printf("change %2d %-8s %7.1f ms  (%d calculation%s; capture %.1f, png %.1f, reading "
                    "%.1f, simulation %.1f)%s\n",
                    i + 1, item_of(app, "Street").c_str(), ms, app.runs_started() - runs,
                    app.runs_started() - runs == 1 ? "" : "s", t.capture_ms, t.png_ms, t.reading_ms,
                    t.simulation_ms, panel_shows(app, next) ? "" : "  NOT SHOWN");
        latencies.push_back(ms);
        // The table then stays as it is for a moment, as tables do between actions.
        QElapsedTimer pause;
        pause.start();
        longest_gap([&] { return pause.elapsed() >= 300; });
    }
    std::printf("median %.1f ms, fastest %.1f ms, slowest %.1f ms over %d changes\n",
                median(latencies), *std::min_element(latencies.begin(), latencies.end()),
                *std::max_element(latencies.begin(), latencies.end()), changes);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    feltwise::readers::prepare_ocr_process(); // changes the environment: before any thread
    const feltwise::testing::GuiSession session(91, 95, 1920, 1080);
    keep_freed_images_for_reuse(); // as feltwise does
    update_app_settings([](AppSettings& record) { record["model"] = "local"; });
    TimedApplication app(argc, argv);
    install_font_substitutes();
    configure_dark_combobox_style();
    return feltwise::run_reporting_failure(
        [&] {
            feltwise::Arguments args(argc, argv); // what QApplication left
            if (const auto dir = args.take_value("--screenshots", "a folder")) {
                return screenshots(*dir);
            }
            if (args.take_flag("--follow")) {
                return follow_bench(session.server().pid(),
                                    std::max(1, args.int_at_or(0, 12, "the number of changes")));
            }
            return bench(app, std::max(2, args.int_at_or(0, 9, "the number of runs")));
        },
        std::cerr);
}
