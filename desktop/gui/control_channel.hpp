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
//                     "time": "1.2s", "window": "TITLE"}
//                    or {"error": "<description>", "code": "ERROR", "window": "TITLE"}
//   profile          {"profile": "Table profile: pokerth"}
//   quit             {"quit": true}, then the application ends (so does the end of input)
//
// Anything else answers {"error": "unknown command ..."}. Without --control nothing listens.

#include <QObject>
#include <QString>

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

private:
    void read_input();
    void drain(); // handles the complete lines read, unless a run is awaited
    void answer(const std::string& json_line);
    void wait_for_run(const QString& window);

    FeltwiseApp& app_;
    std::ostream& out_;
    QSocketNotifier* notifier_ = nullptr;
    std::string pending_;
    bool waiting_ = false;
};

} // namespace feltwise::desktop
