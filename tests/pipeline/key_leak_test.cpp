// Marker keys placed in every place a key can come from (the settings file, the environment,
// the service's request fields) must never come back out: not on standard output or error, not
// in a reply, a webhook post or an advice error, not in a file name, not even when a vendor
// echoes the key in another letter case or cut short.
#include "Corvale/http_service.hpp"
#include "tests/pipeline/pipeline_helpers.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fake_payment_server.hpp"
#include "tests/support/fake_vendor_server.hpp"
#include "tests/support/scoped_env.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace feltwise::pipeline {
namespace {

namespace fs = std::filesystem;
using feltwise::testing::FakeHttpServer;
using feltwise::testing::FakePaymentServer;
using feltwise::testing::FakeVendorServer;
using feltwise::testing::ScopedEnv;
using feltwise::testing::TempDir;

const std::string VISION = "sk-ant-MARKERsettingsVISION0001";
const std::string ADVICE = "sk-ant-MARKERsettingsADVICE0002";
const std::string OPENAI = "sk-oai-MARKERsettingsOPENAI0003";
const std::string STRIPE = "sk_test_MARKERstripeSECRET0004";
const std::string ENVIRONMENT = "sk-ant-MARKERenvironmentKEY0005";
const std::string REQUEST_ANTHROPIC = "sk-ant-MARKERrequestANTHROPIC06";
const std::string REQUEST_OPENAI = "sk-oai-MARKERrequestOPENAI0007";
const std::vector<std::string> MARKERS = {
    VISION, ADVICE, OPENAI, STRIPE, ENVIRONMENT, REQUEST_ANTHROPIC, REQUEST_OPENAI};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A vendor's echo of the key: in capitals, and its first twelve characters followed by stars.
std::string echo_of(const std::string& key) {
    return "invalid key " + upper(key) + " (" + key.substr(0, 12) + "****" + ")";
}

// The first marker any piece of twelve or more characters of which appears in `text` in any
// letter case, or "" when none does.
std::string leaked_marker(const std::string& text) {
    const std::string haystack = upper(text);
    for (const auto& marker : MARKERS) {
        const std::string needle = upper(marker);
        for (std::size_t at = 0; at + 12 <= needle.size(); ++at) {
            if (haystack.find(needle.substr(at, 12)) != std::string::npos) {
                return marker;
            }
        }
    }
    return "";
}

void expect_no_marker(const std::string& text, const std::string& where) {
    EXPECT_EQ(leaked_marker(text), "") << where << ": " << text.substr(0, 400);
}

void expect_no_marker_in_names(const fs::path& root) {
    for (const auto& entry :
         fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        expect_no_marker(entry.path().filename().string(), "file name under " + root.string());
    }
}

ordered_json marker_settings(const std::string& provider) {
    ordered_json settings = ordered_json::parse(R"({"vision": {}, "ultrathink": {},
        "simulation": {"default_iterations": 100}})");
    settings["vision"]["provider"] = provider;
    settings["vision"]["model"] = provider == "openai" ? "gpt-4o" : "claude-sonnet-4-6";
    settings["vision"]["api_key"] = VISION;
    settings["vision"]["openai_api_key"] = OPENAI;
    settings["ultrathink"]["provider"] = "claude";
    settings["ultrathink"]["model"] = "claude-sonnet-4-6";
    settings["ultrathink"]["api_key"] = ADVICE;
    settings["stripe_secret_key"] = STRIPE;
    return settings;
}

TEST(KeyLeaks, CommandLineKeepsSettingsAndEnvironmentKeysOutOfEveryOutput) {
    FakeVendorServer vendor;
    const test::VendorEnvironment environment(vendor);
    FakeHttpServer webhook;
    const TempDir scratch;
    const std::string shot = test::write_png(scratch.path());
    const std::string env_key = "ANTHROPIC_API_KEY=" + ENVIRONMENT;
    const std::string hook = webhook.url("/hook");
    const std::string tmp = "TMPDIR=" + scratch.path();

    const struct {
        const char* name;
        ordered_json settings;
        std::string echoed;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {"vision key echoed", marker_settings("claude"), VISION, {shot}, {tmp}},
        {"openai key echoed", marker_settings("openai"), OPENAI, {shot, "--json"}, {tmp}},
        {"environment key echoed",
         [] {
             auto s = marker_settings("claude");
             s["vision"]["api_key"] = "";
             s["ultrathink"]["api_key"] = "";
             return s;
         }(),
         ENVIRONMENT,
         {shot, "--send-webhook", "--webhook-url", hook},
         {tmp, env_key}},
    };
    for (const auto& c : cases) {
        const test::CorvaleInstall install(c.settings);
        vendor.reply_error(401, "authentication_error", echo_of(c.echoed));
        const auto r = install.run(c.args, c.env);
        EXPECT_EQ(r.exit_code, 1) << c.name << r.out << r.err;
        EXPECT_FALSE(r.out.empty() && r.err.empty()) << c.name;
        expect_no_marker(r.out, std::string(c.name) + " stdout");
        expect_no_marker(r.err, std::string(c.name) + " stderr");
        expect_no_marker_in_names(install.dir().path());
    }
    // Advice that fails with an echo, after the local reader has read the sample: the envelope
    // stays OK, and neither the advice error text, the printed result nor the webhook post
    // carries the key.
    const test::CorvaleInstall install(marker_settings("local"));
    vendor.reply_error(401, "authentication_error", echo_of(ADVICE));
    const std::string sample = std::string(FELTWISE_SOURCE_DIR) + "/samples/table_flop.png";
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {sample, "--ultrathink", "--send-webhook", "--webhook-url",
                                         hook};
        if (json) {
            args.push_back("--json");
        }
        const auto r = install.run(args, {tmp});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Ultrathink error"), std::string::npos) << r.out;
        expect_no_marker(r.out, "advice stdout");
        expect_no_marker(r.err, "advice stderr");
    }
    EXPECT_FALSE(webhook.requests().empty());
    for (const auto& request : webhook.requests()) {
        expect_no_marker(request.body, "webhook body");
    }
    expect_no_marker_in_names(scratch.path());
}

TEST(KeyLeaks, ServiceKeepsRequestAndSettingsKeysOutOfItsReplies) {
    FakeVendorServer vendor;
    const test::VendorEnvironment environment(vendor);
    FakePaymentServer stripe;
    const ScopedEnv stripe_base("STRIPE_API_BASE", stripe.base_url());
    const TempDir tmp;
    const ScopedEnv tmp_env("TMPDIR", tmp.path());
    ordered_json settings = marker_settings("claude"); // the service reads it, not a copy
    // The settings' own keys serve anonymous requests only when the operator allows it.
    settings["server"]["allow_operator_keys"] = true;
    HttpService service(settings);
    const int port = service.bind("127.0.0.1", 0);
    std::thread thread([&] { service.run(); });
    for (int i = 0; i < 200 && !service.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    const std::string png = [&] {
        const std::string path = test::write_png(tmp.path(), "upload.png");
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(path);
        return bytes;
    }();
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string echoed;
    } cases[] = {
        {"request anthropic key", {{"anthropic_api_key", REQUEST_ANTHROPIC}}, REQUEST_ANTHROPIC},
        {"request openai key",
         {{"model", "gpt-4o"}, {"openai_api_key", REQUEST_OPENAI}},
         REQUEST_OPENAI},
        {"settings key", {}, VISION},
        {"settings openai key", {{"model", "gpt-4o"}}, OPENAI},
    };
    for (const auto& c : cases) {
        vendor.reply_error(401, "authentication_error", echo_of(c.echoed));
        httplib::MultipartFormDataItems items = {{"image", png, "table.png", "image/png"}};
        for (const auto& [name, value] : c.fields) {
            items.push_back({name, value, "", ""});
        }
        const auto res = client.Post("/analyze", items);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 422) << c.name << res->body;
        expect_no_marker(res->body, c.name);
        for (const auto& [name, value] : res->headers) {
            expect_no_marker(name + ": " + value, std::string(c.name) + " header");
        }
    }
    stripe.reply_error(401, "invalid_request_error",
                       "Invalid API Key provided: " + upper(STRIPE) + " " + STRIPE.substr(0, 14));
    const auto res =
        client.Post("/create-checkout-session", R"({"amount": 5})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << res->body;
    expect_no_marker(res->body, "checkout reply");
    service.stop();
    thread.join();
    expect_no_marker_in_names(tmp.path());
}

} // namespace
} // namespace feltwise::pipeline
