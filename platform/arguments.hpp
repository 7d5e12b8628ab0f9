#pragma once
// Command lines of the small diagnostic programs, whose usage is positional
// ("card_recognizer <image_path> [region]"): named options are taken out of the words first, and
// what is left is read by position. Unlike a full option parser this refuses nothing it does not
// know: a word that looks like an option is a positional word like any other, as these programs'
// usage lines have always promised. Programs with many options use CLI11 through
// platform/command_line.hpp instead.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise {

class Arguments {
  public:
    // The words after the program name.
    Arguments(int argc, const char* const* argv);
    explicit Arguments(std::vector<std::string> words);

    // Takes every "NAME VALUE" and "NAME=VALUE" out of the words and returns the last value, no
    // value when NAME does not occur. InputError "{NAME} needs {what}" when a value is missing or
    // empty.
    std::optional<std::string> take_value(std::string_view name, std::string_view what);

    // Takes every NAME out of the words; true when it occurred.
    bool take_flag(std::string_view name);

    // The words left, in order.
    const std::vector<std::string>& words() const { return words_; }
    std::size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }
    const std::string& operator[](std::size_t index) const { return words_.at(index); }
    // The word at `index`, or `fallback` when there are fewer words.
    std::string at_or(std::size_t index, std::string fallback = {}) const;
    // The word at `index` read as parse_plain_int reads it (platform/text.hpp), or `fallback`
    // when there are fewer words. InputError "{what} must be a whole number, got '{word}'" for
    // any other word.
    int int_at_or(std::size_t index, int fallback, std::string_view what) const;

  private:
    std::vector<std::string> words_;
};

// Runs the body of a program and returns its exit status; a failure prints
// "Error: {message}" on `err` and gives 1.
int run_reporting_failure(const std::function<int()>& body, std::ostream& err);

} // namespace feltwise
