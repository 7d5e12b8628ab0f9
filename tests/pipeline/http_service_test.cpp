/*
 * Tests the HTTP service end to end. A Service object runs the real HttpService on a loopback port
 * in its own thread, with TMPDIR pointed at a private folder, and start_serving runs the installed
 * program as a child process. Well-formed requests go through httplib via form and post_form.
 * Malformed or hostile ones go over raw sockets through connect_to, exchange, one_reply and
 * read_reply, and RawReply parses what comes back. CreationWatch counts the temporary files the
 * service creates, and fake vendor and payment servers record the outgoing requests, so tests can
 * check which keys and amounts left the service.
 */
#include "Corvale/analyze_request.hpp"
#include "Corvale/http_service.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Learning/error_codes.hpp"
#include "Learning/simulation.hpp"
#include "platform/base64.hpp"
#include "platform/errors.hpp"
#include "tests/pipeline/pipeline_helpers.hpp"
#include "tests/support/fake_payment_server.hpp"
#include "tests/support/fake_vendor_server.hpp"
#include "tests/support/scoped_env.hpp"

#include <httplib.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

namespace feltwise::pipeline {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::FakePaymentServer;
using feltwise::testing::FakeVendorServer;
using feltwise::testing::ScopedEnv;
using feltwise::testing::TempDir;
using json = ordered_json;

// Default image of form(): a flop table whose local reading gives hero Ah Kd and street flop, as
// the analyze test checks.
const std::string SAMPLE = std::string(FELTWISE_SOURCE_DIR) + "/samples/table_flop.png";

// Reads the whole file in binary mode. A path that cannot be opened gives an empty string, because
// nothing can be inserted from the unopened buffer.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Local reading by default, with vendor and advice keys present so that tests which switch
// provider or allow operator keys have settings keys to fall back to. The payment key's text is
// what the checkout tests search replies for, to prove it never leaks.
json local_settings() {
    json settings = json::parse(R"({
        "vision": {"provider": "local", "model": "claude-sonnet-4-6", "api_key": "settings-anthropic",
                   "openai_api_key": "settings-openai"},
        "simulation": {"default_iterations": 15000},
        "ultrathink": {"provider": "claude", "model": "claude-sonnet-4-6", "api_key": "settings-anthropic"},
        "stripe_secret_key": "sk_test_service_SECRET"
    })");
    return settings;
}

// Counts files created in a folder while it lives (inotify), so that a test can tell that no
// temporary file was ever made, not only that none is left.
class CreationWatch {
  public:
    // Opened non-blocking so that created() can drain the queue and return instead of waiting.
    // Only IN_CREATE is watched, so files the service deletes afterwards do not lower or raise the
    // count.
    explicit CreationWatch(const std::string& dir) {
        fd_ = inotify_init1(IN_NONBLOCK);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CREATE), 0);
    }
    // Closing the inotify descriptor also drops its watch.
    ~CreationWatch() { close(fd_); }
    // Reads every queued event. Each record is an inotify_event header followed by len name bytes,
    // so the offset advances by both. Once the queue is empty, read fails with EAGAIN and the loop
    // ends. count_ is cumulative, so a second call returns the total since construction, not the
    // events since the last call.
    int created() {
        std::array<char, 4096> buffer{};
        for (ssize_t n; (n = read(fd_, buffer.data(), buffer.size())) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

  private:
    // -1 until inotify_init1 succeeds; a failed init leaves -1 and the EXPECT records it.
    int fd_ = -1;
    // Running total of creation events, kept across calls to created().
    int count_ = 0;
};

// The real service on 127.0.0.1 and an ephemeral port, with its own temporary folder.
class Service {
  public:
    // Members are built in declaration order: tmp_, then tmp_env_, which sets TMPDIR to that
    // folder, and only then service_. So every temporary upload lands in the folder the tests
    // watch. Reordering the member declarations would let the service start before TMPDIR points
    // there.
    explicit Service(json settings, ServiceOptions options = {})
        : tmp_env_("TMPDIR", tmp_.path()), settings_(std::move(settings)),
          service_(settings_, options) {
        // Port 0 lets the system pick a free port; bind returns the one chosen, which client() and
        // raw connections use.
        port_ = service_.bind("127.0.0.1", 0);
        // run() blocks until stop(), so it gets its own thread.
        thread_ = std::thread([this] { service_.run(); });
        // Polls for at most 200 × 5 ms = 1 s. If the service is still not running after that,
        // construction goes on and the first request is what fails.
        for (int i = 0; i < 200 && !service_.running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // stop() must come before join(), since run() only returns once stopped. After the body,
    // members are destroyed in reverse order: the service first, then TMPDIR is restored, then the
    // folder is removed.
    ~Service() {
        service_.stop();
        thread_.join();
    }
    // A fresh client per call with a 120 s read timeout, long enough for the larger simulations
    // these tests ask for.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(120, 0);
        return c;
    }
    int port() const { return port_; }
    const std::string& tmp() const { return tmp_.path(); }
    // Counts the entries directly in the service's temporary folder (not recursive). 0 means every
    // upload file was removed.
    std::size_t files_left() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()));
    }

  private:
    TempDir tmp_;
    ScopedEnv tmp_env_;
    json settings_;
    HttpService service_;
    int port_ = 0;
    std::thread thread_;
};

// Puts the image part first, named "image" with the given file name and image/png type. Passing
// std::nullopt leaves the image out. Other fields get an empty file name and content type, so they
// go as plain text fields. Example: form({{"seed", "5"}}) gives two parts, the sample's bytes and
// seed=5.
httplib::MultipartFormDataItems form(const std::vector<std::pair<std::string, std::string>>& fields,
                                     const std::optional<std::string>& image = SAMPLE,
                                     const std::string& filename = "table.png") {
    httplib::MultipartFormDataItems items;
    if (image) {
        items.push_back({"image", file_bytes(*image), filename, "image/png"});
    }
    for (const auto& [name, value] : fields) {
        items.push_back({name, value, "", ""});
    }
    return items;
}

struct Reply {
    int status = 0;
    json body;
};

// A transport failure is recorded and gives status 0 with a null body, so later checks fail
// instead of crashing. The body is parsed without exceptions, so a non-JSON reply becomes a
// discarded value that compares unequal to anything. Every reply, error or not, must carry the
// JSON content type.
Reply post_form(const Service& service, const httplib::MultipartFormDataItems& items) {
    auto client = service.client();
    const auto res = client.Post("/analyze", items);
    EXPECT_TRUE(res) << httplib::to_string(res.error());
    if (!res) {
        return {};
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return {res->status, json::parse(res->body, nullptr, false)};
}

// /health and unknown paths both answer in JSON; a GET to /analyze is 404 because that path only
// answers POST.
TEST(HttpService, HealthAndUnknownPathsAnswerJson) {
    Service service(local_settings());
    auto client = service.client();
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(json::parse(health->body), json::parse(R"({"status": "ok"})"));
    EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");
    const auto missing = client.Get("/nowhere");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(json::parse(missing->body)["error"], "Not Found");
    const auto wrong_method = client.Get("/analyze");
    ASSERT_TRUE(wrong_method);
    EXPECT_EQ(wrong_method->status, 404);
}

// A successful reading with seed 5 and 2000 iterations: the envelope is OK and the input echoes
// the detected cards.
TEST(HttpService, AnalyzeRunsThePipelineAndRemovesTheUpload) {
    Service service(local_settings());
    CreationWatch watch(service.tmp());
    const Reply reply = post_form(service, form({{"seed", "5"}, {"iterations", "2000"}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["status"], "OK");
    EXPECT_EQ(reply.body["result"][0]["iterations"], 2000);
    EXPECT_EQ(reply.body["input"]["hero"], json::parse(R"(["Ah", "Kd"])"));
    EXPECT_EQ(reply.body["input"]["street"], "flop");
    // Exactly one file was created for the upload, and the next two checks show it is gone from
    // the folder and from live_upload_files.
    EXPECT_EQ(watch.created(), 1);
    EXPECT_EQ(service.files_left(), 0U);
    EXPECT_EQ(live_upload_files(), 0U);

    // The same seed through the command line's pipeline gives the same numbers.
    PipelineOptions options;
    options.seed = 5;
    options.iterations = 2000;
    // The command-line pipeline with the same seed and iteration count gives the same result
    // array, so serving adds no randomness of its own.
    EXPECT_EQ(pipeline(SAMPLE, local_settings(), options)["result"], reply.body["result"]);
}

TEST(HttpService, RefusalsAndFailuresLeaveNoFile) {
    const TempDir images; // made before the service points TMPDIR at its own folder
    Service service(local_settings());
    CreationWatch watch(service.tmp());

    // A form with only players=3 and no image part: 400 with MISSING_IMAGE.
    Reply reply = post_form(service, form({{"players", "3"}}, std::nullopt));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, json::parse(R"({"status": "ERROR", "error_code": "MISSING_IMAGE",
                                          "error_description": "No 'image' file in request."})"));
    // Zero creations shows the service checks for the image before making any temporary file.
    EXPECT_EQ(watch.created(), 0) << "a temporary file was made for a request without an image";

    // A body that is not a form at all has no image either.
    auto client = service.client();
    // A url-encoded body is not multipart, so no image part can be found and it is also a 400.
    const auto plain = client.Post("/analyze", "image=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 400);

    // Number fields that do not convert: the ERROR envelope with 422, naming the field.
    for (const char* field : {"players", "pot", "hero_stack", "iterations", "seed", "precision"}) {
        reply = post_form(service, form({{field, "abc"}}));
        EXPECT_EQ(reply.status, 422) << field;
        EXPECT_EQ(reply.body["status"], "ERROR") << field;
        EXPECT_EQ(reply.body["error_code"], "INVALID_FIELD") << field;
        EXPECT_NE(reply.body["error_description"].get<std::string>().find(std::string("Field '") +
                                                                          field + "'"),
                  std::string::npos)
            << reply.body.dump();
    }

    // An upload that is not an image is named by its own file name, never by the server's
    // temporary path.
    const std::string junk = images.path() + "/junk.bin";
    // Writes a file of plain text and uploads it under the name holiday.png, so the decoder fails
    // on content that is not an image.
    std::ofstream(junk) << "these are not pixels";
    reply = post_form(service, form({}, junk, "holiday.png"));
    EXPECT_EQ(reply.status, 422);
    const std::string said = reply.body.value("error_description", "");
    // The message quotes the client's own file name. The next two checks show that neither the
    // service's temporary folder nor the upload file prefix appears in it.
    EXPECT_NE(said.find("'holiday.png'"), std::string::npos) << said;
    EXPECT_EQ(said.find(service.tmp()), std::string::npos) << said;
    EXPECT_EQ(said.find("corvale-upload"), std::string::npos) << said;

    // A screenshot without hero cards: the pipeline's ERROR envelope with 422.
    const std::string felt = test::write_png(images.path(), "felt-only.png", 640, 480);
    reply = post_form(service, form({}, felt));
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body["status"], "ERROR");
    EXPECT_EQ(reply.body["error_code"], "UNKNOWN_ERROR") << reply.body.dump();
    EXPECT_EQ(
        reply.body["error_description"].get<std::string>().rfind("Could not detect: hero.", 0), 0U);

    // A pipeline error after reading (bad override) is 422 too.
    reply = post_form(service, form({{"street", "showdown"}}));
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body["error_code"], "INVALID_STREET");
    EXPECT_EQ(service.files_left(), 0U);
    EXPECT_EQ(live_upload_files(), 0U);
}

// The number fields of a form read as the hand fields read them (the command lines' grammar,
// whatever the locale); a refusal names the field, quotes its text and carries INVALID_FIELD.
TEST(AnalyzeFields, NumbersReadAsTheHandFieldsReadThem) {
    // Parses one named field and prints six slots (players, pot, hero_stack, iterations, seed,
    // precision), with "-" for an absent value. A thrown Error becomes "CODE: message" instead, so
    // accepted and refused readings share one string form.
    const auto read = [](const char* name, const char* text) -> std::string {
        try {
            const AnalyzeRequest r = parse_analyze_fields({{name, text}});
            const PipelineOptions& o = r.options;
            // Values are dumped as JSON, so a double keeps its point: "+4" prints as 4.0, and "6"
            // for players prints as 6.
            const auto shown = [](const auto& value) { return value ? json(*value).dump() : "-"; };
            return shown(o.players) + " " + shown(o.pot) + " " + shown(o.hero_stack) + " " +
                   shown(r.iterations) + " " + shown(o.seed) + " " + shown(o.precision);
        } catch (const Error& e) {
            return engine::error_code_of(e) + ": " + e.what();
        }
    };
    // Worked bounds: "99999999999999999999" is past the signed 64-bit range and saturates to
    // 9223372036854775807 (2^63 − 1). A seed of "-1" reads as 18446744073709551615 (2^64 − 1), the
    // unsigned wrap. Both are accepted, while "1e999" for a real field overflows and is refused.
    const struct {
        const char* name;
        const char* text;
        const char* read;
    } cases[] = {
        {"pot", " 2.5 ", "- 2.5 - - - -"},
        {"pot", "+4", "- 4.0 - - - -"},
        {"pot", "-1", "- -1.0 - - - -"}, // refused by the merge, with the pot's own code
        {"hero_stack", "1e3", "- - 1000.0 - - -"},
        {"pot", "1,5", "INVALID_FIELD: Field 'pot' must be a number, got '1,5'."},
        {"pot", "inf", "INVALID_FIELD: Field 'pot' must be a number, got 'inf'."},
        {"hero_stack", "1e999", "INVALID_FIELD: Field 'hero_stack' must be a number, got '1e999'."},
        {"hero_stack", "0x10", "INVALID_FIELD: Field 'hero_stack' must be a number, got '0x10'."},
        {"players", " 6 ", "6 - - - - -"},
        {"players", "6.0", "INVALID_FIELD: Field 'players' must be a whole number, got '6.0'."},
        {"iterations", "99999999999999999999", "- - - 9223372036854775807 - -"},
        {"iterations", "1e4",
         "INVALID_FIELD: Field 'iterations' must be a whole number, got '1e4'."},
        {"seed", "-1", "- - - - 18446744073709551615 -"},
        {"seed", "seven", "INVALID_FIELD: Field 'seed' must be a whole number, got 'seven'."},
        {"precision", "0.5", "- - - - - 0.5"},
        {"precision", "0", "INVALID_FIELD: Field 'precision' must be a number above 0, got '0'."},
        {"precision", "nan", "INVALID_FIELD: Field 'precision' must be a number, got 'nan'."},
    };
    // Each case's name and text go into the failure message, so a wrong reading points to its row.
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.name, c.text), c.read) << c.name << " '" << c.text << "'";
    }
}

// upload_extension keeps the text from the last dot of the last path component, splitting on both
// '/' and '\\'. Examples: "a.b.webp" gives ".webp" and "dir.v2/shot" gives "" because its dot is
// before the separator. A leading dot (".hidden") or a trailing dot ("name.") gives "". A missing
// or empty name gives ".png", and case is kept, as in ".GIF".
TEST(HttpService, TemporaryFilesTakeTheUploadsExtension) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ".png"},
        {"", ".png"},
        {"shot.jpg", ".jpg"},
        {"a.b.webp", ".webp"},
        {".hidden", ""},
        {"name.", ""},
        {"noext", ""},
        {"dir.v2/shot", ""},
        {"C:\\dir\\x.GIF", ".GIF"},
        {"../../etc/x.png", ".png"},
    };
    for (const auto& [name, extension] : cases) {
        EXPECT_EQ(upload_extension(name), extension) << name.value_or("(none)");
    }
}

// The default bound is 10,000,000, so 10,000,001 is one over it. A number too long for 64 bits is
// refused the same way.
TEST(HttpService, IterationsAreBoundedBySettings) {
    json settings = local_settings();
    Service service(settings);
    Reply reply = post_form(service, form({{"iterations", "10000001"}}));
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, json::parse(R"({"status": "ERROR", "error_code": "INVALID_ITERATIONS",
        "error_description": "Iterations must be at most 10000000 on this server."})"));
    reply = post_form(service, form({{"iterations", "99999999999999999999999"}}));
    EXPECT_EQ(reply.status, 422);

    // A server section setting max_iterations to 500: 501 is refused and 500 runs exactly 500
    // deals, so the bound is inclusive.
    settings["server"] = json::parse(R"({"max_iterations": 500})");
    Service small(settings);
    EXPECT_EQ(post_form(small, form({{"iterations", "501"}})).status, 422);
    reply = post_form(small, form({{"iterations", "500"}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["result"][0]["iterations"], 500);
    // Empty settings fall back to DEFAULT_MAX_ITERATIONS.
    EXPECT_EQ(max_iterations(json::object()), DEFAULT_MAX_ITERATIONS);
}

// "precision" deals until the standard error is at most the target, within the server's own
// iteration bound; a target that is no number above 0 is refused like any number field.
TEST(HttpService, PrecisionFieldDealsToItsTargetWithinTheServersBound) {
    // A bound of 40000 deals makes the unreachable target below finish quickly and be visibly
    // capped.
    json settings = local_settings();
    settings["server"] = json::parse(R"({"max_iterations": 40000})");
    Service service(settings);
    // Zero, negative, NaN, infinity, a blank and a malformed number are all refused as
    // INVALID_FIELD naming "precision".
    for (const char* bad : {"0", "-0.5", "nan", "inf", " ", "0.1.2"}) {
        const Reply reply = post_form(service, form({{"precision", bad}}));
        EXPECT_EQ(reply.status, 422) << bad;
        EXPECT_EQ(reply.body["error_code"], "INVALID_FIELD") << bad;
        EXPECT_EQ(reply.body["error_description"].get<std::string>().rfind("Field 'precision'", 0),
                  0U)
            << reply.body.dump();
    }
    Reply reply = post_form(service, form({{"precision", "0.5"}, {"seed", "3"}}));
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    // A target of 0.5 is reachable, so the reported standard error is at or below it.
    EXPECT_LE(reply.body["result"][0]["std_error_pct"].get<double>(), 0.5);
    // Out of reach within the 40000 deals this server allows: the run stops at its bound.
    reply = post_form(service, form({{"precision", "0.05"}, {"seed", "3"}}));
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    // A target of 0.05 is out of reach: the run stops at no more than 40000 deals, and the error
    // it reports is still above the target.
    EXPECT_LE(reply.body["result"][0]["iterations"].get<int>(), 40000);
    EXPECT_GT(reply.body["result"][0]["std_error_pct"].get<double>(), 0.05);
}

// "range" fields give the opponents' ranges (one for every opponent, or one per opponent in seat
// order; also from the settings' simulation.ranges), echoed as the last member of the input;
// a bad range or count is the ERROR envelope INVALID_RANGE with 422.
TEST(HttpService, RangeFieldsReachTheSimulation) {
    // A plain reading gives the input members in their usual order. "ranges" is then appended,
    // because the tests expect it as the last member whenever it is present.
    Service service(local_settings());
    const Reply plain = post_form(service, form({{"seed", "2"}}));
    ASSERT_EQ(plain.status, 200) << plain.body.dump();
    std::vector<std::string> keys;
    for (const auto& [key, value] : plain.body["input"].items()) {
        keys.push_back(key);
    }
    keys.push_back("ranges");

    // The ranges member is either the expected array, null for "no ranges member at all", or a
    // string holding the error code when status is not 200.
    const struct {
        std::vector<std::pair<std::string, std::string>> fields;
        int status;
        json ranges; // or the error code
    } cases[] = {
        {{{"range", "top 50%"}}, 200, json::array({"top 50%"})},
        {{{"players", "3"}, {"range", "QQ+, AKs"}, {"range", "top 15%"}},
         200,
         json::array({"QQ+, AKs", "top 15%"})},
        {{{"range", ""}}, 200, nullptr}, // an empty field is no range
        {{{"range", "AKx"}}, 422, "INVALID_RANGE"},
        {{{"players", "4"}, {"range", "QQ+"}, {"range", "AKs"}}, 422, "INVALID_RANGE"},
        {{{"variant", "omaha"}, {"hero", "As Kd Qh Jh"}, {"range", "QQ+"}}, 422, "INVALID_RANGE"},
    };
    // Seed 2 is added to every case so the readings are repeatable; it does not affect the ranges
    // checked.
    for (const auto& c : cases) {
        auto fields = c.fields;
        fields.emplace_back("seed", "2");
        const Reply reply = post_form(service, form(fields));
        // Only used to label failures: the first field's value.
        const std::string name = c.fields.front().second;
        ASSERT_EQ(reply.status, c.status) << name << ": " << reply.body.dump();
        if (c.status != 200) {
            EXPECT_EQ(reply.body["error_code"], c.ranges) << reply.body.dump();
            continue;
        }
        const json& input = reply.body["input"];
        if (c.ranges.is_null()) {
            EXPECT_FALSE(input.contains("ranges")) << input.dump();
            continue;
        }
        // Besides the ranges value, the member order is compared against the plain reading's keys
        // plus "ranges", which shows the other members kept their places.
        EXPECT_EQ(input["ranges"], c.ranges);
        std::vector<std::string> got;
        for (const auto& [key, value] : input.items()) {
            got.push_back(key);
        }
        EXPECT_EQ(got, keys) << "the members before the ranges keep their order";
    }
    // The refusal of "AKx" quotes the bad range text back.
    EXPECT_NE(post_form(service, form({{"range", "AKx"}}))
                  .body["error_description"]
                  .get<std::string>()
                  .find("'AKx'"),
              std::string::npos);

    // The range is the simulation's: the same equity as the engine's for that range, far from
    // the equity against a random hand.
    const std::vector<std::pair<std::string, std::string>> spot = {
        {"players", "2"},      {"street", "flop"},      {"hero", "Ah Kd"},
        {"board", "2c 7d 9h"}, {"iterations", "20000"}, {"seed", "5"}};
    // The same heads-up flop spot with seed 5 and 20000 iterations, once against exactly AsAc and
    // once against any hand.
    auto against_aces = spot;
    against_aces.emplace_back("range", "AsAc");
    const Reply aces = post_form(service, form(against_aces));
    const Reply random = post_form(service, form(spot));
    ASSERT_EQ(aces.status, 200) << aces.body.dump();
    ASSERT_EQ(random.status, 200) << random.body.dump();
    engine::SimulationOptions options;
    options.seed = 5;
    options.ranges = {"AsAc"};
    // The engine called directly with the same seed, range and iteration count must give the
    // service's equity to within 0.01 points, so the form's range reached the simulation
    // unchanged.
    const auto engine_result =
        engine::run_simulation({"Ah", "Kd"}, {"2c", "7d", "9h"}, 2, 20000, "texas_holdem", options);
    EXPECT_NEAR(aces.body["result"][0]["equity_pct"].get<double>(), engine_result.equity_pct, 0.01);
    // Against aces, hero's equity must be more than 20 points lower than against a random hand;
    // this shows the range really narrowed the opponent.
    EXPECT_GT(random.body["result"][0]["equity_pct"].get<double>() -
                  aces.body["result"][0]["equity_pct"].get<double>(),
              20.0);

    // simulation.ranges in the settings, as one string, is used when the form has none and is
    // echoed as a one-element array. A form range replaces it.
    json settings = local_settings();
    settings["simulation"]["ranges"] = "22+, A2+";
    Service ranged(settings);
    const Reply from_settings = post_form(ranged, form({{"seed", "2"}}));
    ASSERT_EQ(from_settings.status, 200) << from_settings.body.dump();
    EXPECT_EQ(from_settings.body["input"]["ranges"], json::array({"22+, A2+"}));
    const Reply own = post_form(ranged, form({{"range", "top 40%"}, {"seed", "2"}}));
    EXPECT_EQ(own.body["input"]["ranges"], json::array({"top 40%"})) << own.body.dump();
}

TEST(HttpService, ProfileFieldNamesAnInstalledProfileOnly) {
    Service service(local_settings());
    // A path that climbs out, an absolute path and an unknown name are all refused as
    // INVALID_PROFILE. The message starts with the name and then lists the installed profiles.
    for (const char* name : {"../Corvale", "/tmp", "no-such-client"}) {
        const Reply reply = post_form(service, form({{"profile", name}}));
        EXPECT_EQ(reply.status, 422) << name;
        EXPECT_EQ(reply.body["error_code"], "INVALID_PROFILE") << name;
        EXPECT_EQ(reply.body["error_description"].get<std::string>().rfind(
                      "Unknown profile: '" + std::string(name) + "'. Installed: [", 0),
                  0u)
            << reply.body.dump();
    }
    // A PokerTH table read through the PokerTH profile, and the same shot without it.
    const std::string pokerth =
        std::string(FELTWISE_SOURCE_DIR) + "/profiles/pokerth/samples/p6_default_1024x600.png";
    // The expected reading stored next to the sample image, holding hero cards as text and both
    // player counts.
    const json truth = json::parse(std::ifstream(
        std::string(FELTWISE_SOURCE_DIR) + "/profiles/pokerth/samples/p6_default_1024x600.json"));
    // Splits the truth's space-separated hero text into an array, "Ah Kd" becoming ["Ah", "Kd"],
    // to match the reply's input form.
    const auto cards = [](const json& text) {
        json list = json::array();
        std::istringstream in(text.get<std::string>());
        for (std::string card; in >> card;) {
            list.push_back(card);
        }
        return list;
    };
    Reply reply =
        post_form(service, form({{"profile", "pokerth"}, {"iterations", "1000"}}, pokerth));
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(reply.body["input"]["hero"], cards(truth["hero"]));
    // The players still in the hand are counted, unless the form asks for the table.
    EXPECT_EQ(reply.body["input"]["players"], truth["players_in_hand"]);
    EXPECT_EQ(reply.body["input"]["players_at_table"], truth["players"]);
    EXPECT_EQ(reply.body["input"]["players_counted"], "in_hand");
    reply = post_form(
        service,
        form({{"profile", "pokerth"}, {"iterations", "1000"}, {"opponents", "at_table"}}, pokerth));
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    // With opponents=at_table the two counts swap roles, and players_counted names the choice.
    EXPECT_EQ(reply.body["input"]["players"], truth["players"]);
    EXPECT_EQ(reply.body["input"]["players_in_hand"], truth["players_in_hand"]);
    EXPECT_EQ(reply.body["input"]["players_counted"], "at_table");
    // Any opponents value other than the two allowed is refused with a fixed message.
    reply = post_form(service, form({{"profile", "pokerth"}, {"opponents", "some"}}, pokerth));
    EXPECT_EQ(reply.status, 422) << reply.body.dump();
    EXPECT_EQ(reply.body["error_description"], "Invalid opponents. Allowed: in_hand/at_table.");
    // Without the profile the same image reads differently. value() with defaults gives null
    // instead of throwing when input or hero is missing.
    reply = post_form(service, form({{"iterations", "1000"}}, pokerth));
    EXPECT_NE(reply.body.value("input", json::object()).value("hero", json()),
              cards(truth["hero"]));
}

// A vendor reading for the Anthropic and OpenAI readers.
const char* READING = R"({"players": 2, "street": "flop", "hero": ["As", "Kd"],
                          "board": ["Qs", "Jh", "2c"]})";

// Provider is switched to a vendor reader and operator keys are allowed, so a request without its
// own key may fall back to the settings keys. The run lambda returns the last request the fake
// vendor received.
TEST(HttpService, RequestKeysAreUsedOnceAndNeverKept) {
    FakeVendorServer vendor;
    const test::VendorEnvironment environment(vendor);
    vendor.reply_text(READING);
    json settings = local_settings();
    settings["vision"]["provider"] = "claude";
    settings["server"] = json::parse(R"({"allow_operator_keys": true})");
    Service service(settings);

    const auto run = [&](const std::vector<std::pair<std::string, std::string>>& fields) {
        const Reply reply = post_form(service, form(fields));
        EXPECT_EQ(reply.status, 200) << reply.body.dump();
        return vendor.requests().back();
    };
    // A key from the form is what the vendor sees in x-api-key.
    EXPECT_EQ(run({{"anthropic_api_key", "request-anthropic-1"}, {"iterations", "100"}})
                  .header("x-api-key"),
              "request-anthropic-1");
    // The very next request, without a key field, shows the settings key, so the previous
    // request's key was not kept.
    EXPECT_EQ(run({{"iterations", "100"}}).header("x-api-key"), "settings-anthropic");
    // Naming a gpt model switches to the reader that sends a Bearer Authorization header, here
    // with the request's OpenAI key.
    EXPECT_EQ(
        run({{"model", "gpt-4o"}, {"openai_api_key", "request-openai-1"}, {"iterations", "100"}})
            .header("Authorization"),
        "Bearer request-openai-1");
    EXPECT_EQ(run({{"model", "gpt-4o"}, {"iterations", "100"}}).header("Authorization"),
              "Bearer settings-openai");
    // An empty key field is no key.
    EXPECT_EQ(run({{"anthropic_api_key", ""}, {"iterations", "100"}}).header("x-api-key"),
              "settings-anthropic");

    // The copy carries the key for the advice too; the shared settings stay as they were.
    AnalyzeRequest request;
    // With a request key, settings_with_request_keys returns a copy with the key in both vision
    // and ultrathink; the settings passed in keep their own key. It returns nullptr when the
    // request carries no key.
    request.anthropic_api_key = "k";
    const auto own = settings_with_request_keys(settings, request);
    ASSERT_TRUE(own);
    EXPECT_EQ((*own)["vision"]["api_key"], "k");
    EXPECT_EQ((*own)["ultrathink"]["api_key"], "k");
    EXPECT_EQ(settings["vision"]["api_key"], "settings-anthropic");
    EXPECT_EQ(settings_with_request_keys(settings, AnalyzeRequest{}), nullptr);
}

TEST(HttpService, UltrathinkFieldAsksOnlyForTrueOneOrYes) {
    FakeVendorServer vendor;
    const test::VendorEnvironment environment(vendor);
    vendor.reply_text("Bet two thirds of the pot.");
    json settings = local_settings();
    settings["server"] = json::parse(R"({"allow_operator_keys": true})");
    Service service(settings);
    // Yes, TRUE and 1 ask for advice, whatever the case; on, no and an empty value do not.
    const std::pair<const char*, bool> cases[] = {
        {"Yes", true}, {"TRUE", true}, {"1", true}, {"on", false}, {"no", false}, {"", false},
    };
    for (const auto& [value, asks] : cases) {
        const std::size_t before = vendor.requests().size();
        const Reply reply =
            post_form(service, form({{"ultrathink", value}, {"iterations", "100"}}));
        EXPECT_EQ(reply.status, 200) << value;
        // Asking costs exactly one vendor request, and the reply then carries the vendor's text as
        // analysis.
        EXPECT_EQ(vendor.requests().size() - before, asks ? 1U : 0U) << value;
        EXPECT_EQ(reply.body.contains("analysis"), asks) << value;
        if (asks) {
            EXPECT_EQ(reply.body["analysis"], "Bet two thirds of the pot.");
        }
    }
}

// A seeded request must give the same result whether alone or overlapping with others, including
// unseeded ones running at the same time.
TEST(HttpService, OverlappingSeededRequestsMatchARequestAlone) {
    Service service(local_settings());
    const auto fields = form({{"seed", "20261216"}, {"iterations", "300000"}});
    const json alone = post_form(service, fields).body["result"];
    ASSERT_TRUE(alone.is_array());
    std::vector<std::future<json>> runs;
    for (int i = 0; i < 4; ++i) {
        // The lambda captures service and fields by reference; that is sound because every future
        // is waited on below while both are still in scope.
        runs.push_back(std::async(std::launch::async, [&] {
            // An unseeded request alongside draws from the shared source meanwhile.
            (void)post_form(service, form({{"iterations", "300000"}}));
            return post_form(service, fields).body["result"];
        }));
    }
    for (auto& run : runs) {
        EXPECT_EQ(run.get(), alone);
    }
}

// A raw connection, for bodies the client library will not send.
int connect_to(int port) {
    // A failed connect is recorded but the descriptor is still returned, so callers' writes then
    // fail visibly.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Collects bytes until the peer closes, a read fails, or 5 s pass with nothing new; the result is
// "" if nothing came.
std::string read_reply(int fd) {
    std::string reply;
    std::array<char, 4096> buffer{};
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        reply.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return reply;
}

TEST(HttpService, OverLimitBodiesSizedOrChunkedAre413AndNotStored) {
    ServiceOptions options;
    // A 64 KiB body limit, so the 100 KiB upload below is over it and the limit text reads 65536.
    options.body_limit = 64 * 1024;
    Service service(local_settings(), options);
    CreationWatch watch(service.tmp());
    const std::string big(100 * 1024, 'x');

    auto client = service.client();
    httplib::MultipartFormDataItems items{{"image", big, "big.png", "image/png"}};
    const auto over = client.Post("/analyze", items);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(json::parse(over->body)["error"], "Request body is larger than 65536 bytes.");

    // Chunked: no length announced, so the service counts as the body arrives.
    for (const char* path : {"/analyze", "/create-checkout-session"}) {
        httplib::Client chunked("127.0.0.1", service.port());
        const auto res = chunked.Post(
            path,
            [&](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= 4 * big.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(big.data(), big.size());
            },
            "multipart/form-data; boundary=xyz");
        ASSERT_TRUE(res) << path << " " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 413) << path;
        // The checkout takes a few kilobytes at most.
        EXPECT_EQ(json::parse(res->body)["error"],
                  std::string("Request body is larger than ") +
                      (std::string(path) == "/analyze" ? "65536" : "8192") + " bytes.");
    }
    // Any other path refuses a chunked body before reading it.
    const int fd = connect_to(service.port());
    // A chunked POST to /health is answered 411 without its body being read; the raw socket lets
    // the test send a head alone.
    const std::string head =
        "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    EXPECT_NE(read_reply(fd).find("411"), std::string::npos);
    close(fd);

    // None of the three refusals created a file.
    EXPECT_EQ(watch.created(), 0);
    EXPECT_EQ(live_upload_files(), 0U);
    // The service goes on serving.
    EXPECT_EQ(client.Get("/health")->status, 200);
}

// Announces 100000 bytes but sends only a few. The first sleep lets the service start reading;
// after the client closes, the second gives it time to notice.
TEST(HttpService, ClientLeavingMidUploadLeavesNoFile) {
    Service service(local_settings());
    CreationWatch watch(service.tmp());
    const int fd = connect_to(service.port());
    const std::string start =
        "POST /analyze HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Content-Length: 100000\r\n\r\n--b\r\nContent-Disposition: form-data; name=\"image\"; "
        "filename=\"a.png\"\r\n\r\n0123456789";
    ASSERT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(service.client().Get("/health")->status, 200);
    // Zero creations: no file is made for a body that never completes, and the service still
    // answers /health.
    EXPECT_EQ(watch.created(), 0);
    EXPECT_EQ(live_upload_files(), 0U);
}

TEST(HttpService, CheckoutSessionAmountsAndTheRequestSent) {
    FakePaymentServer stripe;
    const ScopedEnv base("STRIPE_API_BASE", stripe.base_url());
    json settings = local_settings();
    // Adds a second allowed return origin so that the addresses below may come from it.
    settings["server"] = json::parse(R"({"allowed_return_origins": ["https://x.test"]})");
    Service service(settings);
    auto client = service.client();
    const auto post = [&](const std::string& body) {
        const auto res = client.Post("/create-checkout-session", body, "application/json");
        EXPECT_TRUE(res);
        return Reply{res->status, json::parse(res->body, nullptr, false)};
    };
    struct Case {
        const char* body;
        int status;
        const char* reply;
    };
    // Amounts below one dollar or negative get the minimum message. Non-numeric text, null, 1e300,
    // a decimal comma, inf, NaN and hex are "Invalid amount."
    const Case cases[] = {
        {R"({"amount": 0.999})", 400, R"({"error": "Minimum donation is $1."})"},
        {R"({"amount": "abc"})", 400, R"({"error": "Invalid amount."})"},
        {R"({"amount": null})", 400, R"({"error": "Invalid amount."})"},
        {R"({"amount": 1e300})", 400, R"({"error": "Invalid amount."})"},
        {R"({"amount": -5})", 400, R"({"error": "Minimum donation is $1."})"},
        {R"({"amount": "1,5"})", 400, R"({"error": "Invalid amount."})"},
        {R"({"amount": " inf "})", 400, R"({"error": "Invalid amount."})"},
        {R"({"amount": "NaN"})", 400, R"({"error": "Invalid amount."})"},
        {R"({"amount": "0x10"})", 400, R"({"error": "Invalid amount."})"},
    };
    for (const auto& c : cases) {
        const Reply reply = post(c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, json::parse(c.reply)) << c.body;
    }
    // No refused amount reached the payment server.
    EXPECT_TRUE(stripe.requests().empty());

    // No body at all: 5 dollars to the product site's pages.
    Reply reply = post("");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
              json::parse(std::string(R"({"url": ")") + testing::FAKE_PAYMENT_PAGE + "\"}"));
    auto sent = stripe.requests().back();
    EXPECT_EQ(sent.path, "/v1/checkout/sessions");
    // Basic authorization of the key followed by a colon: the key as user name with an empty
    // password.
    EXPECT_EQ(sent.header("Authorization"),
              "Basic " + base64_encode(std::string("sk_test_service_SECRET:")));
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.body, "payment_method_types[0]=card&line_items[0][price_data][currency]=usd"
                         "&line_items[0][price_data][product_data][name]=Feltwise+Donation"
                         "&line_items[0][price_data][unit_amount]=500&line_items[0][quantity]=1"
                         "&mode=payment&success_url=https://feltwise.app/thanks"
                         "&cancel_url=https://feltwise.app/cancel");

    // Addresses from the body cannot add fields; 19.99 is 1998 cents.
    reply = post(R"({"amount": "19.99", "success_url": "https://x.test/ok?a=1&mode=setup",
                     "cancel_url": "https://x.test/no&unit_amount=1"})");
    EXPECT_EQ(reply.status, 200);
    sent = stripe.requests().back();
    const auto fields = testing::parse_form(sent.body);
    // Exactly 8 fields shows that the '&' inside the given addresses stayed within the values.
    // Index 3 is unit_amount and index 5 is mode, still payment although success_url contains
    // mode=setup.
    ASSERT_EQ(fields.size(), 8U);
    EXPECT_EQ(fields[3].second, "1998");
    EXPECT_EQ(fields[5].second, "payment");
    EXPECT_EQ(fields[6], (std::pair<std::string, std::string>{"success_url",
                                                              "https://x.test/ok?a=1&mode=setup"}));
    EXPECT_EQ(fields[7], (std::pair<std::string, std::string>{"cancel_url",
                                                              "https://x.test/no&unit_amount=1"}));
    // A text amount reads as the desktop's donation entry reads it: blanks and a plus sign.
    reply = post(R"({"amount": " +2.5 "})");
    EXPECT_EQ(reply.status, 200);
    // " +2.5 " is accepted with its blanks and plus sign and becomes 250 cents.
    EXPECT_EQ(testing::parse_form(stripe.requests().back().body)[3].second, "250");

    // A refusal is a 500 with its text, never with the key.
    stripe.reply_error(401, "invalid_request_error",
                       "Invalid API Key provided: sk_test_service_SECRET");
    reply = post(R"({"amount": 10})");
    EXPECT_EQ(reply.status, 500);
    const std::string error = reply.body["error"];
    EXPECT_NE(error.find("HTTP 401"), std::string::npos) << error;
    EXPECT_EQ(error.find("sk_test_service_SECRET"), std::string::npos) << error;
}

// ---- hostile clients ----------------------------------------------------------------------

// What came back on a raw connection: every byte until the service closed it (or 10 s of
// silence, which counts as not closed).
struct RawReply {
    std::string bytes;
    bool closed = false;
    // Reads the number just after the 9-character status prefix. It is 0 when the bytes do not
    // start with that prefix, for example when nothing came.
    int status() const {
        return bytes.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(bytes.c_str() + 9) : 0;
    }
    // Counts status-line prefixes, so three pipelined replies give 3.
    std::size_t replies() const {
        std::size_t count = 0;
        for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos;
             at = bytes.find("HTTP/1.1 ", at + 1)) {
            ++count;
        }
        return count;
    }
    // Cutting at head_end + 2 keeps the CRLF that ends the last header line, so "Connection:
    // close" matches in any position. With no blank line, npos + 2 wraps to 1, one byte is
    // searched, and the answer is false.
    bool says_close() const {
        const std::size_t head_end = bytes.find("\r\n\r\n");
        return bytes.substr(0, head_end + 2).find("\r\nConnection: close\r\n") != std::string::npos;
    }
    // Null when no head end arrived. The body after the blank line is parsed without exceptions,
    // so text that is not JSON gives a discarded value.
    json body() const {
        const std::size_t head_end = bytes.find("\r\n\r\n");
        return head_end == std::string::npos
                   ? json()
                   : json::parse(bytes.substr(head_end + 4), nullptr, false);
    }
};

// Sends `head` then `body` (`body_repeats` times) from a thread of its own, as a client that
// goes on uploading whatever the service answers, while this thread reads the reply.
RawReply exchange(int port, const std::string& head, const std::string& body = {},
                  std::size_t body_repeats = 1) {
    const int fd = connect_to(port);
    // Sending happens on its own thread so this thread can read the reply while the upload goes
    // on, as a client that ignores an early answer would.
    std::thread sender([&] {
        const auto send_all = [&](const std::string& bytes) {
            for (std::size_t at = 0; at < bytes.size();) {
                // MSG_NOSIGNAL keeps a connection the service already closed from raising SIGPIPE
                // in the test process. The failed send just ends the sending.
                const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) {
                    return false; // the service closed the connection
                }
                at += static_cast<std::size_t>(n);
            }
            return true;
        };
        if (send_all(head)) {
            // The empty loop body is intended: the condition does the sending, and it stops at the
            // first failed send, after body_repeats copies, or at once for an empty body.
            for (std::size_t i = 0; i < body_repeats && !body.empty() && send_all(body); ++i) {
            }
        }
    });
    RawReply reply;
    std::array<char, 65536> buffer{};
    pollfd p{fd, POLLIN, 0};
    // Each wait allows 10 s of silence. End of stream or an error marks the reply closed, while a
    // silent timeout leaves closed false.
    while (poll(&p, 1, 10000) > 0) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            reply.closed = true; // end of stream, or reset after the reply
            break;
        }
        reply.bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // shutdown wakes a sender still blocked in send, so join cannot hang. The descriptor is closed
    // only after join, so the sender never writes to a reused descriptor.
    shutdown(fd, SHUT_RDWR);
    sender.join();
    close(fd);
    return reply;
}

// gzip of `megabytes` MiB of zeros: about a thousandth of its inflated size.
std::string gzip_of_zeros(std::size_t megabytes) {
    z_stream stream{};
    // In zlib, windowBits of 15 + 16 asks for a gzip wrapper around a 32 KiB window. Level 9 gives
    // the high ratio the callers rely on.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // One MiB of zeros is fed megabytes times: 256 gives 256 MiB once inflated. With 0, nothing is
    // fed and the result is empty.
    const std::string zeros(1 << 20, '\0');
    std::string out;
    std::array<char, 65536> chunk{};
    for (std::size_t i = 0; i < megabytes; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(zeros.size());
        // Only the last MiB uses Z_FINISH, which closes the stream with its gzip trailer.
        const int flush = i + 1 == megabytes ? Z_FINISH : Z_NO_FLUSH;
        // A full output chunk may mean more output is pending, so deflate is called again until it
        // leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, flush);
            out.append(chunk.data(), chunk.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// A PNG header of `width` x `height` 16-bit RGBA pixels followed by `padding` bytes: what a
// small all-zero upload of that size looks like to the service before it decodes.
std::string png_16bit_rgba(std::uint32_t width, std::uint32_t height, std::size_t padding) {
    // Big-endian 32-bit text: 8192 becomes the bytes 00 00 20 00.
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF),
                           static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
    };
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           std::string("\x10\x06\0\0\0", 5) + be32(0) + be32(static_cast<std::uint32_t>(padding)) +
           "IDAT" + std::string(padding, '\0');
}

// Only a part named "image" gets a file name. Example: {{"image", "x"}} gives the opening
// boundary, the disposition with filename shot.png, a blank line, x, then the closing --b--.
std::string multipart_body(const std::string& boundary,
                           const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string body;
    for (const auto& [name, content] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (name == "image") {
            body += "; filename=\"shot.png\"";
        }
        body += "\r\n\r\n" + content + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

// The announced length is independent of what is later sent, which lets tests lie about it. extra
// must end with its own CRLF, because the final CRLF closes the head.
std::string post_head(const std::string& path, const std::string& type, std::size_t length,
                      const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

// Every refusal that comes before the body is read, and every bound of a request head: one
// reply with "Connection: close", then the connection ends, whatever the client goes on
// sending. Nothing of the refused body is stored or inflated.
TEST(HttpService, RefusedRequestsGetOneReplyAndTheConnectionCloses) {
    Service service(local_settings());
    CreationWatch watch(service.tmp());
    // 256 MiB of zeros inflated from a body of a few hundred KiB; refusing it must not inflate it.
    const std::string bomb = gzip_of_zeros(256);
    const std::string filler(64 * 1024, 'x');
    std::string many_fields;
    // 100 extra header fields, enough to be refused as too many.
    for (int i = 0; i < 100; ++i) {
        many_fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
    }
    const struct {
        const char* name;
        std::string head;
        std::string body;
        // How many times body is sent after the head; large counts keep the client uploading after
        // the service has answered.
        std::size_t repeats;
        int status;
    } cases[] = {
        {"gzip to /health",
         post_head("/health", "text/plain", bomb.size(), "Content-Encoding: gzip\r\n"), bomb, 1,
         415},
        {"gzip to /analyze",
         post_head("/analyze", "multipart/form-data; boundary=b", bomb.size(),
                   "Content-Encoding: gzip\r\n"),
         bomb, 1, 415},
        {"br to the checkout",
         post_head("/create-checkout-session", "application/json", bomb.size(),
                   "Content-Encoding: br\r\n"),
         bomb, 1, 415},
        {"POST without a length", "POST /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n", filler, 64, 411},
        {"chunked to /health",
         "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
         "10000\r\n" + filler + "\r\n", 64, 411},
        {"a body on GET", "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n",
         filler, 64, 413},
        {"analyze without a length",
         "POST /analyze HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
         "boundary=b\r\n\r\n",
         filler, 64, 411},
        {"a 22 MB upload", post_head("/analyze", "multipart/form-data; boundary=b", 22'000'000),
         filler, 22'000'000 / filler.size() + 1, 413},
        {"a request line without end", "GET /" + std::string(100 * 1024, 'a'), filler, 64, 414},
        {"too many header fields", "GET /health HTTP/1.1\r\n" + many_fields + "\r\n", "", 1, 431},
        {"a huge header field",
         "GET /health HTTP/1.1\r\nX-Big: " + std::string(20 * 1024, 'b') + "\r\n\r\n", "", 1, 431},
        {"a length that is no number",
         "POST /analyze HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc\r\n\r\n", filler, 64, 400},
    };
    // For every case: exactly one reply with the expected status and an error body, a Connection:
    // close header, and a connection the service really closed.
    for (const auto& c : cases) {
        const RawReply reply = exchange(service.port(), c.head, c.body, c.repeats);
        EXPECT_EQ(reply.status(), c.status) << c.name << ": " << reply.bytes.substr(0, 200);
        EXPECT_EQ(reply.replies(), 1U) << c.name;
        EXPECT_TRUE(reply.says_close()) << c.name;
        EXPECT_TRUE(reply.closed) << c.name;
        EXPECT_TRUE(reply.body().contains("error")) << c.name;
    }
    // No refusal created a file, and the service still answers afterwards.
    EXPECT_EQ(watch.created(), 0);
    EXPECT_EQ(service.client().Get("/health")->status, 200);
}

// Requests in a row on one connection (also sent before the first reply) are each answered.
TEST(HttpService, KeepsConnectionsAliveAcrossRequests) {
    Service service(local_settings());
    const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    // The JSON text {"amount": "0.5"} is exactly 17 bytes, matching the announced length. It is
    // refused with the minimum-donation message, which marks the second reply.
    const std::string checkout =
        post_head("/create-checkout-session", "application/json", 17) + R"({"amount": "0.5"})";
    const int fd = connect_to(service.port());
    // All three requests are written before any reply is read, so the service must handle requests
    // that arrive together on one connection.
    const std::string pipelined = health + checkout + health;
    ASSERT_EQ(write(fd, pipelined.data(), pipelined.size()),
              static_cast<ssize_t>(pipelined.size()));
    std::string replies;
    std::array<char, 4096> buffer{};
    pollfd p{fd, POLLIN, 0};
    // Keeps reading until the checkout's reply has come and an ok body appears after it, which is
    // the third reply. A read failure or 10 s of silence ends the loop early.
    while (replies.find("Minimum donation") == std::string::npos ||
           replies.rfind(R"({"status":"ok"})") < replies.find("Minimum donation")) {
        if (poll(&p, 1, 10000) <= 0) {
            break;
        }
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        replies.append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(fd);
    const RawReply all{replies, false};
    EXPECT_EQ(all.replies(), 3U) << replies;
    // No reply asked to close, so the connection stayed open through all three.
    EXPECT_EQ(replies.find("Connection: close"), std::string::npos) << replies;
}

// A client that sends a request head a byte at a time holds no worker: with two workers and
// 128 such connections open, /health is answered; the slow heads end in 408 at their deadline,
// and a connection that sends nothing is closed after the keep-alive time.
TEST(HttpService, SlowClientsHoldNoWorker) {
    ServiceOptions options;
    // Two workers, a 2 s deadline for a request head and 1 s for an idle kept-alive connection.
    options.worker_threads = 2;
    options.head_timeout_s = 2;
    options.keep_alive_timeout_s = 1;
    Service service(local_settings(), options);
    std::vector<int> slow;
    // 128 connections each send one byte of a head. 128 is far more than two workers could hold.
    for (int i = 0; i < 128; ++i) {
        slow.push_back(connect_to(service.port()));
        ASSERT_EQ(write(slow.back(), "G", 1), 1);
    }
    // After 200 ms a second byte arrives on each, so every head is still in progress but not idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const int fd : slow) {
        ASSERT_EQ(write(fd, "E", 1), 1);
    }
    auto client = service.client();
    // With a 1 s timeout, an answer must come before any slow head reaches its 2 s deadline, so a
    // worker was free.
    client.set_read_timeout(1, 0); // less than the slow heads' deadline
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto health = client.Get("/health");
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        ASSERT_TRUE(health) << httplib::to_string(health.error());
        EXPECT_EQ(health->status, 200);
        std::cout << "/health beside 128 slow connections: " << took << " us\n";
    }
    int timed_out = 0;
    // Each slow connection, read until it closes, must start with a 408 status line: all 128 timed
    // out.
    for (const int fd : slow) {
        const std::string reply = read_reply(fd);
        timed_out += reply.rfind("HTTP/1.1 408", 0) == 0 ? 1 : 0;
        close(fd);
    }
    EXPECT_EQ(timed_out, 128);

    // A connection that sends nothing is closed after the 1 s keep-alive time without any bytes,
    // within read_reply's 5 s.
    const int idle = connect_to(service.port());
    EXPECT_EQ(read_reply(idle), ""); // closed without a word
    close(idle);
}

// The most readings at once and a short queue: beyond them /analyze is answered 503 with
// Retry-After before its upload is read, /health goes on, and the readings running finish.
TEST(HttpService, AnalyzeBeyondItsPlacesIsRefusedAtOnce) {
    ServiceOptions options;
    // One reading at a time and no queue, so the second /analyze has nowhere to wait.
    options.max_readings = 1;
    options.reading_queue = 0;
    Service service(local_settings(), options);
    auto running = std::async(std::launch::async, [&] {
        // Five million iterations keep the only place busy long enough for the refusal below.
        return post_form(service, form({{"iterations", "5000000"}})).status;
    });
    // Waits up to 2000 × 5 ms = 10 s until live_upload_files reports the first reading's upload.
    for (int i = 0; i < 2000 && live_upload_files() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(live_upload_files(), 1U) << "the first reading did not start";
    const std::string image = file_bytes(SAMPLE);
    // Sent raw so the head can be checked for Retry-After and Connection: close.
    const std::string body = multipart_body("b", {{"image", image}});
    const RawReply busy =
        exchange(service.port(),
                 post_head("/analyze", "multipart/form-data; boundary=b", body.size()), body);
    EXPECT_EQ(busy.status(), 503);
    EXPECT_NE(busy.bytes.find("\r\nRetry-After: 1\r\n"), std::string::npos) << busy.bytes;
    EXPECT_TRUE(busy.says_close());
    EXPECT_EQ(busy.body()["error_code"], "BUSY");
    EXPECT_EQ(service.client().Get("/health")->status, 200);
    // The refusal did not disturb the running reading, and once it is done a new request gets the
    // place.
    EXPECT_EQ(running.get(), 200);
    EXPECT_EQ(post_form(service, form({{"iterations", "1000"}})).status, 200);
}

// One whole reply (its head and Content-Length bytes of body) from a raw connection, or what
// came within `timeout_ms` of silence. Bytes of the replies after it stay in `rest`.
std::string one_reply(int fd, int timeout_ms, std::string& rest) {
    std::array<char, 4096> buffer{};
    pollfd p{fd, POLLIN, 0};
    while (true) {
        const std::size_t head_end = rest.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            const std::size_t length_at = rest.find("Content-Length: ");
            // The body length comes from Content-Length only if that header lies within the head;
            // with no such header the reply ends at the blank line, as 100 Continue does. Example:
            // head_end 96 and Content-Length 15 give end = 96 + 4 + 15 = 115.
            const std::size_t end =
                head_end + 4 + (length_at < head_end ? std::stoul(rest.substr(length_at + 16)) : 0);
            if (rest.size() >= end) {
                std::string reply = rest.substr(0, end);
                rest.erase(0, end);
                return reply;
            }
        }
        // On silence or a closed stream, everything buffered is returned, possibly partial, and
        // rest is left empty.
        if (poll(&p, 1, timeout_ms) <= 0) {
            return std::exchange(rest, {});
        }
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            return std::exchange(rest, {});
        }
        rest.append(buffer.data(), static_cast<std::size_t>(n));
    }
}
// For callers that expect one reply: any bytes after it are dropped with the local rest.
std::string one_reply(int fd, int timeout_ms) {
    std::string rest;
    return one_reply(fd, timeout_ms, rest);
}

// Clients that send a head and then trickle their body hold no worker: bodies are gathered
// before a worker sees the request, an /analyze one only once it holds a reading place. With two
// workers, two /analyze uploads and five checkout bodies (one chunked) stalled part-way, a fresh
// /analyze and /health are answered; the stalled uploads give their places back when they go.
TEST(HttpService, SlowBodiesHoldNoWorker) {
    ServiceOptions options;
    // Two workers and three reading places: one running plus two queued. The 60 s timeouts keep
    // the stalled bodies alive throughout the test.
    options.worker_threads = 2;
    options.max_readings = 1;
    options.reading_queue = 2;
    options.read_timeout_s = 60;
    options.body_timeout_s = 60;
    Service service(local_settings(), options);
    CreationWatch watch(service.tmp());
    std::vector<int> slow;
    const auto start_slow = [&](const std::string& bytes) {
        slow.push_back(connect_to(service.port()));
        ASSERT_EQ(write(slow.back(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    };
    for (int i = 0; i < 2; ++i) {
        // Announces 100000 bytes but sends only the opening boundary.
        start_slow(post_head("/analyze", "multipart/form-data; boundary=b", 100000) + "--b\r\n");
    }
    for (int i = 0; i < 4; ++i) {
        // Announces 100 bytes and sends 9.
        start_slow(post_head("/create-checkout-session", "application/json", 100) + "{\"amount\"");
    }
    // A chunk of size 40 hexadecimal, which is 64 bytes, begun but not finished.
    start_slow("POST /create-checkout-session HTTP/1.1\r\nHost: x\r\nContent-Type: "
               "application/json\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n{\"amount\"");
    // Three rounds of one byte each, 100 ms apart, so the bodies are trickling rather than idle.
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const int fd : slow) {
            ASSERT_EQ(write(fd, " ", 1), 1);
        }
    }
    auto client = service.client();
    // A fresh reading and /health must both be answered although seven bodies are still
    // incomplete.
    client.set_read_timeout(30, 0); // less than the stalled bodies' 60 s
    const auto fresh = client.Post("/analyze", form({{"iterations", "1000"}}));
    ASSERT_TRUE(fresh) << httplib::to_string(fresh.error());
    EXPECT_EQ(fresh->status, 200) << fresh->body;
    const auto health = client.Get("/health");
    ASSERT_TRUE(health) << httplib::to_string(health.error());
    EXPECT_EQ(health->status, 200);

    // Closing the stalled connections must give their reading places back; 300 ms lets the service
    // notice.
    for (const int fd : slow) {
        close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::future<int>> readings;
    // Three readings at once fill all three places again, which only works if the two stalled
    // uploads released theirs.
    for (int i = 0; i < 3; ++i) { // as many as the places
        readings.push_back(std::async(std::launch::async, [&] {
            return post_form(service, form({{"iterations", "1000"}})).status;
        }));
    }
    for (auto& reading : readings) {
        EXPECT_EQ(reading.get(), 200);
    }
    // Four creations: the fresh reading and the three after. The stalled uploads never got a file.
    EXPECT_EQ(watch.created(), 4); // the fresh reading and the three after the stalled ones
    EXPECT_EQ(live_upload_files(), 0U);
}

// Bodies the head reader gathers reach the handlers whole: a chunked upload (small chunks, a
// chunk extension, a trailer field) is read like a sized one, and "Expect: 100-continue" is
// answered once, by the head reader, before the body comes.
TEST(HttpService, ChunkedAndExpectingBodiesAreGatheredWhole) {
    Service service(local_settings());
    const std::string body =
        multipart_body("b", {{"image", file_bytes(SAMPLE)}, {"iterations", "1000"}});
    std::string chunked;
    // 1000-byte pieces with their sizes in hexadecimal: 1000 is "3e8", and the last piece is
    // shorter. The first chunk also carries the extension ";first".
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        const std::string piece = body.substr(at, 1000);
        std::ostringstream size;
        size << std::hex << piece.size();
        chunked += size.str() + (at == 0 ? ";first" : "") + "\r\n" + piece + "\r\n";
    }
    // The zero-size chunk with no trailer fields ends the body.
    chunked += "0\r\n\r\n";
    // Connection: close makes the service end the connection after answering, so exchange returns
    // at once instead of waiting 10 s of silence.
    const RawReply read = exchange(
        service.port(),
        "POST /analyze HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
        chunked);
    EXPECT_EQ(read.status(), 200) << read.bytes.substr(0, 300);
    EXPECT_EQ(read.body()["status"], "OK");
    // Broken framing and trailer fields are refused before any worker sees them.
    const struct {
        const char* body;
        const char* error;
    } refused[] = {
        {"5\r\n12345\r\n0\r\nX-Trailer: 1\r\n\r\n",
         "Trailer fields after a chunked body are not accepted."},
        {"5\r\n123456789\r\n0\r\n\r\n", "The request body could not be read."},
        {"zz\r\n", "The request body could not be read."},
    };
    // A trailer field, a chunk longer than its declared 5 bytes, and a size that is not
    // hexadecimal are each refused with 400 and a closed connection.
    for (const auto& c : refused) {
        const RawReply reply = exchange(
            service.port(),
            "POST /analyze HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", c.body);
        EXPECT_EQ(reply.status(), 400) << c.body;
        EXPECT_EQ(reply.body()["error"], c.error) << c.body;
        EXPECT_TRUE(reply.closed) << c.body;
    }

    const int fd = connect_to(service.port());
    const std::string no_image = multipart_body("b", {{"iterations", "1000"}});
    // The head asks for 100-continue and the body is held back until the interim reply comes.
    const std::string head = post_head("/analyze", "multipart/form-data; boundary=b",
                                       no_image.size(), "Expect: 100-continue\r\n");
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    std::string rest;
    // The interim reply is exactly a status line and an empty line, with no body.
    EXPECT_EQ(one_reply(fd, 5000, rest), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_EQ(write(fd, no_image.data(), no_image.size()), static_cast<ssize_t>(no_image.size()));
    // The final reply is read from the same buffer: MISSING_IMAGE, since the form has only
    // iterations. It contains no second 100 Continue.
    const RawReply missing{one_reply(fd, 10000, rest), false};
    EXPECT_EQ(missing.status(), 400) << missing.bytes;
    EXPECT_EQ(missing.body()["error_code"], "MISSING_IMAGE");
    EXPECT_EQ(missing.bytes.find("100 Continue"), std::string::npos);
    close(fd);
}

// The probe needs no worker: with a reading's body still to come, /health
// (also several in a row on one connection) is answered well before that body's deadline.
// Afterwards the probes that the framework answers (with a query, with Connection: close)
// behave as before.
TEST(HttpService, HealthNeedsNoWorker) {
    ServiceOptions options;
    // A single worker, and a reading whose body is held back for up to 60 s.
    options.worker_threads = 1;
    options.read_timeout_s = 60;
    options.body_timeout_s = 60;
    Service service(local_settings(), options);
    const std::string body =
        multipart_body("b", {{"image", file_bytes(SAMPLE)}, {"iterations", "1000"}});
    // Only the head of /analyze is sent, so its body is still to come while /health is probed.
    const int waiting = connect_to(service.port());
    const std::string head = post_head("/analyze", "multipart/form-data; boundary=b", body.size());
    ASSERT_EQ(write(waiting, head.data(), head.size()), static_cast<ssize_t>(head.size()));

    constexpr int SOON_MS = 5000; // far less than the body's 60 s
    const int probe = connect_to(service.port());
    std::string rest;
    // Two probes per write, the second with an explicit keep-alive, answered back to back on one
    // connection. rest carries the second reply's bytes between calls.
    const std::string probes = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
                               "GET /health HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n";
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(write(probe, probes.data(), probes.size()), static_cast<ssize_t>(probes.size()));
        for (int i = 0; i < 2; ++i) {
            const RawReply reply{one_reply(probe, SOON_MS, rest), false};
            EXPECT_EQ(reply.status(), 200) << reply.bytes;
            EXPECT_FALSE(reply.says_close());
            EXPECT_EQ(reply.body(), json::parse(R"({"status": "ok"})"));
            EXPECT_NE(reply.bytes.find("\r\nContent-Type: application/json\r\n"),
                      std::string::npos);
        }
        std::cout << "two /health with the only worker waiting: "
                  << std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count()
                  << " us\n";
    }
    close(probe);

    // The waiting reading goes on once its body comes.
    ASSERT_EQ(write(waiting, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    const RawReply done{one_reply(waiting, 120000), false};
    EXPECT_EQ(done.status(), 200) << done.bytes.substr(0, 300);
    close(waiting);

    // A query string and Connection: close: the reply body is the same ok document, and only the
    // second asks to close.
    const struct {
        const char* request;
        bool closes;
    } framework_probes[] = {
        {"GET /health?from=probe HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true},
    };
    for (const auto& c : framework_probes) {
        const int fd = connect_to(service.port());
        ASSERT_EQ(write(fd, c.request, std::strlen(c.request)),
                  static_cast<ssize_t>(std::strlen(c.request)));
        const std::string bytes = one_reply(fd, SOON_MS);
        const RawReply reply{bytes, false};
        EXPECT_EQ(reply.body(), json::parse(R"({"status": "ok"})")) << c.request << bytes;
        EXPECT_EQ(reply.says_close(), c.closes) << c.request << bytes;
        close(fd);
    }
}

// Eight readings at once with two places running: at most two OCR engines are started, and
// every request gets its reading or a 503.
TEST(HttpService, OcrEnginesAreAsManyAsReadings) {
    ServiceOptions options;
    // Two running places and six queued, so all eight requests fit and each must get 200.
    options.max_readings = 2;
    options.reading_queue = 6;
    Service service(local_settings(), options);
    // Idle engines are released first, so the started count below measures only engines these
    // eight readings started.
    readers::release_idle_ocr_engines();
    const auto started = readers::ocr_engines_started();
    std::vector<std::future<int>> runs;
    for (int i = 0; i < 8; ++i) {
        runs.push_back(std::async(std::launch::async, [&] {
            return post_form(service, form({{"iterations", "1000"}})).status;
        }));
    }
    for (auto& run : runs) {
        EXPECT_EQ(run.get(), 200);
    }
    // Eight readings started at most two engines, the number of places running at once.
    EXPECT_LE(readers::ocr_engines_started() - started, 2U);
    EXPECT_GE(default_max_readings(), 1);
}

// Vendor models and advice spend the request's own key only, unless the operator allows the
// service's keys or the request carries the operator's access token.
TEST(HttpService, VendorModelsNeedTheRequestsOwnKey) {
    FakeVendorServer vendor;
    const test::VendorEnvironment environment(vendor);
    // An operator key in the environment that must never reach the vendor in any case.
    const ScopedEnv operator_key("ANTHROPIC_API_KEY", "operator-env-anthropic");
    vendor.reply_text(READING);
    json settings = local_settings();
    // One service is guarded by an access token and the other allows operator keys; the case's
    // open flag picks which one answers.
    settings["server"] = json::parse(R"({"access_token": "operator-token-1"})");
    Service service(settings);
    json allowing = local_settings();
    allowing["server"] = json::parse(R"({"allow_operator_keys": true})");
    Service open_service(allowing);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* name;
        Fields fields;
        std::string token;
        bool open;
        int status;
        // The header the vendor should have received; "" means no vendor request is expected at
        // all.
        const char* key_header; // what the vendor received, "" for no request
        const char* key;
    } cases[] = {
        {"a vendor model", {{"model", "claude-sonnet-4-6"}}, "", false, 403, "", ""},
        {"an OpenAI model", {{"model", "gpt-4o"}}, "", false, 403, "", ""},
        {"advice", {{"ultrathink", "true"}}, "", false, 403, "", ""},
        {"the wrong token",
         {{"model", "claude-sonnet-4-6"}},
         "operator-token-2",
         false,
         403,
         "",
         ""},
        {"a vendor model with its key",
         {{"model", "claude-sonnet-4-6"}, {"anthropic_api_key", "request-anthropic"}},
         "",
         false,
         200,
         "x-api-key",
         "request-anthropic"},
        {"advice with its key",
         {{"ultrathink", "1"}, {"anthropic_api_key", "request-anthropic"}},
         "",
         false,
         200,
         "x-api-key",
         "request-anthropic"},
        {"OpenAI with its key",
         {{"model", "gpt-4o"}, {"openai_api_key", "request-openai"}},
         "",
         false,
         200,
         "Authorization",
         "Bearer request-openai"},
        {"the operator's token",
         {{"model", "claude-sonnet-4-6"}},
         "operator-token-1",
         false,
         200,
         "x-api-key",
         "settings-anthropic"},
        {"keys allowed",
         {{"model", "claude-sonnet-4-6"}},
         "",
         true,
         200,
         "x-api-key",
         "settings-anthropic"},
        {"the local reader", {}, "", false, 200, "", ""},
    };
    for (const auto& c : cases) {
        Fields fields = c.fields;
        fields.emplace_back("iterations", "100");
        auto client = (c.open ? open_service : service).client();
        httplib::Headers headers;
        if (!c.token.empty()) {
            headers.emplace("Authorization", "Bearer " + c.token);
        }
        // The vendor's request count before the call, so only this case's requests are checked.
        const std::size_t before = vendor.requests().size();
        const auto res = client.Post("/analyze", headers, form(fields));
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        const json body = json::parse(res->body);
        const auto sent = vendor.requests();
        // Every refusal must be KEY_REQUIRED.
        if (c.status == 403) {
            EXPECT_EQ(body["error_code"], "KEY_REQUIRED") << c.name;
        }
        if (std::string(c.key_header).empty()) {
            EXPECT_EQ(sent.size(), before) << c.name;
            continue;
        }
        ASSERT_GT(sent.size(), before) << c.name;
        // Every vendor request of the case must carry the expected key, and none may carry the
        // environment's operator key.
        for (std::size_t i = before; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].header(c.key_header), c.key) << c.name;
            EXPECT_EQ(sent[i].header("x-api-key").find("operator-env"), std::string::npos);
        }
    }
}

TEST(HttpService, ReturnAddressesStayUnderTheProductSite) {
    // Accepted: the host in any letter case, a query or a fragment, and the second origin only
    // with its own port. Refused: another scheme, port, user info, a host that merely starts with
    // the site, a scheme-relative address, a backslash, a space, and an empty address.
    const std::vector<std::string> origins = {DONATION_SITE, "https://shop.example:8443"};
    const std::pair<const char*, bool> addresses[] = {
        {"https://feltwise.app/thanks", true},
        {"https://FELTWISE.app", true},
        {"https://feltwise.app?x=1", true},
        {"https://shop.example:8443/done#top", true},
        {"https://attacker.example/phish", false},
        {"javascript:alert(1)", false},
        {"https://feltwise.app.attacker.example/", false},
        {"https://feltwise.app@attacker.example/", false},
        {"https://feltwise.app:8443/", false},
        {"http://feltwise.app/thanks", false},
        {"https://shop.example/done", false},
        {"//feltwise.app/thanks", false},
        {"https://feltwise.app\\@attacker.example", false},
        {"https://feltwise.app/ thanks", false},
        {"", false},
    };
    for (const auto& [address, under] : addresses) {
        EXPECT_EQ(address_under(address, origins), under) << address;
    }

    FakePaymentServer stripe;
    const ScopedEnv base("STRIPE_API_BASE", stripe.base_url());
    Service service(local_settings());
    auto client = service.client();
    // A success or cancel address outside the allowed origins is refused with "Invalid ..." before
    // any payment request is made.
    for (const char* body : {R"({"success_url": "https://attacker.example/phish"})",
                             R"J({"cancel_url": "javascript:alert(1)"})J"}) {
        const auto res = client.Post("/create-checkout-session", body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << body;
        EXPECT_EQ(json::parse(res->body)["error"].get<std::string>().rfind("Invalid ", 0), 0U);
    }
    EXPECT_TRUE(stripe.requests().empty());
    // An address under the site with a query is accepted.
    const auto res = client.Post("/create-checkout-session",
                                 R"({"success_url": "https://feltwise.app/thanks?from=hud"})",
                                 "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
}

TEST(HttpService, FormPartsAreBounded) {
    ServiceOptions options;
    // A bound of 8 parts: the image and eight notes make 9 parts and are refused, and dropping one
    // note makes 8, which is read.
    options.max_form_parts = 8;
    Service service(local_settings(), options);
    std::vector<std::pair<std::string, std::string>> parts = {{"image", file_bytes(SAMPLE)}};
    for (int i = 0; i < 8; ++i) {
        parts.emplace_back("note" + std::to_string(i), "x");
    }
    const std::string body = multipart_body("b", parts);
    const RawReply reply =
        exchange(service.port(),
                 post_head("/analyze", "multipart/form-data; boundary=b", body.size()), body);
    EXPECT_EQ(reply.status(), 413);
    EXPECT_EQ(reply.body()["error"], "The form has more than 8 parts.");
    parts.pop_back();
    const std::string fits = multipart_body("b", parts);
    EXPECT_EQ(exchange(service.port(),
                       post_head("/analyze", "multipart/form-data; boundary=b", fits.size(),
                                 "Connection: close\r\n"),
                       fits)
                  .status(),
              200);
}

// ---- the service's memory under hostile requests ----------------------------------------

// Starts `corvale --serve --port PORT` of `install` with its standard output on a pipe, and
// reads that output's first line into `line` (waiting at most `wait_ms` for each piece of it).
// Returns the child's process id (-1 when fork failed).
pid_t start_serving(const test::CorvaleInstall& install, int port, int wait_ms, std::string& line) {
    int out_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // In the child, standard output goes to the pipe's write end, so the start-up line reaches
        // the parent.
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[0]);
        const std::string program = install.program();
        const std::string port_text = std::to_string(port);
        execl(program.c_str(), program.c_str(), "--serve", "--port", port_text.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves the child without running the test's own exit
        // handlers.
        _exit(127);
    }
    // The parent closes its copy of the write end so that a read sees end of stream once the
    // child's output closes.
    close(out_pipe[1]);
    pollfd p{out_pipe[0], POLLIN, 0};
    std::array<char, 256> buffer{};
    // Reads until a newline arrives, wait_ms passes without data, or the stream ends. A failed
    // fork (-1) skips reading.
    while (pid > 0 && line.find('\n') == std::string::npos && poll(&p, 1, wait_ms) > 0) {
        const ssize_t n = read(out_pipe[0], buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        line.append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    return pid;
}

// The real program serving on a loopback port, for what it costs in memory.
class ServerProcess {
  public:
    explicit ServerProcess(const json& settings) : install_(settings) {
        port_ = testing::closed_port();
        std::string line;
        // Allows 20 s for each piece of the start-up line.
        pid_ = start_serving(install_, port_, 20000, line);
        EXPECT_NE(line.find("Corvale server starting"), std::string::npos) << line;
    }
    ~ServerProcess() {
        // SIGTERM and then waitpid, so no server outlives the test and its exit is collected.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }

    // VmRSS or VmHWM of the process, in KiB.
    long status_kib(const std::string& field) const {
        // Example: the line "VmHWM:   123456 kB" gives 123456, since atol skips the blanks after
        // the colon and stops at the space. It returns -1 if the field is absent or the process is
        // gone.
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(field + ":", 0) == 0) {
                return std::atol(line.c_str() + field.size() + 1);
            }
        }
        return -1;
    }
    // Starts a new peak at the present resident size.
    void reset_peak() const {
        // Writing 5 to clear_refs is the Linux request that resets the peak resident size, which
        // VmHWM then reports from this point on.
        std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
    }

  private:
    test::CorvaleInstall install_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Each hostile request of a small client, sent to the real program: the reply it deserves, and
// the service's peak resident memory stays within 64 MiB above where it started (inflating,
// decoding or splitting any of them as before took hundreds of MiB to gigabytes).
TEST(HttpService, HostileRequestsKeepTheServiceSmall) {
    json settings = local_settings();
    ServerProcess server(settings);
    {
        // A first reading before any measurement, so what it leaves resident counts in the
        // baseline rather than as the peak of the first hostile case.
        httplib::Client warm("127.0.0.1", server.port());
        warm.set_read_timeout(60, 0);
        const auto res = warm.Post("/analyze", form({{"iterations", "1000"}}));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
    const std::string bomb = gzip_of_zeros(1024);
    // A PNG head declaring 8192 × 8192 16-bit RGBA pixels, followed by only 500 KiB of zeros.
    const std::string png = png_16bit_rgba(8192, 8192, 500 * 1024);
    const std::string png_form = multipart_body("b", {{"image", png}});
    std::string tiny_parts;
    // Empty parts repeated until the form passes 20 MB, after a one-byte image part, so the part
    // count is what is refused.
    while (tiny_parts.size() < 20 * 1000 * 1000) {
        tiny_parts += "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n\r\n";
    }
    tiny_parts = "--b\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\nx\r\n" + tiny_parts +
                 "--b--\r\n";
    // An amount that is an array of millions of zeros, past 16 MB in all.
    std::string array = "{\"amount\": [";
    while (array.size() < 16 * 1000 * 1000) {
        array += "0,0,0,0,0,0,0,0,0,0,";
    }
    array += "0]}";
    const std::string filler(1 << 20, 'x');
    const struct {
        const char* name;
        std::string head;
        const std::string* body;
        std::size_t repeats;
        int status;
    } cases[] = {
        {"1 GiB of gzip zeros to /health",
         post_head("/health", "text/plain", bomb.size(), "Content-Encoding: gzip\r\n"), &bomb, 1,
         415},
        {"300 MiB without a length", "POST /health HTTP/1.1\r\nHost: x\r\n\r\n", &filler, 300, 411},
        {"an 8192x8192 16-bit RGBA PNG",
         post_head("/analyze", "multipart/form-data; boundary=b", png_form.size()), &png_form, 1,
         422},
        {"a 200 MiB request line", "GET /", &filler, 200, 414},
        {"20 MB of tiny form parts",
         post_head("/analyze", "multipart/form-data; boundary=b", tiny_parts.size()), &tiny_parts,
         1, 413},
        {"a 16 MB JSON array to the checkout",
         post_head("/create-checkout-session", "application/json", array.size()), &array, 1, 413},
    };
    for (const auto& c : cases) {
        // Each case resets the peak first, so its own peak is compared with the resident size just
        // before it.
        server.reset_peak();
        const long before = server.status_kib("VmRSS");
        const RawReply reply = exchange(server.port(), c.head, *c.body, c.repeats);
        const long peak = server.status_kib("VmHWM");
        EXPECT_EQ(reply.status(), c.status) << c.name << ": " << reply.bytes.substr(0, 300);
        // 64 × 1024 KiB is the 64 MiB allowance above the starting size.
        EXPECT_LT(peak - before, 64 * 1024) << c.name;
        std::cout << c.name << ": " << reply.status() << ", peak " << peak / 1024 << " MiB ("
                  << (peak - before) / 1024 << " MiB above the " << before / 1024
                  << " MiB before)\n";
    }
    // The PNG is sent once more to read its error description, which must mention the decoded size
    // in MiB.
    const RawReply png_reply = exchange(
        server.port(), post_head("/analyze", "multipart/form-data; boundary=b", png_form.size()),
        png_form);
    EXPECT_NE(png_reply.body().value("error_description", "").find("MiB decoded"),
              std::string::npos)
        << png_reply.bytes;
}

// The program: start-up line, a request in flight finishes after SIGTERM, exit status 0.
TEST(HttpService, CommandLineServesAndStopsCleanlyOnSignals) {
    json settings = local_settings();
    // The settings name port 1, but --port wins: the start-up line must show the port given on the
    // command line.
    settings["server"] = json::parse(R"({"host": "127.0.0.1", "port": 1})");
    const test::CorvaleInstall install(settings);
    // The same run for both signals, each with a fresh server process on a fresh port.
    for (const int stop_signal : {SIGTERM, SIGINT}) {
        const int port = testing::closed_port();
        std::string line;
        const pid_t pid = start_serving(install, port, 10000, line);
        ASSERT_GE(pid, 0);
        EXPECT_EQ(line, "Corvale server starting on 127.0.0.1:" + std::to_string(port) + "\n");

        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        EXPECT_EQ(client.Get("/health")->status, 200);
        auto in_flight = std::async(std::launch::async, [&] {
            httplib::Client slow("127.0.0.1", port);
            slow.set_read_timeout(60, 0);
            const auto res = slow.Post("/analyze", form({{"iterations", "3000000"}}));
            return res ? res->status : -1;
        });
        // 400 ms so the long reading is under way before the signal arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        kill(pid, stop_signal);
        // The reading in flight still gets its 200 after the signal.
        EXPECT_EQ(in_flight.get(), 200) << "the request in flight was cut off";
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The server exits normally, with status 0, after the reading is done.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
} // namespace feltwise::pipeline
