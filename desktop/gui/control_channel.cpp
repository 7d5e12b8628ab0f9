/*
 * Reads script commands from standard input and answers each with one JSON line on `out_`, taken
 * from the main window's state. read_input collects the bytes in pending_ and drops an overlong
 * line; drain cuts out complete lines and passes each to handle, which turns any exception from
 * run_command into an error reply. A command that must await a run or the follower starts a 20 ms
 * timer in wait_for_run and sets waiting_, which holds drain back until the timer answers and
 * drains again, so answers come in the order of the commands.
 */
#include "desktop/gui/control_channel.hpp"

#include "desktop/app_logic.hpp"
#include "desktop/gui/feltwise_app.hpp"
#include "platform/json_writer.hpp"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <ostream>

namespace feltwise::desktop {
namespace {

// Answered once for each line over MAX_LINE bytes, whether it is caught still unterminated in
// read_input or complete in drain.
const std::string TOO_LONG = R"({"error":"command line longer than 64 KiB"})";

} // namespace

ControlChannel::ControlChannel(FeltwiseApp& app, std::ostream& out)
    : QObject(&app), app_(app), out_(out) {}

void ControlChannel::listen_on_stdin() {
    // Parented to the channel, so Qt deletes the notifier with it; `activated` fires when standard
    // input has bytes to read or has reached its end.
    notifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { read_input(); });
}

void ControlChannel::read_input() {
    char buffer[4096];
    // At most 4096 bytes per activation; a line split over several reads waits in pending_ until
    // its newline arrives.
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Zero is end of input and a negative count a read error; both end the script. The leading
    // newline closes any partial line, so "quit" is read as a line of its own.
    if (got <= 0) {
        // End of input: the script is gone, so is the application (after a run under way).
        notifier_->setEnabled(false);
        pending_ += "\nquit\n";
    } else {
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    // While skipping, everything up to and including the first newline belongs to the overlong
    // line and is dropped, which ends skipping; with no newline the whole chunk is dropped and
    // skipping goes on.
    if (skipping_) {
        const auto end = pending_.find('\n');
        pending_.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        skipping_ = end == std::string::npos;
    }
    // A line that does not end is answered once and dropped up to its end rather than kept.
    if (pending_.size() > MAX_LINE && pending_.find('\n') == std::string::npos) {
        // Example: 70000 bytes with no newline yet are cleared and answered with TOO_LONG once;
        // the bytes that follow, up to the next newline, are dropped by the skipping branch above.
        pending_.clear();
        skipping_ = true;
        answer(TOO_LONG);
    }
    drain();
}

void ControlChannel::drain() {
    // While a run is awaited the remaining lines stay in pending_; wait_for_run's timer calls
    // drain again once it has answered.
    while (!waiting_) {
        const auto end = pending_.find('\n');
        if (end == std::string::npos) {
            break;
        }
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        // Lines ending in CRLF are taken like lines ending in LF, so "quit\r" is still "quit".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A line over MAX_LINE can still get here when its newline came in the same read, because
        // read_input only drops input that has no newline. Blank lines are skipped and get no
        // answer.
        if (line.size() > MAX_LINE) {
            answer(TOO_LONG);
        } else if (!line.empty()) {
            handle(line);
        }
    }
}

void ControlChannel::answer(const std::string& json_line) {
    // std::endl flushes, so a script reading the pipe sees each answer as soon as it is written.
    out_ << json_line << std::endl;
}

void ControlChannel::answer(const ordered_json& reply) {
    // Bytes that are not UTF-8 (an argument as typed, a window title) come back as U+FFFD, so
    // that every answer is one line of valid JSON.
    answer(reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void ControlChannel::handle(const std::string& line) {
    try {
        run_command(line);
    } catch (const std::exception& e) {
        ordered_json reply = ordered_json::object();
        reply["error"] = e.what();
        answer(reply);
    }
}

void ControlChannel::run_command(const std::string& line) {
    // The command is the text before the first space and the argument everything after it, so
    // "select Table 1" gives "select" and "Table 1"; without a space the argument is empty.
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    ordered_json reply = ordered_json::object();
    QComboBox* windows = app_.window_selector();
    if (command == "windows") {
        app_.refresh_windows();
        ordered_json titles = ordered_json::array();
        for (int i = 0; i < windows->count(); ++i) {
            titles.push_back(windows->itemText(i).toStdString());
        }
        reply["windows"] = titles;
    } else if (command == "select") {
        app_.refresh_windows();
        // Only an exact title from the refreshed list matches. setCurrentIndex emits
        // currentIndexChanged, which makes the window replan following for the new selection.
        const int row = windows->findText(QString::fromStdString(argument));
        if (row < 0) {
            reply["error"] = "no window titled '" + argument + "'";
        } else {
            windows->setCurrentIndex(row);
            reply["selected"] = argument;
        }
    } else if (command == "calculate") {
        if (app_.running()) {
            reply["error"] = "a calculation is under way";
        } else {
            // Taken before the click, so the answer names the window the run started on.
            const QString window = windows->currentText();
            // click() runs on_calculate synchronously, which sets running_ before the first timer
            // tick; the answer comes from wait_for_run, hence the early return.
            app_.calc_btn()->click();
            wait_for_run(window);
            return;
        }
    } else if (command == "follow") {
        if (argument != "on" && argument != "off") {
            reply["error"] = "follow takes on or off";
        } else {
            // setChecked emits toggled only when the state changes; its handler runs
            // synchronously, so follower() already reflects the new plan on the next line.
            app_.follow_toggle()->setChecked(argument == "on");
            reply["follow"] = argument == "on";
            if (argument == "on" && app_.follower() == nullptr) {
                reply["note"] = idle_status_text(app_.follow_note(), app_.hotkey_problem());
            }
        }
    } else if (command == "panel") {
        if (app_.follower() == nullptr) {
            reply["error"] = "not following";
        } else {
            // Two samples after the command: the table as it is now has been looked at.
            const long since = app_.follower()->counts().samples + 2;
            wait_for_run(windows->currentText(), [this, since] {
                const Follower* f = app_.follower();
                return f == nullptr ||
                       (f->counts().samples >= since && (f->settled() || f->paused()));
            });
            return;
        }
    } else if (command == "profile") {
        reply["profile"] = app_.profile_text();
    } else if (command == "quit") {
        reply["quit"] = true;
        answer(reply);
        // Queued, so the quit answer is written and this handler returns before the event loop
        // ends.
        QTimer::singleShot(0, qApp, &QApplication::quit);
        return;
    } else {
        reply["error"] = "unknown command '" + command + "'";
    }
    answer(reply);
}

void ControlChannel::wait_for_run(const QString& window, std::function<bool()> ready) {
    waiting_ = true;
    auto* timer = new QTimer(this);
    timer->setInterval(20);
    // Only the follow-mode `panel` command passes a condition; that is what adds "calculations" to
    // its answer.
    const bool following = static_cast<bool>(ready);
    connect(timer, &QTimer::timeout, this, [this, timer, window, ready, following] {
        // Each tick returns at once while a run is under way or the condition does not hold, and
        // the timer keeps polling.
        if (app_.running() || (ready && !ready())) {
            return;
        }
        timer->stop();
        // deleteLater rather than delete, because the timer is still emitting the signal this slot
        // runs from.
        timer->deleteLater();
        const PanelState& panel = app_.panel();
        ordered_json reply = ordered_json::object();
        switch (panel.kind) {
        case PanelState::Kind::Error:
            reply["error"] = panel.error_description;
            reply["code"] = panel.error_code;
            break;
        case PanelState::Kind::Result: {
            const ResultView& view = panel.result;
            reply["hero"] = view.hero;
            reply["board"] = view.board;
            reply["street"] = view.street;
            reply["players"] = view.players;
            reply["equity"] = view.equity_text;
            reply["win"] = view.win;
            reply["loss"] = view.loss;
            reply["tie"] = view.tie;
            reply["time"] = view.time;
            reply["range"] = view.range;
            if (!view.precision.empty()) {
                reply["precision"] = view.precision;
            }
            break;
        }
        case PanelState::Kind::Paused:
            reply["paused"] = panel.pause_text;
            break;
        case PanelState::Kind::Empty:
            reply["error"] = "the run ended without a panel";
            reply["code"] = "";
            break;
        }
        if (following) {
            reply["calculations"] = app_.runs_started();
        }
        reply["window"] = window.toStdString();
        answer(reply);
        // Cleared before draining, so the lines that arrived during the wait are now handled in
        // order.
        waiting_ = false;
        drain();
    });
    timer->start();
}

} // namespace feltwise::desktop
