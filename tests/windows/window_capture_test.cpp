// window_capture.exe run as a user would: --list prints our windows' shown titles in stacking
// order, --window writes the window's picture into a PNG (by its shown or its full title,
// also while it is covered), an unknown title is an error, --screen writes the whole screen;
// the PNG writer itself.
#include "desktop/png_file.hpp"
#include "desktop/win32_text.hpp"
#include "platform/errors.hpp"
#include "tests/windows/image_compare.hpp"
#include "tests/windows/test_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

namespace feltwise::windows_test {
namespace {

namespace fs = std::filesystem;

// Keeps the lines that begin with prefix, in their order; a trailing \r is cut first, so text that
// still ends its lines with "\r\n" works too.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(WindowCaptureProgram, ListsTheShownTitlesInStackingOrder) {
    // "FwCli long table " is 17 characters, so the title has 60, and the list shows its first 50
    // plus "...".
    const std::wstring long_title = L"FwCli long table " + std::wstring(43, L'y');
    TestWindow lower(L"FwCli lower", 10, 10, 80, 60);
    // Hidden, so it must not appear in the listing at all.
    TestWindow hidden(L"FwCli hidden", 20, 20, 80, 60, false);
    TestWindow long_one(long_title, 30, 30, 80, 60);
    TestWindow upper(L"FwCli upper", 40, 40, 80, 60);
    const ProgramRun run = run_program(L"window_capture.exe", {L"--list"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Entire screen\n", 0), 0u) << run.out;
    const std::vector<std::string> expected = {
        "FwCli upper", desktop::utf8_of(long_title.substr(0, 50)) + "...", "FwCli lower"};
    EXPECT_EQ(lines_starting(run.out, "FwCli"), expected) << run.out;
}

TEST(WindowCaptureProgram, WritesTheWindowsPictureByEitherTitle) {
    constexpr int WIDTH = 171, HEIGHT = 93;
    const std::wstring long_title = L"FwCli capture " + std::wstring(46, L'z');
    TestWindow table(long_title, 211, 143, WIDTH, HEIGHT);
    TempFolder folder;
    struct Case {
        const char* what;
        std::wstring title;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"shown title", long_title.substr(0, 50) + L"...", false},
        {"full title", long_title, false},
        {"shown title, covered", long_title.substr(0, 50) + L"...", true},
    };
    for (const auto& c : cases) {
        if (c.covered && !desktop_composed()) {
            // Without composition a program reads another program's window from the screen,
            // and Wine has nothing there where the window is covered (black); the capture of a
            // covered window of this program is tested in Capture.
            std::cout << "[ NOTE     ] " << c.what << ": left out, the desktop is not composed\n";
            continue;
        }
        const std::wstring out = folder.path() + L"\\window.png";
        std::error_code ignored;
        // Removed first, so a file from the previous case cannot pass for this case's output.
        fs::remove(out, ignored);
        std::optional<TestWindow> cover;
        if (c.covered) {
            // The cover spans 200..500 by 130..330 and the table 211..382 by 143..236, so the
            // table is wholly hidden.
            cover.emplace(L"FwCli cover", 200, 130, 300, 200, true, RGB(250, 250, 0));
        }
        const ProgramRun run =
            run_program(L"window_capture.exe", {L"--window", c.title, L"--out", out});
        ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        // The program prints the output path and the captured size, here 171x93.
        EXPECT_EQ(run.out, desktop::utf8_of(out) + ": 171x93\n") << c.what;
        const PngRead png = read_png(out);
        ASSERT_EQ(png.failure, "") << c.what;
        EXPECT_EQ(png.bit_depth, 8) << c.what;
        EXPECT_EQ(png.colour_type, 2) << c.what;
        EXPECT_EQ(differences(png.image, picture(WIDTH, HEIGHT)), "") << c.what;
    }
}

TEST(WindowCaptureProgram, UnknownTitleIsAnErrorAndScreenIsTheWholeScreen) {
    TestWindow table(L"FwCli screen", 300, 200, 64, 48);
    TempFolder folder;
    const std::wstring out = folder.path() + L"\\shot.png";
    const ProgramRun unknown =
        run_program(L"window_capture.exe", {L"--window", L"FwCli no such window", L"--out", out});
    // Exit code 1, with the message on stderr only and no file written.
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "Error: no window titled 'FwCli no such window'\n");
    EXPECT_EQ(unknown.out, "");
    EXPECT_FALSE(fs::exists(out));

    const ProgramRun screen = run_program(L"window_capture.exe", {L"--screen", L"--out", out});
    ASSERT_EQ(screen.exit_code, 0) << screen.err;
    const PngRead png = read_png(out);
    ASSERT_EQ(png.failure, "");
    // The screen capture has the size of the primary screen as GetSystemMetrics reports it.
    EXPECT_EQ(png.image.width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(png.image.height, GetSystemMetrics(SM_CYSCREEN));
    // The table's own rectangle, cut from the screen capture, must hold its picture.
    EXPECT_EQ(differences(crop(png.image, 300, 200, 64, 48), picture(64, 48)), "");
}

TEST(PngFile, DecodesToTheSamePixelsAndFailuresAreOurMessage) {
    TempFolder folder;
    // 1x1 is the smallest image; 37x23 has rows of 111 bytes, not a multiple of four; 640x3 is
    // wide and short.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{640, 3}}) {
        const std::wstring path = folder.path() + L"\\p.png";
        desktop::write_png(picture(width, height), path);
        const PngRead png = read_png(path);
        ASSERT_EQ(png.failure, "");
        EXPECT_EQ(png.colour_type, 2);
        EXPECT_EQ(differences(png.image, picture(width, height)), "") << width << "x" << height;
    }
    const fs::path missing = fs::path(folder.path()) / "no such folder" / "p.png";
    try {
        desktop::write_png(picture(4, 4), missing);
        // Reached only if write_png returned without throwing.
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const RuntimeError& e) {
        // The message must begin with "Could not write", the path and ": ", whatever reason
        // follows.
        EXPECT_EQ(std::string(e.what()).rfind("Could not write " + missing.string() + ": ", 0), 0u)
            << e.what();
    }
    // An empty default image is refused with the same error type.
    EXPECT_THROW(desktop::write_png(desktop::RgbImage{}, fs::path(folder.path()) / "e.png"),
                 RuntimeError);
}

} // namespace
} // namespace feltwise::windows_test
