// The corvale program as a process: the local reader on painted tables, overrides, both output
// forms, the webhook lines, settings failures, --serve and the exit codes.
#include "Corvale/corvale_cli.hpp"
#include "Image2-Json/table_regions.hpp"
#include "tests/pipeline/pipeline_helpers.hpp"
#include "tests/support/fake_http_server.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace feltwise::pipeline {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::FakeHttpServer;
using feltwise::testing::FakeReply;
using feltwise::testing::FakeVendorServer;
using feltwise::testing::ProcessResult;
using feltwise::testing::run_process;
using feltwise::testing::TempDir;
using nlohmann::ordered_json;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

ordered_json local_settings() {
    return ordered_json::parse(R"({"vision": {"provider": "local", "model": "local"},
                                   "simulation": {"default_iterations": 2000}})");
}

// Paints a window-only table of the stand-in client and returns its path; the truth file lies
// beside it.
std::string render(const TempDir& dir, const std::string& name,
                   const std::vector<std::string>& options) {
    const std::string out = dir.path() + "/" + name + ".png";
    std::vector<std::string> args = {"--out", out};
    args.insert(args.end(), options.begin(), options.end());
    const ProcessResult r = run_process(test::built_program("table_renderer"), args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
}

// A stand-in table whose hero cards are painted over with the felt just above them; "" when
// the picture could not be written.
std::string render_without_hero_cards(const TempDir& dir) {
    const std::string png =
        render(dir, "nohero", {"--hero", "As Kd", "--board", "Qs Jh 2c", "--players", "5"});
    cv::Mat image = cv::imread(png, cv::IMREAD_COLOR);
    if (image.empty()) {
        return "";
    }
    const auto bounds =
        readers::region_bounds(readers::region_spec("hero_cards"), image.cols, image.rows);
    const cv::Vec3b felt = image.at<cv::Vec3b>(bounds.top - 4, bounds.left);
    cv::rectangle(image, cv::Point(bounds.left, bounds.top),
                  cv::Point(bounds.right - 1, bounds.bottom - 1),
                  cv::Scalar(felt[0], felt[1], felt[2]), cv::FILLED);
    return cv::imwrite(png, image) ? png : "";
}

ordered_json truth_of(const std::string& png) {
    std::ifstream in(png.substr(0, png.size() - 4) + ".json");
    return ordered_json::parse(in);
}

std::vector<std::string> cards_of(const ordered_json& text) {
    std::vector<std::string> cards;
    std::istringstream in(text.is_string() ? text.get<std::string>() : "");
    for (std::string card; in >> card;) {
        cards.push_back(card);
    }
    return cards;
}

class CorvaleLocalReader : public ::testing::Test {
  protected:
    test::CorvaleInstall install_{local_settings()};
    TempDir shots_;
};

TEST_F(CorvaleLocalReader, ReadsPaintedTablesIntoTheOkEnvelope) {
    const std::vector<std::vector<std::string>> tables = {
        {"--hero", "As Kd", "--board", "Qs Jh 2c", "--players", "6"},
        {"--hero", "Th 9h", "--board", "8c 7d 2s 4h", "--players", "3", "--felt", "blue"},
        {"--hero", "Qc Qd", "--board", "", "--players", "8", "--width", "1024", "--height", "576"},
    };
    int index = 0;
    for (const auto& options : tables) {
        const std::string png = render(shots_, "table" + std::to_string(index++), options);
        const ordered_json truth = truth_of(png);
        const ProcessResult r = install_.run({png, "--json", "--seed", "4"});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const ordered_json envelope = ordered_json::parse(r.out);
        ASSERT_EQ(envelope["status"], "OK") << r.out;
        EXPECT_EQ(envelope["input"]["hero"], ordered_json(cards_of(truth["hero"]))) << png;
        EXPECT_EQ(envelope["input"]["board"], ordered_json(cards_of(truth["board"]))) << png;
        EXPECT_EQ(envelope["input"]["street"], truth["street"]) << png;
        EXPECT_EQ(envelope["input"]["players"], truth["players"]) << png;
        // The local reader reports pot and stack as 0.0, whatever the banner shows.
        EXPECT_EQ(envelope["input"]["pot"], 0.0);
        EXPECT_EQ(envelope["result"][0]["iterations"], 2000);
    }
}

TEST_F(CorvaleLocalReader, OverridesReplaceWhatWasRead) {
    const std::string png =
        render(shots_, "flop", {"--hero", "As Kd", "--board", "Qs Jh 2c", "--players", "6"});
    const ProcessResult r =
        install_.run({png, "--players", "3", "--hero", "7c 7d", "--board", "2h 3h 4h 5d 6d",
                      "--street", "flop", "--pot", "12", "--hero-action", "Raise", "--position",
                      "btn", "--iterations", "10", "--seed", "9"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 13U) << r.out;
    EXPECT_EQ(lines[0], "Status: OK");
    EXPECT_EQ(lines[1], "Players: 3");
    EXPECT_EQ(lines[2], "Street: river"); // corrected by the five board cards
    EXPECT_EQ(lines[3], "Hero: 7c 7d");
    EXPECT_EQ(lines[4], "Board: 2h 3h 4h 5d 6d");
    EXPECT_EQ(lines[5], "Iterations: 100");
    // A percentage as the real-number rule writes it: digits, a point, one or two decimals.
    const auto is_percent = [](const std::string& value) {
        const auto point = value.find('.');
        return point != std::string::npos && point > 0 && value.size() - point - 1 >= 1 &&
               value.size() - point - 1 <= 2 &&
               value.find_first_not_of("0123456789.") == std::string::npos &&
               value.find('.', point + 1) == std::string::npos;
    };
    for (int i = 6; i < 10; ++i) {
        const std::string value = lines[i].substr(lines[i].find(' ') + 1);
        EXPECT_TRUE(is_percent(value)) << lines[i];
    }
    EXPECT_EQ(lines[6].rfind("Win%: ", 0), 0U);
    EXPECT_EQ(lines[7].rfind("Tie%: ", 0), 0U);
    EXPECT_EQ(lines[8].rfind("Loss%: ", 0), 0U);
    EXPECT_EQ(lines[9].rfind("Equity%: ", 0), 0U);
    // Three-handed on the river is counted exactly: C(45, 2) x C(43, 2) outcomes.
    EXPECT_EQ(lines[10], "Method: exact");
    EXPECT_EQ(lines[11], "Outcomes: 893970");
    EXPECT_EQ(lines[12], "Std error%: 0.0");
}

// --range (once, or once per opponent) reaches the simulation; the ranges are the last line of
// the text and the last member of the JSON input; a bad range is INVALID_RANGE.
TEST_F(CorvaleLocalReader, RangesEndTheOutputAndBadOnesAreRefused) {
    const std::string png =
        render(shots_, "ranges", {"--hero", "As Kd", "--board", "Qs Jh 2c", "--players", "6"});
    const std::vector<std::string> spot = {png, "--players", "3", "--seed", "4"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = spot;
        args.insert(args.end(), extra.begin(), extra.end());
        return install_.run(args);
    };
    const ProcessResult plain = with({"--json"});
    const ProcessResult ranged = with({"--json", "--range", "QQ+", "--range", "AhKh"});
    ASSERT_EQ(ranged.exit_code, 0) << ranged.out << ranged.err;
    const ordered_json before = ordered_json::parse(plain.out)["input"];
    ordered_json after = ordered_json::parse(ranged.out)["input"];
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), ordered_json::parse(R"(["QQ+", "AhKh"])")) << after.dump();
    after.erase("ranges");
    std::vector<std::string> keys_before, keys_after;
    for (const auto& [key, value] : before.items()) {
        keys_before.push_back(key);
    }
    for (const auto& [key, value] : after.items()) {
        keys_after.push_back(key);
    }
    EXPECT_EQ(keys_after, keys_before);

    const ProcessResult text = with({"--range", "qq+"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::vector<std::string> lines = lines_of(text.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Ranges: QQ+") << text.out;

    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--range", "AKx"}, {"--range", "QQ+", "--range", "AKs", "--range", "22"}}) {
        std::vector<std::string> extra = {"--json"};
        extra.insert(extra.end(), bad.begin(), bad.end());
        const ProcessResult refused = with(extra);
        EXPECT_EQ(refused.exit_code, 1) << refused.out;
        EXPECT_EQ(ordered_json::parse(refused.out)["error_code"], "INVALID_RANGE") << refused.out;
    }
}

// Two tables on one screenshot: the largest is read, and the user hears of the other one and
// of the command that reads both; a screenshot of one table brings no such note.
TEST_F(CorvaleLocalReader, SaysWhenMoreTablesWereFound) {
    const std::string two =
        render(shots_, "two",
               {"--width",       "960",     "--height",    "540",    "--screen",      "1920x1080",
                "--at",          "900,100", "--hero",      "Ah Kd",  "--board",       "Qs Jh 2c 9d",
                "--players",     "5",       "--second-at", "40,400", "--second-size", "800x450",
                "--second-felt", "blue",    "--seed",      "21"});
    for (const bool json : {false, true}) {
        const ProcessResult r = json ? install_.run({two, "--json", "--seed", "4"})
                                     : install_.run({two, "--seed", "4"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("Note: 2 tables were found on this screenshot; this is the reading "
                             "of the largest. `local_analyzer --all " +
                             two + "` reads every one."),
                  std::string::npos)
            << r.err;
        if (json) {
            EXPECT_EQ(ordered_json::parse(r.out)["input"]["hero"],
                      ordered_json::parse(R"(["Ah", "Kd"])"));
        }
    }
    const std::string one =
        render(shots_, "one", {"--hero", "As Kd", "--board", "Qs Jh 2c", "--players", "6"});
    const ProcessResult r = install_.run({one, "--seed", "4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("tables were found"), std::string::npos) << r.err;
}

TEST_F(CorvaleLocalReader, ATableWithoutHeroCardsIsNotDetected) {
    const std::string png = render_without_hero_cards(shots_);
    ASSERT_FALSE(png.empty());

    ProcessResult r = install_.run({png, "--json"});
    EXPECT_EQ(r.exit_code, 1);
    const ordered_json envelope = ordered_json::parse(r.out);
    EXPECT_EQ(envelope["error_code"], "UNKNOWN_ERROR");
    EXPECT_EQ(envelope["error_description"],
              "Could not detect: hero. Make sure the poker table is visible on screen and your "
              "cards are dealt. Local CV works only with supported poker clients \u2014 try an AI "
              "model (Claude or GPT) for better compatibility.");
    r = install_.run({png});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{"Status: ERROR",
                                        "Error: [UNKNOWN_ERROR] " +
                                            envelope["error_description"].get<std::string>()}));
}

// A PokerTH screenshot read without --profile: the built-in profile finds no hero cards, and the
// message names the installed profile that reads them; a table no profile reads gets no hint.
TEST_F(CorvaleLocalReader, AnInstalledProfileThatReadsTheTableIsNamed) {
    fs::create_directory_symlink(fs::path(FELTWISE_SOURCE_DIR) / "profiles",
                                 fs::path(install_.dir().path()) / "profiles");
    const std::string shot =
        FELTWISE_SOURCE_DIR "/profiles/pokerth/samples/p6_default_1024x600.png";
    ProcessResult r = install_.run({shot, "--json"});
    EXPECT_EQ(r.exit_code, 1);
    ordered_json envelope = ordered_json::parse(r.out);
    EXPECT_EQ(envelope["error_code"], "UNKNOWN_ERROR");
    const std::string description = envelope["error_description"].get<std::string>();
    EXPECT_EQ(description.rfind("Could not detect: hero.", 0), 0u) << description;
    const std::string hint = " The pokerth profile reads this table: --profile pokerth.";
    ASSERT_GE(description.size(), hint.size());
    EXPECT_EQ(description.substr(description.size() - hint.size()), hint) << description;
    // What the hint says works.
    r = install_.run({shot, "--json", "--profile", "pokerth", "--iterations", "200"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ordered_json::parse(r.out)["input"]["hero"], ordered_json::parse(R"(["5s", "9s"])"));

    // The stand-in table with its hero's cards painted over: no profile reads them.
    const std::string png = render_without_hero_cards(shots_);
    ASSERT_FALSE(png.empty());
    r = install_.run({png, "--json"});
    envelope = ordered_json::parse(r.out);
    EXPECT_EQ(envelope["error_description"].get<std::string>().find("profile reads"),
              std::string::npos)
        << envelope["error_description"];
}

// Runs against the fake vendor, with the key in the settings file.
class CorvaleVision : public ::testing::Test {
  protected:
    FakeVendorServer vendor_;
    test::VendorEnvironment env_{vendor_};
    test::CorvaleInstall install_{ordered_json::parse(
        R"({"vision": {"provider": "claude", "model": "claude-sonnet-4-6",
                       "api_key": "sk-ant-very-secret"},
            "ultrathink": {"api_key": "sk-ant-advice-secret"}})")};
    TempDir dir_;
    std::string image_ = test::write_png(dir_.path());
    void SetUp() override {
        vendor_.reply_text(R"({"players": 4, "street": "preflop", "hero": "Jh Jd",
                               "board": null, "pot": 2, "hero_stack": 50})");
    }
    ProcessResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), image_);
        args.insert(args.end(), {"--iterations", "500", "--seed", "5"});
        return install_.run(args);
    }
};

TEST_F(CorvaleVision, TextLinesOfAPreflopResultAndTheAdvice) {
    ProcessResult r = run({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 13U);
    EXPECT_EQ(lines[1], "Players: 4");
    EXPECT_EQ(lines[2], "Street: preflop");
    EXPECT_EQ(lines[3], "Hero: Jh Jd");
    EXPECT_EQ(lines[4], "Board: -");
    EXPECT_EQ(lines[5], "Iterations: 500");
    EXPECT_EQ(lines[10], "Method: monte_carlo");
    EXPECT_EQ(lines[11], "Outcomes: 500");
    EXPECT_EQ(lines[12].rfind("Std error%: ", 0), 0U);

    vendor_.reply_text(R"({"players": 4, "street": "preflop", "hero": "Jh Jd"})");
    r = run({"--ultrathink"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 16U) << r.out;
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[14], "--- Strategy Analysis ---");
    // The fake answers the advice request with the same text as the reading.
    EXPECT_EQ(lines[15], R"({"players": 4, "street": "preflop", "hero": "Jh Jd"})");
    const auto requests = vendor_.requests();
    EXPECT_EQ(requests.back().header("x-api-key"), "sk-ant-advice-secret");
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
}

TEST_F(CorvaleVision, ErrorsPrintTheirCodeAndExitWithOne) {
    vendor_.reply_error(401, "authentication_error", "invalid x-api-key sk-ant-very-secret");
    ProcessResult r = run({});
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2U) << r.out;
    EXPECT_EQ(lines[0], "Status: ERROR");
    EXPECT_EQ(lines[1].rfind("Error: [IMAGE_ANALYSIS_FAILED] ", 0), 0U) << lines[1];
    EXPECT_EQ(r.out.find("sk-ant-very-secret"), std::string::npos) << r.out;

    r = install_.run({dir_.path() + "/absent.png"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{"Status: ERROR", "Error: [IMAGE_ANALYSIS_FAILED] Image not "
                                                         "found: " +
                                                             dir_.path() + "/absent.png"}));
    EXPECT_TRUE(vendor_.requests().size() == 1U);
}

TEST_F(CorvaleVision, WebhookGetsTheEnvelopeAndItsLinesFollowTheResult) {
    FakeHttpServer hook;
    hook.set_reply(FakeReply{200, "fine", "text/plain", {}, {}});
    ProcessResult r = run({"--send-webhook", "--webhook-url", hook.url("/hook")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 15U) << r.out;
    EXPECT_EQ(lines[13], "Webhook sent: True");
    EXPECT_EQ(lines[14], "Webhook response: 200 OK");

    r = run({"--json", "--send-webhook", "--webhook-url", hook.url("/hook")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ordered_json envelope = ordered_json::parse(r.out);
    EXPECT_EQ(r.out.find("Webhook"), std::string::npos);
    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/hook");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].body, feltwise::dump_line(envelope));

    r = run({"--send-webhook"});
    EXPECT_EQ(r.exit_code, 0);
    lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 15U) << r.out;
    EXPECT_EQ(lines[13], "Webhook sent: False");
    EXPECT_EQ(lines[14], "Webhook error: Webhook URL not provided. Use --webhook-url with "
                         "--send-webhook.");

    // A refused delivery is shown and does not change the exit status.
    r = run({"--send-webhook", "--webhook-url",
             "http://127.0.0.1:" + std::to_string(feltwise::testing::closed_port()) + "/"});
    EXPECT_EQ(r.exit_code, 0);
    lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 15U) << r.out;
    EXPECT_EQ(lines[13], "Webhook sent: False");
    EXPECT_EQ(lines[14].rfind("Webhook response: ", 0), 0U);

    // An ERROR result is delivered too, and the exit status stays 1.
    r = run({"--hero", "Jh", "--send-webhook", "--webhook-url", hook.url("/hook")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_of(r.out).at(1),
              "Error: [INVALID_HERO_CARDS_COUNT] Texas Hold'em requires exactly 2 hero cards.");
    EXPECT_EQ(lines_of(r.out).at(2), "Webhook sent: True");
    EXPECT_EQ(ordered_json::parse(hook.requests().back().body)["status"], "ERROR");
}

class CorvaleFrame : public ::testing::Test {
  protected:
    test::CorvaleInstall install_{local_settings()};
};

TEST_F(CorvaleFrame, SettingsFailuresAreConfigErrors) {
    install_.remove_settings();
    ProcessResult r = install_.run({"x.png", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string missing = "Settings file not found: " + install_.settings_path();
    EXPECT_EQ(r.out, "{\n  \"status\": \"ERROR\",\n  \"error_code\": \"CONFIG_ERROR\",\n"
                     "  \"error_description\": \"" +
                         missing + "\"\n}\n");
    r = install_.run({"x.png"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + missing + "\n");

    install_.write_settings("{\"vision\": ");
    r = install_.run({"--json", "x.png"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(ordered_json::parse(r.out)["error_code"], "CONFIG_ERROR");
}

TEST_F(CorvaleFrame, ImagePathIsRequiredWithoutServe) {
    const ProcessResult r = install_.run({"--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: image_path is required when not using --serve.\n");
}

TEST(CorvaleServe, AddressComesFromSettingsAndPort) {
    using Address = std::pair<std::string, int>;
    EXPECT_EQ(serve_address(ordered_json::object(), std::nullopt), (Address{"0.0.0.0", 5000}));
    const auto settings = ordered_json::parse(R"({"server": {"host": "127.0.0.1", "port": 5050}})");
    EXPECT_EQ(serve_address(settings, std::nullopt), (Address{"127.0.0.1", 5050}));
    EXPECT_EQ(serve_address(settings, 6123), (Address{"127.0.0.1", 6123}));
}

TEST_F(CorvaleFrame, ServeOnABusyPortFailsWithExitOne) {
    FakeHttpServer busy;
    install_.write_settings(R"({"server": {"host": "127.0.0.1"}})");
    const ProcessResult r = install_.run({"--serve", "--port", std::to_string(busy.port())});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: Could not listen on 127.0.0.1:" + std::to_string(busy.port()) + ".\n");
}

TEST_F(CorvaleFrame, TheParserRefusesBadOptionsWithExitTwo) {
    const std::vector<std::vector<std::string>> refused = {
        {"x.png", "--street", "FLOP"},
        {"x.png", "--players", "six"},
        {"x.png", "--pot", "1,5"},
        {"x.png", "--unknown"},
        {"x.png", "--seed"},
        {"x.png", "--iterations", "1.5"},
        {"--serve", "--port", "99999999999"},
        {"--serve", "--port", "-5"},
        {"--serve", "--port", "65536"},
        {"x.png", "--opponents", "all"},
    };
    for (const auto& args : refused) {
        const ProcessResult r = install_.run(args);
        EXPECT_EQ(r.exit_code, 2) << args[1];
        EXPECT_NE(r.err.find("corvale: error: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const ProcessResult help = install_.run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Corvale - Poker Screenshot -> Equity -> Strategy Pipeline"),
              std::string::npos);
    EXPECT_NE(help.out.find("Enable LLM strategy analysis after simulation."), std::string::npos);
}

TEST(ParseCliArgs, BuildsTheOverrideRecord) {
    std::ostringstream out, err;
    const ParsedCli parsed = parse_cli_args({"shot.png",
                                             "--players",
                                             "5",
                                             "--street",
                                             "turn",
                                             "--hero",
                                             "As Kd",
                                             "--board",
                                             "",
                                             "--pot",
                                             "2.5",
                                             "--hero-stack",
                                             "10",
                                             "--hero-action",
                                             "call",
                                             "--position",
                                             "SB",
                                             "--variant",
                                             "omaha",
                                             "--iterations",
                                             "700",
                                             "--seed",
                                             "-1",
                                             "--ultrathink",
                                             "--json",
                                             "--webhook-url",
                                             "http://127.0.0.1:1/",
                                             "--send-webhook",
                                             "--port",
                                             "7000",
                                             "--opponents",
                                             "at_table"},
                                            out, err);
    ASSERT_TRUE(parsed.args) << err.str();
    const CliArgs& a = *parsed.args;
    EXPECT_EQ(a.image_path, "shot.png");
    EXPECT_EQ(a.options.players, 5);
    EXPECT_EQ(a.options.street, "turn");
    EXPECT_EQ(a.options.hero, "As Kd");
    EXPECT_EQ(a.options.board, "");
    EXPECT_EQ(a.options.pot, 2.5);
    EXPECT_EQ(a.options.hero_stack, 10.0);
    EXPECT_EQ(a.options.hero_action, "call");
    EXPECT_EQ(a.options.position, "SB");
    EXPECT_EQ(a.options.variant, "omaha");
    EXPECT_EQ(a.options.iterations, 700);
    EXPECT_EQ(a.options.seed, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(a.options.ultrathink);
    EXPECT_TRUE(a.json);
    EXPECT_TRUE(a.send_webhook);
    EXPECT_EQ(a.webhook_url, "http://127.0.0.1:1/");
    EXPECT_EQ(a.port, 7000);
    EXPECT_EQ(a.options.opponents, "at_table");
    EXPECT_FALSE(a.serve);

    const ParsedCli bare = parse_cli_args({}, out, err);
    ASSERT_TRUE(bare.args);
    EXPECT_FALSE(bare.args->image_path);
    EXPECT_FALSE(bare.args->options.players);
    EXPECT_FALSE(bare.args->options.iterations);
    EXPECT_FALSE(bare.args->options.opponents);
    EXPECT_FALSE(bare.args->options.ultrathink);
}

} // namespace
} // namespace feltwise::pipeline
