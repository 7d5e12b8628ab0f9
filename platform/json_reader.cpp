/*
 * Parses JSON in two passes. A streaming SAX pass first checks the text against the size, depth
 * and count limits without building anything, and only text that passes is parsed again into a
 * tree. Both passes turn library failures into JsonParseError with the library's bracketed prefix
 * taken off, and the SAX pass names the limit that was exceeded.
 */
#include "platform/json_reader.hpp"

#include "platform/errors.hpp"

#include <vector>

namespace feltwise::json {

namespace {

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest describes the
// failure and its place.
std::string without_prefix(const std::string& text) {
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("] ");
        if (close != std::string::npos) {
            return text.substr(close + 2);
        }
    }
    return text;
}

// Streaming walk that checks the limits; it builds nothing but one bit and one counter per open
// container.
class LimitCheck : public nlohmann::json_sax<nlohmann::ordered_json> {
  public:
    explicit LimitCheck(const Limits& limits) : limits_(limits) {}

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }

    bool start_object(std::size_t) override {
        if (!value()) {
            return false;
        }
        // An object counts as a value of its parent array before it opens, then pushes its own
        // member counter and an object mark.
        members_.push_back(0);
        open_.push_back(false);
        return enter();
    }
    bool key(string_t&) override {
        // members_.back() belongs to the innermost open object, since arrays push nothing onto
        // members_ and keys only appear in objects.
        if (++members_.back() > limits_.max_members) {
            refusal_ =
                "an object with more than " + std::to_string(limits_.max_members) + " members";
            return false;
        }
        if (++total_members_ > limits_.max_total_members) {
            refusal_ =
                "more than " + std::to_string(limits_.max_total_members) + " object members in all";
            return false;
        }
        return true;
    }
    bool end_object() override {
        // The end callbacks pop what the start callbacks pushed, so the stacks and depth_ follow
        // the containers still open.
        members_.pop_back();
        open_.pop_back();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (!value()) {
            return false;
        }
        open_.push_back(true);
        return enter();
    }
    bool end_array() override {
        open_.pop_back();
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string& last_token,
                     const nlohmann::detail::exception& error) override {
        // 406: a number that does not fit a double ("1e999").
        refusal_ = error.id == 406 ? "number out of range: '" + last_token + "'"
                                   : without_prefix(error.what());
        return false;
    }

    const std::string& refusal() const { return refusal_; }

  private:
    // Counts a value that sits directly in an array.
    bool value() {
        // Only values whose innermost container is an array count as elements; values of object
        // members are counted through key instead. With max_total_elements 2, "[1, 2, 3]" is
        // refused at the 3.
        if (!open_.empty() && open_.back() && ++total_elements_ > limits_.max_total_elements) {
            refusal_ = "more than " + std::to_string(limits_.max_total_elements) +
                       " array elements in all";
            return false;
        }
        return true;
    }
    bool enter() {
        // With max_depth 2, "[[[1]]]" is refused at the third bracket, where depth_ becomes 3.
        if (++depth_ > limits_.max_depth) {
            refusal_ = "nesting deeper than " + std::to_string(limits_.max_depth) + " levels";
            return false;
        }
        return true;
    }

    const Limits& limits_;
    std::size_t depth_ = 0;
    std::size_t total_members_ = 0;
    std::size_t total_elements_ = 0;
    std::vector<std::size_t> members_;
    std::vector<bool> open_; // per open container: true for an array
    std::string refusal_;
};

} // namespace

ordered_json parse(std::string_view text, const Limits& limits) {
    if (text.size() > limits.max_bytes) {
        throw JsonParseError("text longer than " + std::to_string(limits.max_bytes) + " bytes");
    }
    LimitCheck check(limits);
    // A refusing callback or a syntax error makes sax_parse return false; with no recorded reason
    // the message falls back to "invalid JSON".
    if (!ordered_json::sax_parse(text.begin(), text.end(), &check)) {
        throw JsonParseError(check.refusal().empty() ? "invalid JSON" : check.refusal());
    }
    try {
        return ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw JsonParseError(without_prefix(error.what()));
    }
}

} // namespace feltwise::json
