/*
 * Captures the primary screen as tightly packed RGB bytes, three per pixel with no padding between
 * rows, and makes unique empty temporary files named for PNG output. qt_grab_screen needs a
 * running QGuiApplication and runs the actual grab on that application's thread. A call from that
 * thread grabs directly. A call from any other thread queues the grab there and waits for it. An
 * error raised during the grab is carried back as text and thrown again in the caller's thread.
 */
#include "desktop/screen_grab.hpp"

#include "platform/errors.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace feltwise::desktop {
namespace {

RgbImage grab_on_this_thread() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        throw RuntimeError("No screen to capture.");
    }
    // Window id 0 grabs the whole screen. The conversion fixes the layout at three bytes per
    // pixel, so the row copy below can assume it.
    const QImage grabbed = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB888);
    if (grabbed.isNull()) {
        throw RuntimeError("The screen could not be captured.");
    }
    RgbImage image;
    image.width = grabbed.width();
    image.height = grabbed.height();
    // Each source row is copied by itself because QImage pads every scan line to four bytes. For
    // example, 1366 pixels make 4098 bytes of colour, but each scan line holds 4100 bytes.
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3,
                    grabbed.constScanLine(y), static_cast<std::size_t>(image.width) * 3);
    }
    return image;
}

} // namespace

RgbImage qt_grab_screen() {
    QCoreApplication* app = QCoreApplication::instance();
    // qobject_cast gives null both when no application exists and when it is only a
    // QCoreApplication, so both cases fail here.
    if (qobject_cast<QGuiApplication*>(app) == nullptr) {
        throw RuntimeError("No screen to capture.");
    }
    // A blocking queued call to the caller's own thread would wait on itself forever, so the GUI
    // thread grabs directly.
    if (QThread::currentThread() == app->thread()) {
        return grab_on_this_thread();
    }
    RgbImage image;
    std::string failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            // The exception is caught inside the lambda because it cannot cross the queued call.
            // Its message is rethrown in the caller's thread instead.
            try {
                image = grab_on_this_thread();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        },
        Qt::BlockingQueuedConnection);
    if (!failure.empty()) {
        throw RuntimeError(failure);
    }
    return image;
}

std::filesystem::path create_temp_png() {
    std::string name = (std::filesystem::temp_directory_path() / "feltwise-XXXXXX.png").string();
    // The suffix length 4 keeps ".png" in place while mkstemps replaces the six X's in the buffer
    // with a unique name.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        throw RuntimeError(std::string("Could not create a temporary file: ") +
                           std::strerror(errno));
    }
    ::close(fd);
    return name;
}

} // namespace feltwise::desktop
