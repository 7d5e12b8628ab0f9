#include "Corvale/http_service.hpp"
#include "platform/base64.hpp"
#include "tests/pipeline/pipeline_helpers.hpp"
#include "tests/support/fake_payment_server.hpp"
#include "tests/support/fake_vendor_server.hpp"
#include "tests/support/scoped_env.hpp"

#include <httplib.h>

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
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace feltwise::pipeline {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::FakePaymentServer;
using feltwise::testing::FakeVendorServer;
using feltwise::testing::ScopedEnv;
using feltwise::testing::TempDir;
using json = ordered_json;

const std::string SAMPLE = std::string(FELTWISE_SOURCE_DIR) + "/samples/table_flop.png";

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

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
    explicit CreationWatch(const std::string& dir) {
        fd_ = inotify_init1(IN_NONBLOCK);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CREATE), 0);
    }
    ~CreationWatch() { close(fd_); }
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
    int fd_ = -1;
    int count_ = 0;
};

// The real service on 127.0.0.1 and an ephemeral port, with its own temporary folder.
class Service {
public:
    explicit Service(json settings, ServiceOptions options = {})
        : tmp_env_("TMPDIR", tmp_.path()), settings_(std::move(settings)),
          service_(settings_, options) {
        port_ = service_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { service_.run(); });
        for (int i = 0; i < 200 && !service_.running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Service() {
        service_.stop();
        thread_.join();
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(120, 0);
        return c;
    }
    int port() const { return port_; }
    const std::string& tmp() const { return tmp_.path(); }
    std::size_t files_left() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(tmp_.path()),
                                                      fs::directory_iterator()));
    }

private:
    TempDir tmp_;
    ScopedEnv tmp_env_;
    json settings_;
    HttpService service_;
    int port_ = 0;
    std::thread thread_;
};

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

TEST(HttpService, AnalyzeRunsThePipelineAndRemovesTheUpload) {
    Service service(local_settings());
    CreationWatch watch(service.tmp());
    const Reply reply = post_form(service, form({{"seed", "5"}, {"iterations", "2000"}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["status"], "OK");
    EXPECT_EQ(reply.body["result"][0]["iterations"], 2000);
    EXPECT_EQ(reply.body["input"]["hero"], json::parse(R"(["Ah", "Kd"])"));
    EXPECT_EQ(reply.body["input"]["street"], "flop");
    EXPECT_EQ(watch.created(), 1);
    EXPECT_EQ(service.files_left(), 0U);
    EXPECT_EQ(live_upload_files(), 0U);

    // The same seed through the command line's pipeline gives the same numbers.
    PipelineOptions options;
    options.seed = 5;
    options.iterations = 2000;
    EXPECT_EQ(pipeline(SAMPLE, local_settings(), options)["result"], reply.body["result"]);
}

TEST(HttpService, RefusalsAndFailuresLeaveNoFile) {
    const TempDir images; // made before the service points TMPDIR at its own folder
    Service service(local_settings());
    CreationWatch watch(service.tmp());

    Reply reply = post_form(service, form({{"players", "3"}}, std::nullopt));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, json::parse(R"({"status": "ERROR", "error_code": "MISSING_IMAGE",
                                          "error_description": "No 'image' file in request."})"));
    EXPECT_EQ(watch.created(), 0) << "a temporary file was made for a request without an image";

    // A body that is not a form at all has no image either.
    auto client = service.client();
    const auto plain = client.Post("/analyze", "image=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 400);

    // Number fields that do not convert end in a 500 with a JSON error.
    for (const char* field : {"players", "pot", "hero_stack", "iterations", "seed"}) {
        reply = post_form(service, form({{field, "abc"}}));
        EXPECT_EQ(reply.status, 500) << field;
        EXPECT_NE(reply.body["error"].get<std::string>().find(field), std::string::npos) << field;
    }

    // A screenshot without hero cards: the pipeline's ERROR envelope with 422.
    const std::string felt = test::write_png(images.path(), "felt-only.png", 640, 480);
    reply = post_form(service, form({}, felt));
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body["status"], "ERROR");
    EXPECT_EQ(reply.body["error_code"], "UNKNOWN_ERROR") << reply.body.dump();
    EXPECT_EQ(reply.body["error_description"].get<std::string>().rfind("Could not detect: hero.", 0),
              0U);

    // A pipeline error after reading (bad override) is 422 too.
    reply = post_form(service, form({{"street", "showdown"}}));
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body["error_code"], "INVALID_STREET");
    EXPECT_EQ(service.files_left(), 0U);
    EXPECT_EQ(live_upload_files(), 0U);
}

TEST(HttpService, TemporaryFilesTakeTheUploadsExtension) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ".png"}, {"", ".png"},         {"shot.jpg", ".jpg"},
        {"a.b.webp", ".webp"},  {".hidden", ""},      {"name.", ""},
        {"noext", ""},          {"dir.v2/shot", ""},  {"C:\\dir\\x.GIF", ".GIF"},
        {"../../etc/x.png", ".png"},
    };
    for (const auto& [name, extension] : cases) {
        EXPECT_EQ(upload_extension(name), extension) << name.value_or("(none)");
    }
}

TEST(HttpService, IterationsAreBoundedBySettings) {
    json settings = local_settings();
    Service service(settings);
    Reply reply = post_form(service, form({{"iterations", "10000001"}}));
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, json::parse(R"({"status": "ERROR", "error_code": "INVALID_ITERATIONS",
        "error_description": "Iterations must be at most 10000000 on this server."})"));
    reply = post_form(service, form({{"iterations", "99999999999999999999999"}}));
    EXPECT_EQ(reply.status, 422);

    settings["server"] = json::parse(R"({"max_iterations": 500})");
    Service small(settings);
    EXPECT_EQ(post_form(small, form({{"iterations", "501"}})).status, 422);
    reply = post_form(small, form({{"iterations", "500"}}));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body["result"][0]["iterations"], 500);
    EXPECT_EQ(max_iterations(json::object()), DEFAULT_MAX_ITERATIONS);
}

TEST(HttpService, ProfileFieldNamesAnInstalledProfileOnly) {
    Service service(local_settings());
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
    const json truth = json::parse(std::ifstream(
        std::string(FELTWISE_SOURCE_DIR) + "/profiles/pokerth/samples/p6_default_1024x600.json"));
    const auto cards = [](const json& text) {
        json list = json::array();
        std::istringstream in(text.get<std::string>());
        for (std::string card; in >> card;) {
            list.push_back(card);
        }
        return list;
    };
    Reply reply = post_form(service, form({{"profile", "pokerth"}, {"iterations", "1000"}}, pokerth));
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(reply.body["input"]["hero"], cards(truth["hero"]));
    EXPECT_EQ(reply.body["input"]["players"], truth["players"]);
    reply = post_form(service, form({{"iterations", "1000"}}, pokerth));
    EXPECT_NE(reply.body.value("input", json::object()).value("hero", json()), cards(truth["hero"]));
}

// A vendor reading for the Anthropic and OpenAI readers.
const char* READING = R"({"players": 2, "street": "flop", "hero": ["As", "Kd"],
                          "board": ["Qs", "Jh", "2c"]})";

TEST(HttpService, RequestKeysAreUsedOnceAndNeverKept) {
    FakeVendorServer vendor;
    const test::VendorEnvironment environment(vendor);
    vendor.reply_text(READING);
    json settings = local_settings();
    settings["vision"]["provider"] = "claude";
    Service service(settings);

    const auto run = [&](const std::vector<std::pair<std::string, std::string>>& fields) {
        const Reply reply = post_form(service, form(fields));
        EXPECT_EQ(reply.status, 200) << reply.body.dump();
        return vendor.requests().back();
    };
    EXPECT_EQ(run({{"anthropic_api_key", "request-anthropic-1"}, {"iterations", "100"}})
                  .header("x-api-key"),
              "request-anthropic-1");
    EXPECT_EQ(run({{"iterations", "100"}}).header("x-api-key"), "settings-anthropic");
    EXPECT_EQ(run({{"model", "gpt-4o"}, {"openai_api_key", "request-openai-1"}, {"iterations", "100"}})
                  .header("Authorization"),
              "Bearer request-openai-1");
    EXPECT_EQ(run({{"model", "gpt-4o"}, {"iterations", "100"}}).header("Authorization"),
              "Bearer settings-openai");
    // An empty key field is no key.
    EXPECT_EQ(run({{"anthropic_api_key", ""}, {"iterations", "100"}}).header("x-api-key"),
              "settings-anthropic");

    // The copy carries the key for the advice too; the shared settings stay as they were.
    AnalyzeRequest request;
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
    Service service(local_settings());
    const std::pair<const char*, bool> cases[] = {
        {"Yes", true}, {"TRUE", true}, {"1", true}, {"on", false}, {"no", false}, {"", false},
    };
    for (const auto& [value, asks] : cases) {
        const std::size_t before = vendor.requests().size();
        const Reply reply =
            post_form(service, form({{"ultrathink", value}, {"iterations", "100"}}));
        EXPECT_EQ(reply.status, 200) << value;
        EXPECT_EQ(vendor.requests().size() - before, asks ? 1U : 0U) << value;
        EXPECT_EQ(reply.body.contains("analysis"), asks) << value;
        if (asks) {
            EXPECT_EQ(reply.body["analysis"], "Bet two thirds of the pot.");
        }
    }
}

TEST(HttpService, OverlappingSeededRequestsMatchARequestAlone) {
    Service service(local_settings());
    const auto fields = form({{"seed", "20261216"}, {"iterations", "300000"}});
    const json alone = post_form(service, fields).body["result"];
    ASSERT_TRUE(alone.is_array());
    std::vector<std::future<json>> runs;
    for (int i = 0; i < 4; ++i) {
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
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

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
        EXPECT_EQ(json::parse(res->body)["error"], "Request body is larger than 65536 bytes.");
    }
    // Any other path refuses a chunked body before reading it.
    const int fd = connect_to(service.port());
    const std::string head = "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    EXPECT_NE(read_reply(fd).find("411"), std::string::npos);
    close(fd);

    EXPECT_EQ(watch.created(), 0);
    EXPECT_EQ(live_upload_files(), 0U);
    // The service goes on serving.
    EXPECT_EQ(client.Get("/health")->status, 200);
}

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
    EXPECT_EQ(watch.created(), 0);
    EXPECT_EQ(live_upload_files(), 0U);
}

TEST(HttpService, CheckoutSessionAmountsAndTheRequestSent) {
    FakePaymentServer stripe;
    const ScopedEnv base("STRIPE_API_BASE", stripe.base_url());
    Service service(local_settings());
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
    const Case cases[] = {
        {R"({"amount": 0.999})", 400, R"({"error": "Minimum donation is $1."})"},
        {R"({"amount": "abc"})", 400, R"({"error": "Invalid amount."})"},
        {R"({"amount": null})", 400, R"({"error": "Invalid amount."})"},
        {R"({"amount": 1e300})", 400, R"({"error": "Invalid amount."})"},
        {R"({"amount": -5})", 400, R"({"error": "Minimum donation is $1."})"},
    };
    for (const auto& c : cases) {
        const Reply reply = post(c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, json::parse(c.reply)) << c.body;
    }
    EXPECT_TRUE(stripe.requests().empty());

    // No body at all: 5 dollars to the product site's pages.
    Reply reply = post("");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, json::parse(std::string(R"({"url": ")") + testing::FAKE_PAYMENT_PAGE + "\"}"));
    auto sent = stripe.requests().back();
    EXPECT_EQ(sent.path, "/v1/checkout/sessions");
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
    ASSERT_EQ(fields.size(), 8U);
    EXPECT_EQ(fields[3].second, "1998");
    EXPECT_EQ(fields[5].second, "payment");
    EXPECT_EQ(fields[6], (std::pair<std::string, std::string>{"success_url",
                                                              "https://x.test/ok?a=1&mode=setup"}));
    EXPECT_EQ(fields[7], (std::pair<std::string, std::string>{"cancel_url",
                                                              "https://x.test/no&unit_amount=1"}));

    // A refusal is a 500 with its text, never with the key.
    stripe.reply_error(401, "invalid_request_error",
                       "Invalid API Key provided: sk_test_service_SECRET");
    reply = post(R"({"amount": 10})");
    EXPECT_EQ(reply.status, 500);
    const std::string error = reply.body["error"];
    EXPECT_NE(error.find("HTTP 401"), std::string::npos) << error;
    EXPECT_EQ(error.find("sk_test_service_SECRET"), std::string::npos) << error;
}

// The program: start-up line, a request in flight finishes after SIGTERM, exit status 0.
TEST(HttpService, CommandLineServesAndStopsCleanlyOnSignals) {
    json settings = local_settings();
    settings["server"] = json::parse(R"({"host": "127.0.0.1", "port": 1})");
    const test::CorvaleInstall install(settings);
    for (const int stop_signal : {SIGTERM, SIGINT}) {
        int out_pipe[2];
        ASSERT_EQ(pipe(out_pipe), 0);
        const int port = testing::closed_port();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out_pipe[1], STDOUT_FILENO);
            close(out_pipe[0]);
            const std::string program = install.program();
            const std::string port_text = std::to_string(port);
            execl(program.c_str(), program.c_str(), "--serve", "--port", port_text.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out_pipe[1]);
        std::string line;
        pollfd p{out_pipe[0], POLLIN, 0};
        std::array<char, 256> buffer{};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
            const ssize_t n = read(out_pipe[0], buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            line.append(buffer.data(), static_cast<std::size_t>(n));
        }
        close(out_pipe[0]);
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
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        kill(pid, stop_signal);
        EXPECT_EQ(in_flight.get(), 200) << "the request in flight was cut off";
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
} // namespace feltwise::pipeline
