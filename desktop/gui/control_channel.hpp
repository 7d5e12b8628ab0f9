#pragma once
// ControlChannel: a test hook that lets a script drive the real main window as a user would
// (`feltwise --control`). It reads one command a line from standard input and answers each
// with one JSON line on standard output, taken from what the window shows:
//
//   windows          {"windows": ["Entire screen", "PokerTH ...", ...]} (the list refreshed)
//   select TITLE     {"selected": "TITLE"} or {"error": "no window titled 'TITLE'"}
//   calculate        presses Calculate and waits for the run's end:
//                    {"hero": "Qd Kh", "board": "Qs 7c 3s", "street": "flop", "players": "6",
//                     "equity": "43.18%", "win": "...", "loss": "...", "tie": "...",
//                     "time": "1.2s", "range": "random", "precision": "± 0.35",
//                     "window": "TITLE"}
//                    or {"error": "<description>", "code": "ERROR", "window": "TITLE"}
//   profile          {"profile": "Table profile: pokerth"}
//   follow on|off    sets the Follow toggle: {"follow": true} or, when following cannot run,
//                    {"follow": true, "note": "<why>"}
//   panel            with follow mode on, presses nothing: waits until the follower has looked
//                    at the table twice since the command and has nothing left to do, then
//                    answers as calculate does, with "calculations" (runs so far) added, or
//                    {"paused": "<what the panel says>", ...} while following is paused
//   quit             {"quit": true}, then the application ends (so does the end of input)
//
// Anything else answers {"error": "unknown command ..."}; every line gets its one JSON line,
// also one that is not UTF-8 (such bytes are answered as U+FFFD) or one whose handling fails.
// Without --control nothing listens.

#include "platform/json_writer.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <iosfwd>
#include <string>

class QSocketNotifier;

namespace feltwise::desktop {

class FeltwiseApp;

class ControlChannel : public QObject {
  public:
    // Answers go to `out`, one line each, flushed.
    ControlChannel(FeltwiseApp& app, std::ostream& out);

    // Reads commands from standard input from now on; its end quits the application.
    void listen_on_stdin();

    // One command line, as read from the input (a calculation is answered when it ends).
    void handle(const std::string& line);
    bool waiting() const { return waiting_; }

    static constexpr std::size_t MAX_LINE = 64 * 1024;

  private:
    void read_input();
    void drain(); // handles the complete lines read, unless a run is awaited
    void run_command(const std::string& line);
    void answer(const std::string& json_line);
    void answer(const ordered_json& reply);
    // Answers with the panel once `ready` holds (checked every 20 ms).
    void wait_for_run(const QString& window, std::function<bool()> ready = {});

    FeltwiseApp& app_;
    std::ostream& out_;
    QSocketNotifier* notifier_ = nullptr;
    std::string pending_;
    bool waiting_ = false;
    bool skipping_ = false; // the rest of a line too long to keep
};

} // namespace feltwise::desktop
