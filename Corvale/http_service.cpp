#include "Corvale/http_service.hpp"

#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Learning/whole_number.hpp"
#include "platform/errors.hpp"
#include "platform/http_client.hpp"
#include "platform/json_reader.hpp"
#include "platform/real_format.hpp"
#include "platform/stripe_client.hpp"

#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

namespace feltwise::pipeline {

namespace fs = std::filesystem;

namespace {

// ---- temporary upload files -----------------------------------------------------------------

std::mutex uploads_mutex;
std::set<std::string>& live_uploads() {
    static std::set<std::string> paths;
    return paths;
}

void remove_live_uploads() {
    const std::lock_guard lock(uploads_mutex);
    for (const auto& path : live_uploads()) {
        ::unlink(path.c_str());
    }
    live_uploads().clear();
}

// An uploaded screenshot on disk for the length of one request: a random name in the system
// temporary folder, created exclusively with mode 0600 (mkstemps), removed by the destructor.
class UploadFile {
public:
    explicit UploadFile(const std::string& extension) {
        std::string pattern = (fs::temp_directory_path() / "corvale-upload-XXXXXX").string();
        pattern += extension;
        fd_ = ::mkstemps(pattern.data(), static_cast<int>(extension.size()));
        if (fd_ < 0) {
            throw RuntimeError("Could not create a temporary file for the upload.");
        }
        path_ = pattern;
        const std::lock_guard lock(uploads_mutex);
        live_uploads().insert(path_);
    }
    ~UploadFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        const std::lock_guard lock(uploads_mutex);
        if (live_uploads().erase(path_) > 0) {
            ::unlink(path_.c_str());
        }
    }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;

    // Writes the bytes and closes the file.
    void write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw RuntimeError("Could not write the upload to a temporary file.");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throw RuntimeError("Could not write the upload to a temporary file.");
        }
    }

    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// ---- bodies ---------------------------------------------------------------------------------

enum class BodyRead { complete, too_large, broken };

// Reads the raw body through the framework's reader, counting every byte as it arrives, so that
// a chunked body (which the framework does not hold to its limit) stops at the limit too.
// Past the limit the rest of a body is read and thrown away, up to DRAIN_LIMIT bytes, so that
// the client, still sending, receives the 413 rather than a reset connection.
constexpr std::size_t DRAIN_LIMIT = 1024 * 1024;

BodyRead read_bounded(const httplib::ContentReader& reader, std::size_t limit, std::string& body) {
    bool too_large = false;
    std::size_t drained = 0;
    const bool ok = reader([&](const char* data, std::size_t length) {
        if (!too_large && length > limit - body.size()) {
            too_large = true;
            body.clear();
            body.shrink_to_fit();
        }
        if (too_large) {
            drained += length;
            return drained <= DRAIN_LIMIT;
        }
        body.append(data, length);
        return true;
    });
    if (too_large) {
        return BodyRead::too_large;
    }
    return ok ? BodyRead::complete : BodyRead::broken;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// A parameter of a header value such as `form-data; name="image"; filename="a.png"`, unquoted.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) {
            ++pos;
        }
        const std::size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string key = lower(std::string(trim(value.substr(pos, eq - pos))));
        std::string text;
        std::size_t end = eq + 1;
        if (end < value.size() && value[end] == '"') {
            for (++end; end < value.size() && value[end] != '"'; ++end) {
                if (value[end] == '\\' && end + 1 < value.size()) {
                    ++end;
                }
                text += value[end];
            }
            end = value.find(';', end);
        } else {
            const std::size_t semi = value.find(';', end);
            text = std::string(trim(value.substr(end, semi == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : semi - end)));
            end = semi;
        }
        if (key == name) {
            return text;
        }
        pos = end;
    }
    return std::nullopt;
}

} // namespace

// The parts of a multipart/form-data body (RFC 7578): delimiter lines "--boundary", each part's
// header lines up to an empty line, then its content up to CRLF and the next delimiter; the
// last delimiter is followed by "--". Returns nothing for a body that does not follow this.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view body,
                                                     const std::string& boundary) {
    if (boundary.empty()) {
        return std::nullopt;
    }
    const std::string delimiter = "--" + boundary;
    std::vector<FormPart> parts;
    std::size_t pos = body.rfind(delimiter, 0) == 0 ? 0 : body.find("\r\n" + delimiter);
    if (pos == std::string_view::npos) {
        return std::nullopt;
    }
    pos = body.find(delimiter, pos) + delimiter.size();
    while (true) {
        if (body.substr(pos, 2) == "--") {
            return parts;
        }
        // The rest of the delimiter line (transport padding), then CRLF.
        const std::size_t line_end = body.find("\r\n", pos);
        if (line_end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t headers_end = body.find("\r\n\r\n", line_end);
        if (headers_end == std::string_view::npos) {
            return std::nullopt;
        }
        FormPart part;
        bool named = false;
        std::size_t line = line_end + 2;
        while (line < headers_end + 2) {
            const std::size_t next = body.find("\r\n", line);
            const std::string_view header = body.substr(line, next - line);
            const std::size_t colon = header.find(':');
            if (colon != std::string_view::npos &&
                lower(std::string(trim(header.substr(0, colon)))) == "content-disposition") {
                const std::string_view value = header.substr(colon + 1);
                if (const auto name = header_parameter(value, "name")) {
                    part.name = *name;
                    named = true;
                }
                part.filename = header_parameter(value, "filename");
            }
            line = next + 2;
        }
        const std::size_t content_start = headers_end + 4;
        const std::size_t content_end = body.find("\r\n" + delimiter, content_start);
        if (content_end == std::string_view::npos) {
            return std::nullopt;
        }
        part.content = body.substr(content_start, content_end - content_start);
        if (named) {
            parts.push_back(std::move(part));
        }
        pos = content_end + 2 + delimiter.size();
    }
}

namespace {

// ---- replies --------------------------------------------------------------------------------

void reply_json(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    res.set_content(dump_line(body), "application/json");
}

ordered_json error_body(const std::string& message) {
    ordered_json body = ordered_json::object();
    body["error"] = message;
    return body;
}

// Where the pre-routing handler keeps a counted request's Content-Type.
constexpr const char* FORM_TYPE_HEADER = "X-Corvale-Content-Type";

// After a body that was not read to its end the connection cannot carry another request.
void reply_too_large(httplib::Response& res, std::size_t limit) {
    reply_json(res, 413,
               error_body("Request body is larger than " + std::to_string(limit) + " bytes."));
    res.set_header("Connection", "close");
}

std::optional<std::int64_t> whole_field(const std::string& name, const std::string& text) {
    const auto number = engine::parse_whole_number(text);
    if (!number) {
        throw InputError("Field '" + name + "' must be a whole number, got '" + text + "'.");
    }
    return engine::saturate_int64(*number);
}

double real_field(const std::string& name, const std::string& text) {
    const auto value = parse_plain_real(trim(text));
    if (!value) {
        throw InputError("Field '" + name + "' must be a number, got '" + text + "'.");
    }
    return *value;
}

} // namespace

// ---- requests -------------------------------------------------------------------------------

std::int64_t max_iterations(const PipelineSettings& settings) {
    const auto server = settings.find("server");
    if (server != settings.end() && server->is_object()) {
        const auto limit = server->find("max_iterations");
        if (limit != server->end() && limit->is_number_integer() &&
            limit->get<std::int64_t>() >= MIN_ITERATIONS) {
            return limit->get<std::int64_t>();
        }
    }
    return DEFAULT_MAX_ITERATIONS;
}

std::string upload_extension(const std::optional<std::string>& filename) {
    if (!filename || filename->empty()) {
        return ".png";
    }
    const std::size_t slash = filename->find_last_of("/\\");
    const std::string component =
        slash == std::string::npos ? *filename : filename->substr(slash + 1);
    const std::size_t dot = component.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == component.size()) {
        return "";
    }
    return component.substr(dot);
}

AnalyzeRequest parse_analyze_fields(const FormFields& fields) {
    // A field given twice counts with its first value, as form readers usually take it.
    const auto field = [&](const char* name) -> std::optional<std::string> {
        for (const auto& [key, value] : fields) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    };
    AnalyzeRequest request;
    PipelineOptions& o = request.options;
    if (const auto v = field("players")) {
        o.players = whole_field("players", *v);
    }
    o.street = field("street");
    o.hero = field("hero");
    o.board = field("board").value_or("");
    if (const auto v = field("pot")) {
        o.pot = real_field("pot", *v);
    }
    if (const auto v = field("hero_stack")) {
        o.hero_stack = real_field("hero_stack", *v);
    }
    o.hero_action = field("hero_action");
    o.position = field("position");
    o.variant = field("variant");
    if (const auto v = field("iterations")) {
        request.iterations = whole_field("iterations", *v);
        o.iterations = static_cast<int>(std::clamp<std::int64_t>(
            *request.iterations, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    if (const auto v = field("seed")) {
        const auto number = engine::parse_whole_number(*v);
        if (!number) {
            throw InputError("Field 'seed' must be a whole number, got '" + *v + "'.");
        }
        o.seed = engine::modulo_2_64(*number);
    }
    if (const auto v = field("ultrathink")) {
        const std::string flag = lower(*v);
        o.ultrathink = flag == "true" || flag == "1" || flag == "yes";
    }
    if (const auto v = field("model"); v && !v->empty()) {
        request.model = v;
    }
    if (const auto v = field("anthropic_api_key"); v && !v->empty()) {
        request.anthropic_api_key = v;
    }
    if (const auto v = field("openai_api_key"); v && !v->empty()) {
        request.openai_api_key = v;
    }
    if (const auto v = field("profile"); v && !v->empty()) {
        request.profile = v;
    }
    return request;
}

std::unique_ptr<PipelineSettings> settings_with_request_keys(const PipelineSettings& shared,
                                                             const AnalyzeRequest& request) {
    if (!request.anthropic_api_key && !request.openai_api_key) {
        return nullptr;
    }
    auto copy = std::make_unique<PipelineSettings>(shared);
    PipelineSettings& settings = *copy;
    if (!settings.contains("vision") || !settings["vision"].is_object()) {
        settings["vision"] = ordered_json::object();
    }
    if (request.anthropic_api_key) {
        settings["vision"]["api_key"] = *request.anthropic_api_key;
        if (settings.contains("ultrathink") && settings["ultrathink"].is_object()) {
            settings["ultrathink"]["api_key"] = *request.anthropic_api_key;
        }
    }
    if (request.openai_api_key) {
        settings["vision"]["openai_api_key"] = *request.openai_api_key;
    }
    return copy;
}

std::size_t live_upload_files() {
    const std::lock_guard lock(uploads_mutex);
    return live_uploads().size();
}

// ---- the service ----------------------------------------------------------------------------

// The framework listens with a backlog of 5: a burst of new connections overflows it, and a
// client whose handshake the kernel dropped waits a second or more to send again. Calling
// listen() again on the bound socket widens the backlog.
class Server : public httplib::Server {
public:
    void widen_backlog() const { ::listen(svr_sock_, SOMAXCONN); }
};

struct HttpService::Impl {
    const PipelineSettings& settings;
    ServiceOptions options;
    std::int64_t iteration_limit;
    std::string stripe_key;
    std::string stripe_base;
    Server server;

    Impl(const PipelineSettings& shared, ServiceOptions service_options)
        : settings(shared), options(service_options), iteration_limit(max_iterations(shared)),
          stripe_key(shared.contains("stripe_secret_key") && shared["stripe_secret_key"].is_string()
                         ? shared["stripe_secret_key"].get<std::string>()
                         : std::string()),
          stripe_base(stripe_base_url()) {
        const int threads = std::max(1, options.worker_threads);
        server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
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
        server.set_payload_max_length(options.body_limit);

        // Chunked bodies are counted only by the two readers below: any other request that
        // sends one is refused before the framework reads it.
        server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            const bool chunked =
                lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
            const bool counted = req.method == "POST" &&
                                 (req.path == "/analyze" || req.path == "/create-checkout-session");
            if (chunked && !counted) {
                reply_json(res, 411, error_body("Length Required"));
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (counted) {
                // The framework parses a multipart body itself, without counting its header
                // bytes; moving the content type aside makes it hand over the raw body, which
                // read_bounded counts and parse_multipart splits. The request object is the
                // framework's own, not a constant.
                auto& own = const_cast<httplib::Request&>(req);
                const auto found = own.headers.find("Content-Type");
                if (found != own.headers.end()) {
                    own.headers.emplace(FORM_TYPE_HEADER, found->second);
                    own.headers.erase(found);
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The framework's own error replies (unknown path, wrong method, sized body over the
        // limit) get a JSON body too.
        server.set_error_handler(httplib::Server::HandlerWithResponse(
            [this](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (res.status == 413) {
                reply_too_large(res, options.body_limit);
            } else {
                reply_json(res, res.status, error_body(http::standard_reason(res.status)));
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
        // A client that announces a body over the limit is told so before it sends it.
        server.set_expect_100_continue_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                if (declared_too_large(req)) {
                    reply_too_large(res, options.body_limit);
                    return 413;
                }
                return 100;
            });
        server.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
                reply_json(res, 500, error_body("Internal Server Error"));
            });

        server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
            res.status = 200;
            res.set_content(R"({"status":"ok"})", "application/json");
        });
        server.Post("/analyze", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
            analyze(req, res, reader);
        });
        server.Post("/create-checkout-session",
                    [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { checkout(req, res, reader); });
    }

    // A declared length over the limit is refused before anything is read.
    bool declared_too_large(const httplib::Request& req) const {
        const auto length = engine::parse_whole_number(req.get_header_value("Content-Length"));
        return length && (length->negative || length->overflow ||
                          length->magnitude > options.body_limit);
    }

    void analyze(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
        std::string body;
        if (declared_too_large(req)) {
            reply_too_large(res, options.body_limit);
            return;
        }
        switch (read_bounded(reader, options.body_limit, body)) {
        case BodyRead::too_large:
            reply_too_large(res, options.body_limit);
            return;
        case BodyRead::broken: // the client went away or sent a broken body
            reply_json(res, 400, error_body("The request body could not be read."));
            res.set_header("Connection", "close");
            return;
        case BodyRead::complete:
            break;
        }
        std::optional<std::vector<FormPart>> parts;
        const std::string content_type = req.get_header_value(FORM_TYPE_HEADER);
        if (lower(content_type).rfind("multipart/form-data", 0) == 0) {
            parts = parse_multipart(body, header_parameter(content_type, "boundary").value_or(""));
        }
        const FormPart* image = nullptr;
        FormFields fields;
        if (parts) {
            for (const auto& part : *parts) {
                if (part.name == "image" && image == nullptr) {
                    image = &part;
                } else if (part.name != "image") {
                    fields.emplace_back(part.name, std::string(part.content));
                }
            }
        }
        if (image == nullptr) {
            reply_json(res, 400,
                       error_response("MISSING_IMAGE", "No 'image' file in request."));
            return;
        }
        AnalyzeRequest request;
        try {
            request = parse_analyze_fields(fields);
        } catch (const Error& failure) {
            reply_json(res, 500, error_body(failure.what()));
            return;
        }
        if (request.iterations && *request.iterations > iteration_limit) {
            reply_json(res, 422,
                       error_response("INVALID_ITERATIONS",
                                      "Iterations must be at most " +
                                          std::to_string(iteration_limit) + " on this server."));
            return;
        }
        // The "profile" field names an installed client profile, never a path: anything but
        // a name under profiles/ is refused.
        std::string profile_dir;
        if (request.profile) {
            try {
                profile_dir = readers::installed_profile(*request.profile)->dir.string();
            } catch (const Error& failure) {
                reply_json(res, 422, error_response("INVALID_PROFILE", failure.what()));
                return;
            }
        }
        try {
            UploadFile upload(upload_extension(image->filename));
            upload.write_all(image->content);
            auto own = settings_with_request_keys(settings, request);
            if (!profile_dir.empty()) {
                if (!own) {
                    own = std::make_unique<PipelineSettings>(settings);
                }
                if (!own->contains("vision") || !(*own)["vision"].is_object()) {
                    (*own)["vision"] = ordered_json::object();
                }
                (*own)["vision"]["profile"] = profile_dir;
            }
            const ordered_json envelope =
                pipeline(upload.path(), own ? *own : settings, request.options, request.model);
            reply_json(res, envelope.value("status", "") == "OK" ? 200 : 422, envelope);
        } catch (const Error& failure) {
            reply_json(res, 500, error_body(failure.what()));
        }
    }

    void checkout(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
        std::string text;
        if (declared_too_large(req)) {
            reply_too_large(res, options.body_limit);
            return;
        }
        switch (read_bounded(reader, options.body_limit, text)) {
        case BodyRead::too_large:
            reply_too_large(res, options.body_limit);
            return;
        case BodyRead::broken:
            reply_json(res, 400, error_body("The request body could not be read."));
            res.set_header("Connection", "close");
            return;
        case BodyRead::complete:
            break;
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
        double amount = 5.0;
        bool valid = true;
        if (const auto found = body.find("amount"); found != body.end()) {
            if (found->is_number()) {
                amount = found->get<double>();
            } else if (found->is_string()) {
                const auto parsed = parse_plain_real(trim(found->get_ref<const std::string&>()));
                valid = parsed.has_value();
                amount = parsed.value_or(0.0);
            } else {
                valid = false;
            }
        }
        std::int64_t cents = 0;
        try {
            cents = valid ? donation_cents(amount) : 0;
        } catch (const InputError&) {
            valid = false;
        }
        if (!valid) {
            reply_json(res, 400, error_body("Invalid amount."));
            return;
        }
        if (cents < 100) {
            reply_json(res, 400, error_body("Minimum donation is $1."));
            return;
        }
        const auto address = [&](const char* key, const char* page) -> std::optional<std::string> {
            const auto found = body.find(key);
            if (found == body.end() || found->is_null()) {
                return std::string(DONATION_SITE) + page;
            }
            if (found->is_string()) {
                return found->get<std::string>();
            }
            return std::nullopt;
        };
        const auto success = address("success_url", "/thanks");
        const auto cancel = address("cancel_url", "/cancel");
        if (!success || !cancel) {
            reply_json(res, 400,
                       error_body(std::string("Invalid ") + (success ? "cancel_url" : "success_url") +
                                  "."));
            return;
        }
        try {
            const StripeClient client(stripe_key, stripe_base);
            ordered_json reply = ordered_json::object();
            reply["url"] = client.create_checkout_session(cents, *success, *cancel);
            reply_json(res, 200, reply);
        } catch (const std::exception& failure) {
            reply_json(res, 500, error_body(vendor::redact(failure.what(), stripe_key)));
        }
    }
};

HttpService::HttpService(const PipelineSettings& settings, ServiceOptions options)
    : impl_(std::make_unique<Impl>(settings, options)) {
    // Process-wide set-up that must not race with the workers' reads of the environment.
    readers::prepare_ocr_process();
}

HttpService::~HttpService() {
    stop();
}

int HttpService::bind(const std::string& host, int port) {
    const bool bound = port == 0 ? (port = impl_->server.bind_to_any_port(host)) > 0
                                 : impl_->server.bind_to_port(host, port);
    if (!bound) {
        throw RuntimeError("Could not listen on " + host + ":" + std::to_string(port) + ".");
    }
    impl_->server.widen_backlog();
    return port;
}

bool HttpService::run() {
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
        const timespec wait{0, 200'000'000};
        const int signal = sigtimedwait(&stop_signals, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) {
            break;
        }
    }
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
            std::_Exit(0);
        }
    }
    runner.join();
    remove_live_uploads();
    if (!listened) {
        err << "Error: the server stopped listening on " << host << ":" << bound << ".\n";
        return 1;
    }
    return 0;
}

} // namespace feltwise::pipeline
