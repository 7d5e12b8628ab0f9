#pragma once
// Failures of Feltwise are exceptions that carry their message text and, for the failures the
// system raises itself where a front end reports a code, that code. The text is part of the
// interface; a failure without a code (texts that come from libraries and the machine) gets its
// code from the wording (Learning/error_codes.hpp), so a reworded message of ours never changes
// a code.
//
// Error            every failure of the system (front ends catch this one)
//   InputError     bad user or reader input: cards, counts, options, payload fields
//   NotFoundError  a file, folder or resource that should exist does not
//   JsonParseError text that should hold JSON does not parse
//   RuntimeError   an outside service, library or the machine failed

#include <stdexcept>
#include <string>
#include <utility>

namespace feltwise {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    Error(const std::string& message, std::string code)
        : std::runtime_error(message), code_(std::move(code)) {}

    // The error code this failure carries, or "" when its wording decides.
    const std::string& code() const noexcept { return code_; }

  private:
    std::string code_;
};

class InputError : public Error {
  public:
    using Error::Error;
};

class NotFoundError : public Error {
  public:
    using Error::Error;
};

class JsonParseError : public Error {
  public:
    using Error::Error;
};

class RuntimeError : public Error {
  public:
    using Error::Error;
};

} // namespace feltwise
