#pragma once
// The pipeline command line `corvale`: one screenshot through the whole pipeline (reading,
// overrides, checks, simulation, optional strategy advice), printed as text lines or JSON and
// optionally posted to a webhook; or, with --serve, the HTTP service.
//
// Exit status: 0 for an OK result, 1 for an ERROR result, a settings failure or a missing image
// path, 2 for options the parser refuses. A webhook failure never changes it.

#include "Corvale/pipeline.hpp"
#include "platform/webhook.hpp"

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace feltwise::pipeline {

inline constexpr std::string_view CLI_PROGRAM_NAME = "corvale";
inline constexpr std::string_view CLI_DESCRIPTION =
    "Corvale - Poker Screenshot -> Equity -> Strategy Pipeline";
inline constexpr const char* DEFAULT_SERVER_HOST = "0.0.0.0";
inline constexpr int DEFAULT_SERVER_PORT = 5000;

// The parsed command line; an absent optional is an option not given.
struct CliArgs {
    std::optional<std::string> image_path;
    bool serve = false;
    std::optional<int> port;
    PipelineOptions options; // the override record handed to `pipeline`
    bool json = false;
    std::optional<std::string> webhook_url;
    bool send_webhook = false;
    std::optional<std::string> profile; // --profile: the local reader's client profile
    // Not an option: the webhook's time-out, shortened by tests.
    std::chrono::milliseconds webhook_timeout = WEBHOOK_TIMEOUT;
};

struct ParsedCli {
    std::optional<CliArgs> args; // absent when the run ends here
    int exit_code = 0;           // then: 0 after --help, 2 after a refusal
};

// Parses the arguments (without the program name). --help writes the help text to `out`; a
// refusal (unknown option, bad number, --street outside its choices) writes a usage line and
// "corvale: error: ..." to `err`.
ParsedCli parse_cli_args(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err);

// The address --serve listens on: the server section's host (default "0.0.0.0") and the
// --port option, else the section's port (default 5000).
std::pair<std::string, int> serve_address(const PipelineSettings& settings,
                                          const std::optional<int>& port);

// The run after parsing, with the settings read from `settings_path`. Returns the exit status.
int run_corvale(const CliArgs& args, const std::filesystem::path& settings_path, std::ostream& out,
                std::ostream& err);

// The program: parse, load Corvale/settings.json, run. Returns the exit status.
int corvale_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace feltwise::pipeline
