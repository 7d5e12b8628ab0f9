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

// An array of `count` zeros (count >= 1): "[0,0,...,0]".
std::string zeros(std::size_t count) {
    std::string text(2 * count + 1, '0');
    text.front() = '[';
    for (std::size_t i = 1; i < count; ++i) {
        text[2 * i] = ',';
    }
    text.back() = ']';
    return text;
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
    EXPECT_EQ(parse(zeros(1000000)).size(), 1000000U); // the most elements accepted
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
    // Elements of several arrays count together, also inside an object.
    std::string spread = "[";
    spread += zeros(400000);
    spread += ',';
    spread += zeros(400000);
    spread += ',';
    spread += zeros(200000);
    spread += ']';
    std::string in_object = R"({"amount": )";
    in_object += zeros(2000000);
    in_object += '}';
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
        {zeros(1000001), "more than 1000000 array elements in all"},
        {spread, "more than 1000000 array elements in all"},
        {in_object, "more than 1000000 array elements in all"},
        {R"({"pot": 1e999})", "number out of range: '1e999'"},
        {"[-1e400]", "number out of range: '-1e400'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.text), c.message) << c.text.substr(0, 40);
    }
}

TEST(JsonReader, SyntaxErrorsAndSizeKeepThePlaceWithoutTheLibraryPrefix) {
    const std::string message = refusal("{\"a\": tru}");
    EXPECT_EQ(
        message.rfind("parse error at line 1, column 10: syntax error while parsing value", 0), 0U)
        << message;
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
    EXPECT_NE(refusal("").find("syntax error"), std::string::npos);

    Limits small;
    small.max_bytes = 10;
    EXPECT_EQ(refusal("[1,2,3,4,5,6]", small), "text longer than 10 bytes");
    EXPECT_EQ(parse("[1,2,3,4]", small).size(), 4U);

    // Every value directly in an array counts, arrays and objects too; object members do not.
    Limits few;
    few.max_total_elements = 3;
    EXPECT_EQ(parse("[1,[2]]", few).size(), 2U);
    EXPECT_EQ(parse(R"({"a": 1, "b": [2, {"c": 3, "d": 4}], "e": [5]})", few).size(), 3U);
    EXPECT_EQ(refusal("[1,[2,3]]", few), "more than 3 array elements in all");
    EXPECT_EQ(refusal("[{},{},{},{}]", few), "more than 3 array elements in all");
}

} // namespace
} // namespace feltwise::json
