#include "Image2-Json/poker_analyzer.hpp"

#include "platform/base64.hpp"
#include "platform/errors.hpp"
#include "tests/readers/image_files.hpp"
#include "tests/support/fake_vendor_server.hpp"
#include "tests/support/process.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace feltwise::readers {
namespace {

using testing::FakeVendorServer;
using testing::RecordedRequest;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* KEY = "sk-ant-test-KEY-77";

const char* const READING_REPLY =
    "```json\n{\"players\": 6, \"street\": \"flop\", \"hero\": \"As Kd\", \"board\": \"Th 7c "
    "2d\", \"pot\": 0.15, \"hero_stack\": 2.5, \"hero_action\": null, \"position\": \"BTN\", "
    "\"hand_id\": \"123\", \"stakes\": \"\u20ac0.01/\u20ac0.02\", \"best_hand\": null}\n```";

ordered_json cfg(const std::string& model) {
    ordered_json config = ordered_json::object();
    config["provider"] = "ignored";
    config["api_key"] = KEY;
    config["model"] = model;
    config["note"] = "further members are ignored";
    return config;
}

std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

using Keys = std::vector<std::string>;

// The instruction, line by line as the analyzer must send it.
const std::vector<std::string> PROMPT_LINES = {
    "You are a poker table analyzer.",
    "Analyze the poker table screenshot and return ONLY a valid JSON object with NO additional "
    "text, markdown, or explanation.",
    "",
    "Required JSON format:",
    "{",
    R"(  "players": <number of players at table>,)",
    R"(  "street": "<preflop|flop|turn|river>",)",
    R"(  "hero": "<hero hole cards, e.g. 'As Kd'>",)",
    R"(  "board": "<community cards or null if preflop, e.g. 'Th 7c 2d'>",)",
    R"(  "pot": <pot size as float>,)",
    R"(  "hero_stack": <hero stack as float>,)",
    R"(  "hero_action": "<fold|call|raise|check|null if pending>",)",
    R"(  "position": "<BTN|SB|BB|UTG|MP|CO|null if unknown>",)",
    R"(  "hand_id": "<hand ID string or null>",)",
    "  \"stakes\": \"<stakes string e.g. '\u20ac0.01/\u20ac0.02' or null>\",",
    R"(  "best_hand": "<best hand description or null>")",
    "}",
    "",
    "IMPORTANT - Reading community cards (board):",
    "- The board cards are the face-up cards dealt in the CENTER of the table.",
    "- On flop there are exactly 3 board cards, on turn 4, on river 5.",
    "- If you detect the street is flop/turn/river, you MUST also read the board cards - they "
    "are always visible in the center.",
    "- Do NOT confuse board cards with player hole cards or discarded cards.",
    "- If cards appear face-up in the middle of the table, those ARE the board cards.",
    "",
    "Card notation: rank + suit (A=Ace, K=King, Q=Queen, J=Jack, T=Ten, 9-2)",
    "Suits: s=spades, h=hearts, d=diamonds, c=clubs",
    "Example: As=Ace of spades, Kd=King of diamonds",
    "",
    "Return ONLY the JSON object, nothing else.",
};

TEST(SystemPrompt, IsThirtyLinesWithoutAFinalLineFeed) {
    ASSERT_EQ(PROMPT_LINES.size(), 30U);
    std::string joined;
    for (size_t i = 0; i < PROMPT_LINES.size(); ++i) {
        joined += (i ? "\n" : "") + PROMPT_LINES[i];
    }
    EXPECT_EQ(std::string(SYSTEM_PROMPT), joined);
    EXPECT_NE(SYSTEM_PROMPT.back(), '\n');
    // "€" is the one character U+20AC, in UTF-8.
    EXPECT_NE(SYSTEM_PROMPT.find("'\xE2\x82\xAC"
                                 "0.01/\xE2\x82\xAC"
                                 "0.02'"),
              std::string::npos);
    EXPECT_EQ(USER_TEXT, "Analyze this poker table screenshot and return JSON.");
}

class VisionReaders : public ::testing::Test {
  protected:
    FakeVendorServer server;
    ScopedEnv anthropic_base{"ANTHROPIC_BASE_URL", server.anthropic_base_url()};
    ScopedEnv openai_base{"OPENAI_BASE_URL", server.openai_base_url()};
    TempDir dir;

    std::string screenshot(int width, int height, const std::string& extension = ".png") {
        return dir.write("shot" + std::to_string(width) + "x" + std::to_string(height) + extension,
                         testing::encoded(testing::test_screenshot(width, height), extension));
    }

    RecordedRequest only_request() const {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1U);
        return requests.empty() ? RecordedRequest{} : requests.back();
    }
};

cv::Mat sent_png(const std::string& base64) {
    const std::string png = base64_decode(base64);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    return testing::decode_bytes(png);
}

TEST_F(VisionReaders, ClaudeRequestCarriesExactlyTheNamedMembers) {
    server.reply_text(READING_REPLY);
    const auto reading = analyze_with_claude(screenshot(1920, 1080), cfg("claude-test-model"));
    EXPECT_EQ(reading.dump(),
              "{\"players\":6,\"street\":\"flop\",\"hero\":\"As Kd\",\"board\":\"Th 7c 2d\","
              "\"pot\":0.15,\"hero_stack\":2.5,\"hero_action\":null,\"position\":\"BTN\","
              "\"hand_id\":\"123\",\"stakes\":\"\u20ac0.01/\u20ac0.02\",\"best_hand\":null,"
              "\"players_in_hand\":null}");

    const auto request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), KEY);
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("content-type"), "application/json");

    const auto body = ordered_json::parse(request.body);
    EXPECT_EQ(keys_of(body), (Keys{"model", "max_tokens", "system", "messages"}));
    EXPECT_EQ(body["model"], "claude-test-model");
    EXPECT_EQ(body["max_tokens"], 1024);
    EXPECT_EQ(body["system"], std::string(SYSTEM_PROMPT));
    ASSERT_EQ(body["messages"].size(), 1U);
    const auto& message = body["messages"][0];
    EXPECT_EQ(keys_of(message), (Keys{"role", "content"}));
    EXPECT_EQ(message["role"], "user");
    ASSERT_EQ(message["content"].size(), 2U);
    const auto& image = message["content"][0];
    EXPECT_EQ(keys_of(image), (Keys{"type", "source"}));
    EXPECT_EQ(image["type"], "image");
    EXPECT_EQ(keys_of(image["source"]), (Keys{"type", "media_type", "data"}));
    EXPECT_EQ(image["source"]["type"], "base64");
    EXPECT_EQ(image["source"]["media_type"], "image/png");
    const auto& text = message["content"][1];
    EXPECT_EQ(keys_of(text), (Keys{"type", "text"}));
    EXPECT_EQ(text["type"], "text");
    EXPECT_EQ(text["text"], std::string(USER_TEXT));

    const cv::Mat png = sent_png(image["source"]["data"].get<std::string>());
    EXPECT_EQ(png.size(), cv::Size(1600, 900));
}

TEST_F(VisionReaders, OpenAIRequestCarriesExactlyTheNamedMembers) {
    server.reply_text("  {\"players\": 2}\n");
    const auto reading = analyze_with_openai(screenshot(2156, 1000), cfg("gpt-test"));
    EXPECT_EQ(reading.dump(), R"({"players":2,"players_in_hand":null})");

    const auto request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(request.header("content-type"), "application/json");

    const auto body = ordered_json::parse(request.body);
    EXPECT_EQ(keys_of(body), (Keys{"model", "max_tokens", "messages"}));
    EXPECT_EQ(body["model"], "gpt-test");
    EXPECT_EQ(body["max_tokens"], 1024);
    ASSERT_EQ(body["messages"].size(), 2U);
    const auto& system = body["messages"][0];
    EXPECT_EQ(keys_of(system), (Keys{"role", "content"}));
    EXPECT_EQ(system["role"], "system");
    EXPECT_EQ(system["content"], std::string(SYSTEM_PROMPT));
    const auto& user = body["messages"][1];
    EXPECT_EQ(keys_of(user), (Keys{"role", "content"}));
    EXPECT_EQ(user["role"], "user");
    ASSERT_EQ(user["content"].size(), 2U);
    const auto& image = user["content"][0];
    EXPECT_EQ(keys_of(image), (Keys{"type", "image_url"}));
    EXPECT_EQ(image["type"], "image_url");
    EXPECT_EQ(keys_of(image["image_url"]), (Keys{"url"}));
    const std::string url = image["image_url"]["url"];
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    EXPECT_EQ(user["content"][1],
              ordered_json::parse(R"({"type": "text", "text": "Analyze this poker table )"
                                  R"(screenshot and return JSON."})"));

    EXPECT_EQ(sent_png(url.substr(prefix.size())).size(), cv::Size(1599, 742));
}

struct SentCase {
    const char* name;
    std::string path;
    cv::Size sent_size;
    int sent_channels;
};

TEST_F(VisionReaders, ImagesAreSentAsPngOfThePreparedSize) {
    const auto png_file = [](int w, int h) {
        return testing::encoded(testing::test_screenshot(w, h), ".png");
    };
    const auto other = [](int w, int h, const char* ext) {
        return testing::encoded(testing::test_screenshot(w, h), ext);
    };
    const cv::Mat exact = testing::test_screenshot(1600, 1200);
    const auto palette = testing::striped_palette_image(90, 40);
    const auto big = testing::striped_palette_image(2000, 1000);
    const SentCase cases[] = {
        {"1920x1080 png", dir.write("a.png", png_file(1920, 1080)), {1600, 900}, 3},
        {"1600x1200 png", dir.write("b.png", testing::encoded(exact, ".png")), {1600, 1200}, 3},
        {"2156x1000 png", dir.write("c.png", png_file(2156, 1000)), {1599, 742}, 3},
        {"jpeg", dir.write("d.jpg", other(800, 600, ".jpg")), {800, 600}, 3},
        {"webp", dir.write("e.webp", other(640, 480, ".webp")), {640, 480}, 3},
        {"palette png", dir.write("f.png", testing::palette_png(palette)), {90, 40}, 4},
        {"gif", dir.write("g.gif", testing::gif_file(palette, 90, 40)), {90, 40}, 4},
        {"large gif", dir.write("h.gif", testing::gif_file(big, 2000, 1000)), {1600, 800}, 4},
    };
    for (const auto& c : cases) {
        const std::string& path = c.path;
        const auto before = server.requests().size();
        analyze_with_claude(path, cfg("m"));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        const auto body = ordered_json::parse(requests.back().body);
        const auto& source = body["messages"][0]["content"][0]["source"];
        EXPECT_EQ(source["media_type"], "image/png") << c.name;
        const cv::Mat png = sent_png(source["data"].get<std::string>());
        EXPECT_EQ(png.size(), c.sent_size) << c.name;
        EXPECT_EQ(png.channels(), c.sent_channels) << c.name;
        if (std::string(c.name) == "1600x1200 png") {
            EXPECT_EQ(cv::norm(png, exact, cv::NORM_INF), 0.0) << "re-encoded, not resampled";
        }
    }
}

TEST_F(VisionReaders, RepliesThatAreNotObjectsAreReturnedUnchanged) {
    const std::string path = screenshot(64, 48);
    server.reply_text("[\"As\", \"Kd\"]");
    EXPECT_EQ(analyze_with_claude(path, cfg("m")).dump(), R"(["As","Kd"])");
    server.reply_text("```json\n7\n```");
    EXPECT_EQ(analyze_with_openai(path, cfg("m")).dump(), "7");
}

TEST_F(VisionReaders, ReplyFailures) {
    const std::string path = screenshot(64, 48);
    server.reply_without_content();
    // A reply without content is a failure of its own, not a reading that fails to parse.
    const struct {
        ordered_json (*reader)(const std::string&, const ordered_json&);
        const char* message;
    } readers[] = {{analyze_with_claude, "Anthropic reply holds no content."},
                   {analyze_with_openai, "OpenAI reply carries no message content"}};
    for (const auto& c : readers) {
        try {
            c.reader(path, cfg("m"));
            ADD_FAILURE() << "a reply without content was accepted";
        } catch (const JsonParseError& error) {
            ADD_FAILURE() << "a missing content is not a parse failure: " << error.what();
        } catch (const RuntimeError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0U) << error.what();
        }
    }
    server.reply_text("Sorry, here it is:\n```json\n{}\n```");
    EXPECT_THROW(analyze_with_claude(path, cfg("m")), JsonParseError);
    EXPECT_THROW(analyze_with_openai(path, cfg("m")), JsonParseError);
}

TEST_F(VisionReaders, VendorFailuresPassThroughWithoutTheKey) {
    const std::string path = screenshot(64, 48);
    server.reply_error(401, "authentication_error", std::string("bad key ") + KEY);
    for (const auto& reader : {analyze_with_claude, analyze_with_openai}) {
        try {
            reader(path, cfg("m"));
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("API error: HTTP 401 Unauthorized (authentication_error): bad "
                                   "key [redacted]."),
                      std::string::npos)
                << message;
            EXPECT_EQ(message.find(KEY), std::string::npos) << message;
        }
    }
}

TEST_F(VisionReaders, BadImagesFailBeforeAnyRequest) {
    const std::string missing = dir.path() + "/nowhere.png";
    const std::string garbage = dir.write("garbage.png", "\x89PNG but not really");
    for (const auto& path : {missing, garbage}) {
        EXPECT_THROW(analyze_with_claude(path, cfg("m")), RuntimeError) << path;
        EXPECT_THROW(analyze_with_openai(path, cfg("m")), RuntimeError) << path;
    }
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace feltwise::readers
