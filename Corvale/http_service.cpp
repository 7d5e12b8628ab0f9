/*
 * Runs the HTTP service that takes screenshots to the pipeline and creates donation checkout
 * sessions. Impl ties the settings to a ReadingPool, which bounds how many readings run at once,
 * and to a ConnectionServer, whose routes carry their own body limits; the constructor installs
 * the head, connection and error handlers, then the routes. /analyze reads a multipart body,
 * parses its fields and picks settings with either the operator's or the request's own vendor
 * keys, then runs the pipeline inside the pool. serve blocks the stop signals, binds, runs the
 * server on a thread and waits for a signal or for the server to end.
 */
#include "Corvale/http_service.hpp"

#include "Corvale/connection_server.hpp"
#include "Corvale/http_reply.hpp"
#include "Corvale/reading_pool.hpp"
#include "Corvale/request_body.hpp"
#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Image2-Json/profile_store.hpp"
#include "Learning/error_codes.hpp"
#include "Learning/hand_fields.hpp"
#include "platform/errors.hpp"
#include "platform/http_client.hpp"
#include "platform/json_reader.hpp"
#include "platform/stripe_client.hpp"
#include "platform/text.hpp"

#include <httplib.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

namespace feltwise::pipeline {

namespace fs = std::filesystem;

bool address_under(const std::string& address, const std::vector<std::string>& origins) {
    // Any control character, space, DEL or backslash refuses the address before it is parsed.
    for (const unsigned char c : address) {
        if (c <= 0x20 || c == 0x7F || c == '\\') {
            return false;
        }
    }
    const std::string text = ascii_lower(address);
    std::size_t scheme_end = 0;
    if (text.rfind("https://", 0) == 0) {
        scheme_end = 8;
    } else if (text.rfind("http://", 0) == 0) {
        scheme_end = 7;
    } else {
        return false;
    }
    // With none of '/', '?' or '#' after the scheme, npos makes substr take the whole text as the
    // origin.
    const std::size_t authority_end = text.find_first_of("/?#", scheme_end);
    const std::string origin = text.substr(0, authority_end);
    if (origin.size() == scheme_end || origin.find('@') != std::string::npos) {
        return false;
    }
    return std::any_of(origins.begin(), origins.end(), [&](const std::string& allowed) {
        std::string own = ascii_lower(allowed);
        while (!own.empty() && own.back() == '/') {
            own.pop_back();
        }
        return own == origin;
    });
}

// The number of readings that may run at once: the online core count, lowered so that the readings
// together use at most half the available memory at READING_MEMORY_BUDGET each, and never below 1.
// E.g. 8 cores, 6 GiB available and a 1 GiB budget give min(8, 3) = 3.
int default_max_readings() {
    // sysconf gives -1 on failure; the max makes that one core.
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    // MemAvailable of /proc/meminfo, in kB.
    std::uint64_t available = 0;
    std::ifstream meminfo("/proc/meminfo");
    // Each line is read as a name, a number, then the rest of the line (the unit) skipped; the
    // loop stops at MemAvailable or at the end of the file.
    for (std::string name; meminfo >> name;) {
        std::uint64_t kilobytes = 0;
        meminfo >> kilobytes;
        meminfo.ignore(64, '\n');
        if (name == "MemAvailable:") {
            available = kilobytes * 1024;
            break;
        }
    }
    long by_memory = cores;
    // Without a readable MemAvailable line, available stays 0 and only the core count limits.
    if (available > 0) {
        by_memory = static_cast<long>(available / 2 / READING_MEMORY_BUDGET);
    }
    return static_cast<int>(std::max(1L, std::min(cores, by_memory)));
}

namespace {

// Where the pre-routing handler keeps a counted request's Content-Type.
constexpr const char* FORM_TYPE_HEADER = "X-Corvale-Content-Type";

} // namespace

// ---- requests -------------------------------------------------------------------------------

std::int64_t max_iterations(const PipelineSettings& settings) {
    // server.max_iterations counts only as an integer of at least MIN_ITERATIONS; a missing,
    // fractional or smaller value gives DEFAULT_MAX_ITERATIONS. No upper bound is applied.
    const auto server = settings.find("server");
    if (server != settings.end() && server->is_object()) {
        const auto limit = server->find("max_iterations");
        if (limit != server->end() && limit->is_number_integer() &&
            limit->get<std::int64_t>() >= engine::MIN_ITERATIONS) {
            return limit->get<std::int64_t>();
        }
    }
    return DEFAULT_MAX_ITERATIONS;
}

// ---- the service ----------------------------------------------------------------------------

namespace {

// ---- settings of the service ----------------------------------------------------------------

const ordered_json& server_section(const PipelineSettings& settings) {
    // A static empty object lets every caller hold a reference even when "server" is absent or not
    // an object; lookups in it then find nothing.
    static const ordered_json empty = ordered_json::object();
    const auto found = settings.find("server");
    return found != settings.end() && found->is_object() ? *found : empty;
}

// An integer within [low, 4096] is taken; any other value or type gives the fallback, e.g.
// max_readings 0 with low 1.
int server_whole(const PipelineSettings& settings, const char* key, int fallback, int low) {
    const ordered_json& server = server_section(settings);
    const auto found = server.find(key);
    if (found != server.end() && found->is_number_integer() && found->get<std::int64_t>() >= low &&
        found->get<std::int64_t>() <= 4096) {
        return static_cast<int>(found->get<std::int64_t>());
    }
    return fallback;
}

// A max_readings of zero or less and a negative reading_queue mean "not given" and are filled from
// the settings. max_readings is settled first, because the queue's default equals it; a queue of 0
// is allowed.
ServiceOptions resolved(ServiceOptions options, const PipelineSettings& settings) {
    if (options.max_readings <= 0) {
        options.max_readings = server_whole(settings, "max_readings", default_max_readings(), 1);
    }
    if (options.reading_queue < 0) {
        options.reading_queue = server_whole(settings, "reading_queue", options.max_readings, 0);
    }
    return options;
}

bool server_flag(const PipelineSettings& settings, const char* key) {
    const ordered_json& server = server_section(settings);
    const auto found = server.find(key);
    // Only a JSON true counts; the string "true" does not.
    return found != server.end() && found->is_boolean() && found->get<bool>();
}

std::string server_text(const PipelineSettings& settings, const char* key) {
    const ordered_json& server = server_section(settings);
    const auto found = server.find(key);
    // Empty when absent or not a string; an empty access token grants no key access in
    // operator_keys_for.
    return found != server.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Constant-time comparison, so that the time of a refusal does not tell how much matched.
bool same_secret(const std::string& a, const std::string& b) {
    // A length mismatch marks a difference up front, while the loop still runs over all of a's
    // bytes, with b padded by zeros, so the time depends only on a's length.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return difference == 0;
}

} // namespace

// Members are initialised in declaration order, so options is resolved before readings and server
// take their limits from it. settings is held by reference: the caller's settings must outlive the
// service.
struct HttpService::Impl {
    const PipelineSettings& settings;
    ServiceOptions options;
    std::int64_t iteration_limit;
    // Empty when the setting is missing or not a string.
    std::string stripe_key;
    std::string stripe_base;
    bool allow_operator_keys;
    std::string access_token;
    // The origins checkout accepts for success_url and cancel_url.
    std::vector<std::string> return_origins;
    ReadingPool readings;
    ConnectionServer server;

    // The checkout route's limit is the smaller of its own limit and the general body limit, as in
    // body_limit_of.
    Impl(const PipelineSettings& shared, ServiceOptions service_options)
        : settings(shared), options(resolved(service_options, shared)),
          iteration_limit(max_iterations(shared)),
          stripe_key(shared.contains("stripe_secret_key") && shared["stripe_secret_key"].is_string()
                         ? shared["stripe_secret_key"].get<std::string>()
                         : std::string()),
          stripe_base(stripe_base_url()),
          allow_operator_keys(server_flag(shared, "allow_operator_keys")),
          access_token(server_text(shared, "access_token")),
          readings(options.max_readings, options.reading_queue),
          server(options,
                 {{"/analyze", options.body_limit, true},
                  {"/create-checkout-session",
                   std::min(options.checkout_body_limit, options.body_limit), false}},
                 readings, busy_reply()) {
        // The donation site is always allowed; the settings can only add origins, and their
        // non-string entries are skipped.
        return_origins.emplace_back(DONATION_SITE);
        const ordered_json& server_settings = server_section(shared);
        if (const auto found = server_settings.find("allowed_return_origins");
            found != server_settings.end() && found->is_array()) {
            for (const auto& origin : *found) {
                if (origin.is_string()) {
                    return_origins.push_back(origin.get<std::string>());
                }
            }
        }
        // The framework's default also sets SO_REUSEPORT, which lets a second server bind a
        // port that is in use and share its connections; a busy port must fail instead.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server.set_tcp_nodelay(true);
        server.set_read_timeout(options.read_timeout_s, 0);
        server.set_write_timeout(options.write_timeout_s, 0);
        server.set_keep_alive_timeout(options.keep_alive_timeout_s);
        server.set_keep_alive_max_count(options.keep_alive_max_requests);
        // The framework's payload limit is the general one; the checkout route's smaller limit
        // reaches read_body through body_limit_of.
        server.set_payload_max_length(options.body_limit);

        // What a request may send is settled from its head, before the framework reads (and,
        // for a Content-Encoding, inflates) any of its body.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return screen_head(req, res);
        });
        // A reply that ends its connection says so, and the worker then closes it: the body
        // left unread would otherwise be taken for the next requests.
        server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.method.empty()) { // a request line or header that did not parse
                res.set_header("Connection", "close");
            }
            if (ascii_lower(res.get_header_value("Connection")) == "close") {
                close_after_reply();
                // Keep-Alive would contradict "Connection: close", so it is dropped.
                res.headers.erase("Keep-Alive");
            }
        });
        // The framework's own error replies (unknown path, wrong method, sized body over the
        // limit) get a JSON body too.
        server.set_error_handler(httplib::Server::HandlerWithResponse(
            [this](const httplib::Request&, httplib::Response& res) {
                // A reply a handler already filled is left as it is; only empty framework errors
                // are rewritten.
                if (!res.body.empty()) {
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                // A 413 gets the same message as an over-limit body read by a handler; any other
                // status gets its reason phrase, e.g. 404 gives {"error":"Not Found"}.
                if (res.status == 413) {
                    reply_too_large(res, options.body_limit);
                } else {
                    reply_json(res, res.status, error_body(http::standard_reason(res.status)));
                }
                return httplib::Server::HandlerResponse::Handled;
            }));
        server.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
                // The exception is discarded, so its text never reaches the client.
                reply_json(res, 500, error_body("Internal Server Error"));
            });

        // Health needs neither a reading place nor a body.
        server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
            res.status = 200;
            res.set_content(R"({"status":"ok"})", "application/json");
        });
        server.Post("/analyze",
                    [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { analyze(req, res, reader); });
        server.Post("/create-checkout-session",
                    [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { checkout(req, res, reader); });
    }

    // The whole 503 the head reader sends when every reading place is taken.
    static std::string busy_reply() {
        // Carries the same BUSY code and message as analyze's own 503, so a client sees one answer
        // wherever the pool was found full.
        const std::string body =
            dump_line(error_response("BUSY", "All readings are taken; try again shortly."));
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" +
               body;
    }

    std::size_t body_limit_of(const httplib::Request& req) const {
        return req.path == "/create-checkout-session"
                   ? std::min(options.checkout_body_limit, options.body_limit)
                   : options.body_limit;
    }

    // The head reader has settled what body a request may send and gathered it. The framework
    // parses a multipart body itself, without counting its header bytes; moving the content
    // type aside makes it hand over the raw body, which read_bounded counts and parse_multipart
    // splits. The request object is the framework's own, not a constant.
    static httplib::Server::HandlerResponse screen_head(const httplib::Request& req,
                                                        httplib::Response&) {
        auto& own = const_cast<httplib::Request&>(req);
        const auto found = own.headers.find("Content-Type");
        if (found != own.headers.end()) {
            // analyze reads the type back from FORM_TYPE_HEADER. Returning Unhandled lets routing
            // go on to the route handler.
            own.headers.emplace(FORM_TYPE_HEADER, found->second);
            own.headers.erase(found);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // True when the request may spend the operator's vendor keys.
    bool operator_keys_for(const httplib::Request& req) const {
        // allow_operator_keys gives the operator's keys to every request, with no token needed.
        if (allow_operator_keys) {
            return true;
        }
        const std::string authorization = req.get_header_value("Authorization");
        constexpr std::string_view scheme = "Bearer ";
        // The scheme is matched without regard to case and must be followed by a token; with no
        // access_token set, only allow_operator_keys grants the keys.
        return !access_token.empty() && authorization.size() > scheme.size() &&
               ascii_lower(authorization.substr(0, scheme.size())) ==
                   ascii_lower(std::string(scheme)) &&
               same_secret(authorization.substr(scheme.size()), access_token);
    }

    // The settings a request without the operator's keys runs with: every key the request did
    // not bring emptied, so that a vendor can only receive the request's own. Nothing when the
    // request asks a vendor for something without bringing the key for it.
    std::optional<PipelineSettings> settings_without_operator_keys(const AnalyzeRequest& request,
                                                                   std::string& refusal) const {
        // Reads a string setting, with the fallback when the section or key is missing or not a
        // string.
        const auto text = [&](const char* section, const char* key, const char* fallback) {
            const auto found = settings.find(section);
            if (found == settings.end() || !found->is_object()) {
                return std::string(fallback);
            }
            const auto value = found->find(key);
            return value != found->end() && value->is_string() ? value->get<std::string>()
                                                               : std::string(fallback);
        };
        // The request's model decides the reading vendor; without one, the settings' vision
        // provider does. Advice defaults to "claude".
        const std::string vision =
            request.model ? provider_for_model(*request.model)
                          : ascii_lower(text("vision", "provider", DEFAULT_VISION_PROVIDER));
        const std::string advice = ascii_lower(text("ultrathink", "provider", "claude"));
        // Any provider other than "openai" takes the Anthropic key, so "claude" needs
        // anthropic_api_key.
        const auto own_key = [&](const std::string& provider) {
            return provider == "openai" ? request.openai_api_key : request.anthropic_api_key;
        };
        // A "local" reading needs no key: the model "local" with ultrathink off passes with no
        // keys at all.
        if (vision != "local" && !own_key(vision)) {
            refusal = "This server reads with " +
                      std::string(vision == "openai" ? "OpenAI" : "Anthropic") +
                      " models only with the request's own key: send '" +
                      (vision == "openai" ? "openai_api_key" : "anthropic_api_key") +
                      "', or choose the model 'local'.";
            return std::nullopt;
        }
        if (request.options.ultrathink && !own_key(advice)) {
            refusal =
                std::string("This server gives advice only with the request's own key: send '") +
                (advice == "openai" ? "openai_api_key" : "anthropic_api_key") +
                "', or leave 'ultrathink' off.";
            return std::nullopt;
        }
        PipelineSettings own = settings;
        for (const char* section : {"vision", "ultrathink"}) {
            if (!own.contains(section) || !own[section].is_object()) {
                own[section] = ordered_json::object();
            }
        }
        // Every key slot in the copy is overwritten, with "" when the request brought none, so no
        // key from the operator's settings stays in it.
        own["vision"]["api_key"] = request.anthropic_api_key.value_or("");
        own["vision"]["openai_api_key"] = request.openai_api_key.value_or("");
        own["ultrathink"]["api_key"] = own_key(advice).value_or("");
        return own;
    }

    void analyze(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
        // Checked before a reading place is taken, so a body declared too large is refused without
        // holding a place.
        if (declared_too_large(req, options.body_limit)) {
            reply_too_large(res, options.body_limit);
            return;
        }
        // The head reader took a place among the readings before it gathered the body; a request
        // that reached here by another spelling of the path takes one now.
        std::optional<ReadingPlace> place;
        if (!reading_place_handed()) {
            place.emplace(readings);
        }
        // A place that is not held means the pool is full; the connection is closed because the
        // body was never read.
        if (place && !place->held()) {
            reply_json(res, 503,
                       error_response("BUSY", "All readings are taken; try again shortly."));
            res.set_header("Retry-After", "1");
            res.set_header("Connection", "close");
            return;
        }
        std::string body;
        // read_body has already written the reply when it fails.
        if (!read_body(req, res, reader, options.body_limit, body)) {
            return;
        }
        std::optional<std::vector<FormPart>> parts;
        const std::string content_type = req.get_header_value(FORM_TYPE_HEADER);
        try {
            // A body that is not multipart leaves parts empty, and the request ends as
            // MISSING_IMAGE. parse_multipart's InputError (e.g. more than max_form_parts parts)
            // becomes a 413.
            if (ascii_lower(content_type).rfind("multipart/form-data", 0) == 0) {
                parts =
                    parse_multipart(body, header_parameter(content_type, "boundary").value_or(""),
                                    options.max_form_parts);
            }
        } catch (const InputError& failure) {
            reply_json(res, 413, error_body(failure.what()));
            return;
        }
        const FormPart* image = nullptr;
        FormFields fields;
        if (parts) {
            // The first "image" part is the upload and later ones are ignored; every other part
            // becomes a field, in order and with duplicates kept.
            for (const auto& part : *parts) {
                if (part.name == "image" && image == nullptr) {
                    image = &part;
                } else if (part.name != "image") {
                    fields.emplace_back(part.name, std::string(part.content));
                }
            }
        }
        if (image == nullptr) {
            reply_json(res, 400, error_response("MISSING_IMAGE", "No 'image' file in request."));
            return;
        }
        AnalyzeRequest request;
        try {
            request = parse_analyze_fields(fields);
        } catch (const Error& failure) {
            // The 422 carries the code error_code_of takes from the failure.
            reply_json(res, 422, error_response(engine::error_code_of(failure), failure.what()));
            return;
        }
        // A count over the server's limit is refused, not lowered to it.
        if (request.iterations && *request.iterations > iteration_limit) {
            reply_json(res, 422,
                       error_response("INVALID_ITERATIONS", "Iterations must be at most " +
                                                                std::to_string(iteration_limit) +
                                                                " on this server."));
            return;
        }
        // A target precision deals within the server's bound, not the command line's.
        if (request.options.precision && !request.iterations) {
            // E.g. a server limit below PRECISION_MAX_ITERATIONS makes that limit the count.
            request.options.iterations = static_cast<int>(
                std::min<std::int64_t>(engine::PRECISION_MAX_ITERATIONS, iteration_limit));
        }
        // The "profile" field names an installed client profile, never a path: anything but
        // a name under profiles/ is refused.
        std::string profile_dir;
        if (request.profile) {
            try {
                // An Error from installed_profile becomes a 422 INVALID_PROFILE.
                profile_dir = readers::installed_profile(*request.profile)->dir.string();
            } catch (const Error& failure) {
                reply_json(res, 422, error_response("INVALID_PROFILE", failure.what()));
                return;
            }
        }
        // When own stays empty, the shared settings are used unchanged.
        std::unique_ptr<PipelineSettings> own;
        if (operator_keys_for(req)) {
            own = settings_with_request_keys(settings, request);
        } else {
            std::string refusal;
            auto keyed = settings_without_operator_keys(request, refusal);
            if (!keyed) {
                reply_json(res, 403, error_response("KEY_REQUIRED", refusal));
                return;
            }
            own = std::make_unique<PipelineSettings>(std::move(*keyed));
        }
        // The profile is written into a copy, made here if needed, so the shared settings never
        // change.
        if (!profile_dir.empty()) {
            if (!own) {
                own = std::make_unique<PipelineSettings>(settings);
            }
            if (!own->contains("vision") || !(*own)["vision"].is_object()) {
                (*own)["vision"] = ordered_json::object();
            }
            (*own)["vision"]["profile"] = profile_dir;
        }
        // Messages name the upload by its own file name, never by the server's temporary path.
        const std::string upload_name =
            image->filename && !image->filename->empty()
                ? "'" + fs::path(*image->filename).filename().string() + "'"
                : std::string("the upload");
        // The work runs inside readings.run; an Error thrown there or by the pipeline becomes a
        // 500 with its message.
        try {
            ordered_json envelope;
            readings.run([&] {
                UploadFile upload(upload_extension(image->filename));
                upload.write_all(image->content);
                // The raw body is released once the image is written out, before the pipeline's
                // long run.
                body.clear();
                body.shrink_to_fit();
                // The service's option replaces whatever the request set for local reading.
                request.options.local = options.local_reading;
                envelope =
                    pipeline(upload.path(), own ? *own : settings, request.options, request.model);
                if (envelope.contains("error_description") &&
                    envelope["error_description"].is_string()) {
                    std::string text = envelope["error_description"].get<std::string>();
                    // Every occurrence of the temporary path is replaced, e.g. by "'hand.png'", or
                    // by "the upload" when the part had no file name.
                    for (std::size_t at; (at = text.find(upload.path())) != std::string::npos;) {
                        text.replace(at, upload.path().size(), upload_name);
                    }
                    envelope["error_description"] = text;
                }
            });
            // Only the status "OK" gives 200; "ERROR" or a missing status gives 422.
            reply_json(res, envelope.value("status", "") == "OK" ? 200 : 422, envelope);
        } catch (const Error& failure) {
            reply_json(res, 500, error_body(failure.what()));
        }
    }

    void checkout(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
        std::string text;
        // This route's limit is the smaller one from body_limit_of.
        if (!read_body(req, res, reader, body_limit_of(req), text)) {
            return;
        }
        // Anything that is not a JSON object within the reader's bounds counts as no fields.
        ordered_json body;
        try {
            body = json::parse(text);
        } catch (const JsonParseError&) {
            body = nullptr;
        }
        if (!body.is_object()) {
            body = ordered_json::object();
        }
        // The amount is 5.0 when the field is absent.
        double amount = 5.0;
        bool valid = true;
        if (const auto found = body.find("amount"); found != body.end()) {
            if (found->is_number()) {
                amount = found->get<double>();
            } else if (found->is_string()) {
                // The text as the desktop's donation entry reads it; what is not finite fails
                // the cents below.
                const auto parsed = engine::parse_real_field(found->get_ref<const std::string&>());
                // A number or a string that parses is valid; an unparsable string and any other
                // type (null, bool, array) are invalid.
                valid = parsed.has_value();
                amount = parsed.value_or(0.0);
            } else {
                valid = false;
            }
        }
        std::int64_t cents = 0;
        try {
            // donation_cents may throw InputError for an amount it cannot turn into cents; that
            // and a failed parse both give "Invalid amount."
            cents = valid ? donation_cents(amount) : 0;
        } catch (const InputError&) {
            valid = false;
        }
        if (!valid) {
            reply_json(res, 400, error_body("Invalid amount."));
            return;
        }
        // E.g. 0.5 gives 50 cents and is refused.
        if (cents < 100) {
            reply_json(res, 400, error_body("Minimum donation is $1."));
            return;
        }
        // The payment page sends the payer back to these addresses: only pages of the product
        // site (or of an origin the settings allow) are taken.
        const auto address = [&](const char* key,
                                 const std::string& page) -> std::optional<std::string> {
            // An absent or null field gives the default page; a string under an allowed origin is
            // taken as sent, in its own case; anything else refuses.
            const auto found = body.find(key);
            if (found == body.end() || found->is_null()) {
                return page;
            }
            if (found->is_string() && address_under(found->get<std::string>(), return_origins)) {
                return found->get<std::string>();
            }
            return std::nullopt;
        };
        const auto success = address("success_url", donation_thanks_page());
        const auto cancel = address("cancel_url", donation_cancel_page());
        if (!success || !cancel) {
            // Names success_url when it failed, else cancel_url; "or an allowed origin" appears
            // only when the settings added origins.
            reply_json(res, 400,
                       error_body(std::string("Invalid ") +
                                  (success ? "cancel_url" : "success_url") +
                                  ": only addresses under " + DONATION_SITE +
                                  (return_origins.size() > 1 ? " or an allowed origin" : "") +
                                  " are accepted."));
            return;
        }
        try {
            // A client is built per request; any exception gives a 500 whose message has the
            // secret key redacted.
            const StripeClient client(stripe_key, stripe_base);
            ordered_json reply = ordered_json::object();
            reply["url"] = client.create_checkout_session(cents, *success, *cancel);
            reply_json(res, 200, reply);
        } catch (const std::exception& failure) {
            reply_json(res, 500, error_body(vendor::redact(failure.what(), stripe_key)));
        }
    }
};

// The OCR's process-wide set-up changes the environment, so it runs before Impl starts the
// reading threads, which read it.
HttpService::HttpService(const PipelineSettings& settings, ServiceOptions options)
    : impl_((readers::prepare_ocr_process(), std::make_unique<Impl>(settings, options))) {}

HttpService::~HttpService() {
    // Stops the server before the members are destroyed.
    stop();
}

int HttpService::bind(const std::string& host, int port) {
    // Port 0 asks for any free port, and the chosen one is returned; a failure throws with the
    // requested address.
    const bool bound = port == 0 ? (port = impl_->server.bind_to_any_port(host)) > 0
                                 : impl_->server.bind_to_port(host, port);
    if (!bound) {
        throw RuntimeError("Could not listen on " + host + ":" + std::to_string(port) + ".");
    }
    // The backlog is widened only after a bind has succeeded.
    impl_->server.widen_backlog();
    return port;
}

bool HttpService::run() {
    // Blocks until the server stops; false when listening ended in failure.
    return impl_->server.listen_after_bind();
}

void HttpService::stop() {
    impl_->server.stop();
}

bool HttpService::running() const {
    return impl_->server.is_running();
}

int serve(const PipelineSettings& settings, const std::string& host, int port, std::ostream& out,
          std::ostream& err, ServiceOptions options) {
    // The signals are taken by sigtimedwait below, never by a handler on a worker thread: block
    // them before any thread starts, so that every thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Built after the mask is set, so the reading and worker threads it starts inherit it.
    HttpService service(settings, options);
    int bound = 0;
    try {
        bound = service.bind(host, port);
    } catch (const Error& failure) {
        err << "Error: " << failure.what() << "\n";
        return 1;
    }
    out << "Corvale server starting on " << host << ":" << bound << std::endl;

    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool listened = true;
    // The runner blocks in run; done and listened are shared with this thread under mutex.
    std::thread runner([&] {
        const bool ok = service.run();
        const std::lock_guard lock(mutex);
        listened = ok;
        done = true;
        done_cv.notify_all();
    });
    while (true) {
        {
            const std::lock_guard lock(mutex);
            if (done) {
                break;
            }
        }
        // Waits up to 200 ms for a stop signal, so a server that ends on its own is noticed within
        // 200 ms.
        const timespec wait{0, 200'000'000};
        const int signal = sigtimedwait(&stop_signals, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) {
            break;
        }
    }
    // After stop, run is given stop_grace_s to return.
    service.stop();
    {
        std::unique_lock lock(mutex);
        if (!done_cv.wait_for(lock, std::chrono::seconds(options.stop_grace_s),
                              [&] { return done; })) {
            // Requests still running past the grace time are cut off with the process.
            remove_live_uploads();
            err << "Corvale server stopped with requests still running after "
                << options.stop_grace_s << " s.\n";
            out.flush();
            err.flush();
            // _Exit skips destructors and exit handlers, so the runner thread, still joinable, and
            // the busy service cannot hold the process; the streams are flushed first because
            // _Exit does not flush them. The exit status stays 0.
            std::_Exit(0);
        }
    }
    runner.join();
    // Upload files are removed only once the runner has returned.
    remove_live_uploads();
    // A listen that ended on its own, not by a signal, returns 1.
    if (!listened) {
        err << "Error: the server stopped listening on " << host << ":" << bound << ".\n";
        return 1;
    }
    return 0;
}

} // namespace feltwise::pipeline
