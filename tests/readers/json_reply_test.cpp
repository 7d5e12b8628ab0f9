/*
 * Tests how a model's reply becomes JSON and how the twelve-member table reading is built. Rows of
 * cases go through parse_reply and are compared by their compact dump(), so the order of members
 * and the number format both count. A case with no expected value must make parse_reply throw
 * JsonParseError. strip_white_space is checked against byte strings that mix ASCII, multi-byte
 * UTF-8 and malformed sequences.
 */
#include "Image2-Json/json_reply.hpp"

#include "Image2-Json/table_reading.hpp"
#include "Image2-Json/white_space.hpp"
#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace feltwise::readers {
namespace {

struct ReplyCase {
    // Used only to label failure messages.
    const char* name;
    // Raw text as a model might answer, fences and trailing prose included.
    std::string reply;
    std::optional<std::string> expected; // the parsed value as compact JSON; nullopt: fails
};

TEST(ParseReply, HandlesFencesTheJsonWordAndWhiteSpace) {
    const ReplyCase cases[] = {
        {"fenced with json word", "```json\n{\"players\": 6, \"street\": \"flop\"}\n```",
         R"({"players":6,"street":"flop"})"},
        {"fenced without word", "```\n{\"players\": 3}\n```", R"({"players":3})"},
        {"bare object", "{\"pot\": 1.5, \"board\": null}", R"({"pot":1.5,"board":null})"},
        {"text after closing fence dropped", "```json\n{\"a\": 1}\n```\nHope this helps!",
         R"({"a":1})"},
        {"lone opening fence", "```json\n{\"a\": 2}", R"({"a":2})"},
        {"white space inside the fence", "```json  \r\n\t {\"a\": 3} \n\n```", R"({"a":3})"},
        {"no-break space around the object", "```json\u00a0{\"a\": 4}\u3000```", R"({"a":4})"},
        {"list is returned as it is", "[\"As\", \"Kd\"]", R"(["As","Kd"])"},
        {"number is returned as it is", "```json\n42\n```", "42"},
        {"extra members and list cards kept", R"({"hero": ["As", "Kd"], "mood": "tilted"})",
         R"({"hero":["As","Kd"],"mood":"tilted"})"},
        {"non-ASCII stakes kept", "{\"stakes\": \"\u20ac0.01/\u20ac0.02\"}",
         "{\"stakes\":\"\u20ac0.01/\u20ac0.02\"}"},
        {"upper-case JSON word stays and fails", "```JSON\n{\"a\": 1}\n```", std::nullopt},
        {"sentence before the fence fails", "Here is the table:\n```json\n{\"a\": 1}\n```",
         std::nullopt},
        {"empty reply fails", "", std::nullopt},
        {"empty fence fails", "``````", std::nullopt},
        {"prose fails", "I cannot see any cards.", std::nullopt},
        {"two objects fail", "{\"a\": 1} {\"b\": 2}", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            // The catch reports an unexpected throw under the case's name, so the loop still
            // checks the remaining cases.
            try {
                EXPECT_EQ(parse_reply(c.reply).dump(), *c.expected) << c.name;
            } catch (const Error& error) {
                ADD_FAILURE() << c.name << ": " << error.what();
            }
        } else {
            // Only a JsonParseError passes here; any other exception type fails the expectation.
            EXPECT_THROW(parse_reply(c.reply), JsonParseError) << c.name;
        }
    }
}

TEST(ParseReply, KeepsTheOrderOfMembers) {
    const auto value = parse_reply(R"({"street": "turn", "players": 4, "hero": "As Kd"})");
    // A container that sorted its keys would dump hero, players, street instead, so parse_reply
    // must keep the order the members were inserted in.
    EXPECT_EQ(value.dump(), R"({"street":"turn","players":4,"hero":"As Kd"})");
}

TEST(ParseJsonText, DescribesTheFailureWithoutTheLibraryPrefix) {
    try {
        // The missing value leaves the closing brace at column 7: the seven characters are {, ",
        // a, ", :, a space and }.
        parse_json_text("{\"a\": }");
        FAIL() << "parsed";
    } catch (const JsonParseError& error) {
        const std::string message = error.what();
        // The check passes as long as the message does not contain that prefix, whatever else it
        // says.
        EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
        EXPECT_NE(message.find("line 1, column 7"), std::string::npos) << message;
    }
}

TEST(StripWhiteSpace, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"  abc  ", "abc"},
        {"\t\r\n\v\f x \n", "x"},
        {"\u00a0\u2003key\u3000\u2028", "key"},
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
        {"\u20ac", "\u20ac"},       // a non-space three-byte character stays
        {"x\xc2", "x\xc2"},         // a cut-off sequence stays
        {"\xc0\xa0x", "\xc0\xa0x"}, // an overlong space is not a space
        {"\x1f\x1c"
         "a\x1d",
         "a"},
    };
    // The last case shows control bytes 0x1c to 0x1f are stripped as white space. The overlong
    // two-byte form stays, because only well-formed UTF-8 is decoded.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(strip_white_space(text), expected) << text;
    }
}

TEST(TableReading, WritesAllTwelveMembersInOrder) {
    TableReadingValues values;
    values.players = 6;
    values.street = "flop";
    values.hero = "As Kd";
    values.board = "Th 7c 2d";
    // Only four members are set; the rest take defaults: pot and hero_stack become 0.0 and the
    // others null.
    const auto reading = TableReading(values);
    // This assert stops the loop below from indexing past the end of TABLE_READING_MEMBERS.
    ASSERT_EQ(reading.size(), TABLE_READING_MEMBERS.size());
    size_t i = 0;
    for (const auto& [key, value] : reading.items()) {
        EXPECT_EQ(key, TABLE_READING_MEMBERS[i++]);
    }
    EXPECT_EQ(reading.dump(),
              R"({"players":6,"street":"flop","hero":"As Kd","board":"Th 7c 2d","pot":0.0,)"
              R"("hero_stack":0.0,"hero_action":null,"position":null,"hand_id":null,)"
              R"("stakes":null,"best_hand":null,"players_in_hand":null})");
}

} // namespace
} // namespace feltwise::readers
