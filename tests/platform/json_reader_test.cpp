#include "platform/json_reader.hpp"

#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace feltwise::json {
namespace {

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// An object of `count` members "k0" .. "k<count-1>".
std::string object_of(std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    }
    return text + "}";
}

std::string refusal(const std::string& text, const Limits& limits = {}) {
    try {
        parse(text, limits);
    } catch (const JsonParseError& error) {
        return error.what();
    }
    return "<parsed>";
}

TEST(JsonReader, ReadsOrdinaryJsonInItsKeyOrder) {
    const auto value = parse(R"({"b": [1, 2.5, "x"], "a": {"n": null, "t": true}})");
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.begin().key(), "b");
    EXPECT_EQ(value["b"][1], 2.5);
    EXPECT_TRUE(value["a"]["n"].is_null());
    EXPECT_EQ(parse(nested(1000)).size(), 1U); // the deepest accepted
    EXPECT_EQ(parse(object_of(1000)).size(), 1000U);
}

TEST(JsonReader, RefusesHostileShapesInItsOwnWords) {
    std::string many_objects = "[";
    for (int i = 0; i < 120; ++i) {
        if (i > 0) {
            many_objects += ',';
        }
        many_objects += object_of(900);
    }
    many_objects += "]";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {nested(1001), "nesting deeper than 1000 levels"},
        {nested(40000), "nesting deeper than 1000 levels"},
        {"{\"a\":" + nested(5000) + "}", "nesting deeper than 1000 levels"},
        {object_of(1001), "an object with more than 1000 members"},
        {object_of(100000), "an object with more than 1000 members"},
        {many_objects, "more than 100000 object members in all"},
        {R"({"pot": 1e999})", "number out of range: '1e999'"},
        {"[-1e400]", "number out of range: '-1e400'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.text), c.message) << c.text.substr(0, 40);
    }
}

TEST(JsonReader, SyntaxErrorsAndSizeKeepThePlaceWithoutTheLibraryPrefix) {
    const std::string message = refusal("{\"a\": tru}");
    EXPECT_EQ(message.rfind("parse error at line 1, column 10: syntax error while parsing value", 0),
              0U)
        << message;
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
    EXPECT_NE(refusal("").find("syntax error"), std::string::npos);

    Limits small;
    small.max_bytes = 10;
    EXPECT_EQ(refusal("[1,2,3,4,5,6]", small), "text longer than 10 bytes");
    EXPECT_EQ(parse("[1,2,3,4]", small).size(), 4U);
}

} // namespace
} // namespace feltwise::json
