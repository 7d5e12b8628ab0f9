#pragma once
// Failures of Feltwise are exceptions that carry their message text. The text is part of the
// interface: front ends derive error codes from its wording, so throw sites spell it exactly.
//
// Error            every failure of the system (front ends catch this one)
//   InputError     bad user or reader input: cards, counts, options, payload fields
//   NotFoundError  a file, folder or resource that should exist does not
//   JsonParseError text that should hold JSON does not parse
//   RuntimeError   an outside service, library or the machine failed

#include <stdexcept>
#include <string>

namespace feltwise {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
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
