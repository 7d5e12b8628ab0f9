#include "Corvale/http_service.hpp"

#include "Image2-Json/client_profile.hpp"
#include "Image2-Json/ocr_engine.hpp"
#include "Learning/hand_fields.hpp"
#include "Learning/whole_number.hpp"
#include "platform/errors.hpp"
#include "platform/http_client.hpp"
#include "platform/json_reader.hpp"
#include "platform/real_format.hpp"
#include "platform/stripe_client.hpp"
#include "platform/text.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <utility>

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
// a chunked body (which the framework does not hold to its limit) stops at the limit too. Past
// the limit reading stops; the reply then closes the connection.
BodyRead read_bounded(const httplib::ContentReader& reader, std::size_t limit, std::string& body) {
    bool too_large = false;
    const bool ok = reader([&](const char* data, std::size_t length) {
        if (length > limit - body.size()) {
            too_large = true;
            body.clear();
            body.shrink_to_fit();
            return false;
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
                                                     const std::string& boundary,
                                                     std::size_t max_parts) {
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
            if (parts.size() >= max_parts) {
                throw InputError("The form has more than " + std::to_string(max_parts) +
                                 " parts.");
            }
            parts.push_back(std::move(part));
        }
        pos = content_end + 2 + delimiter.size();
    }
}

bool address_under(const std::string& address, const std::vector<std::string>& origins) {
    for (const unsigned char c : address) {
        if (c <= 0x20 || c == 0x7F || c == '\\') {
            return false;
        }
    }
    const std::string text = lower(address);
    std::size_t scheme_end = 0;
    if (text.rfind("https://", 0) == 0) {
        scheme_end = 8;
    } else if (text.rfind("http://", 0) == 0) {
        scheme_end = 7;
    } else {
        return false;
    }
    const std::size_t authority_end = text.find_first_of("/?#", scheme_end);
    const std::string origin = text.substr(0, authority_end);
    if (origin.size() == scheme_end || origin.find('@') != std::string::npos) {
        return false;
    }
    return std::any_of(origins.begin(), origins.end(), [&](const std::string& allowed) {
        std::string own = lower(allowed);
        while (!own.empty() && own.back() == '/') {
            own.pop_back();
        }
        return own == origin;
    });
}

int default_max_readings() {
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    // MemAvailable of /proc/meminfo, in kB.
    std::uint64_t available = 0;
    std::ifstream meminfo("/proc/meminfo");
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
    if (available > 0) {
        by_memory = static_cast<long>(available / 2 / READING_MEMORY_BUDGET);
    }
    return static_cast<int>(std::max(1L, std::min(cores, by_memory)));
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
    if (const auto v = field("precision")) {
        const double precision = real_field("precision", *v);
        if (!(precision > 0.0)) {
            throw InputError("Field 'precision' must be a number above 0, got '" + *v + "'.");
        }
        o.precision = precision;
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
    if (const auto v = field("opponents"); v && !v->empty()) {
        o.opponents = *v; // checked by the merge, which answers a wrong one with its ERROR
    }
    // "range" may come several times, one per opponent in seat order; checked by the merge.
    for (const auto& [key, value] : fields) {
        if (key == "range" && !engine::trim_space(value).empty()) {
            o.ranges.push_back(value);
        }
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

namespace {

// The framework listens with a backlog of 5: a burst of new connections overflows it, and a
// client whose handshake the kernel dropped waits a second or more to send again. Calling
// listen() again on the bound socket (widen_backlog) widens the backlog.

// ---- readings -------------------------------------------------------------------------------

// Names the calling thread (at most 15 characters), so that per-thread figures tell them apart.
void name_thread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

// The threads that run readings, and the places for them: `readings` run at once and `queue`
// more wait. A request takes a place before its body is read, so that a full service refuses
// it at once; each thread keeps its own OCR engine, so there are never more engines than
// threads.
class ReadingPool {
public:
    ReadingPool(int readings, int queue)
        : places_(static_cast<std::size_t>(std::max(1, readings) + std::max(0, queue))) {
        for (int i = 0; i < std::max(1, readings); ++i) {
            threads_.emplace_back([this] {
                name_thread("corvale-read");
                run_jobs();
            });
        }
    }
    ~ReadingPool() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    ReadingPool(const ReadingPool&) = delete;
    ReadingPool& operator=(const ReadingPool&) = delete;

    // Takes a place, or returns false when all are taken.
    bool admit() {
        const std::lock_guard lock(mutex_);
        if (taken_ >= places_) {
            return false;
        }
        ++taken_;
        return true;
    }
    void leave() {
        const std::lock_guard lock(mutex_);
        --taken_;
    }

    // Runs `job` on a reading thread and waits for it; its exception comes back here.
    void run(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            const std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(task));
        }
        cv_.notify_one();
        done.get();
    }

private:
    void run_jobs() {
        while (true) {
            std::packaged_task<void()> task;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
                if (jobs_.empty()) {
                    return;
                }
                task = std::move(jobs_.front());
                jobs_.pop_front();
            }
            task();
        }
    }

    const std::size_t places_;
    std::size_t taken_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<void()>> jobs_;
    std::vector<std::thread> threads_;
};

// A place in the reading pool, given back when the request ends.
class ReadingPlace {
public:
    explicit ReadingPlace(ReadingPool& pool) : pool_(pool), held_(pool.admit()) {}
    ~ReadingPlace() {
        if (held_) {
            pool_.leave();
        }
    }
    ReadingPlace(const ReadingPlace&) = delete;
    ReadingPlace& operator=(const ReadingPlace&) = delete;
    bool held() const { return held_; }

private:
    ReadingPool& pool_;
    bool held_;
};

// ---- connections ----------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// After a refusal the rest of an upload is read and thrown away for at most this long and this
// much, so that the client, still sending, reads the reply instead of a reset connection.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 4u << 20;

// Set while a worker writes a reply that ends its connection (see the post-routing handler).
thread_local bool close_after_reply = false;
// Set while a worker serves a request whose reading place the head reader took.
thread_local bool place_handed = false;

// A connection keeps a buffer of at most this capacity between requests.
constexpr std::size_t KEPT_BUFFER = 64 * 1024;
// The most bytes the head reader takes from one connection per readiness event, so that one
// fast upload does not hold up the heads of the others.
constexpr std::size_t READ_PER_EVENT = 256 * 1024;

// Finds where a chunked body ends in the bytes gathered so far, without decoding it (the
// framework decodes it later): chunk-size lines (hex digits, then extensions up to CRLF), the
// chunks with their CRLF, then the last chunk "0" and an empty line. Trailer fields after the
// last chunk are refused (the framework's decoder does not take them). It counts the chunk bytes
// against the body limit and the whole framing against a bound of its own.
class ChunkedEnd {
public:
    enum class State { more, complete, too_large, broken, trailer };

    // Looks at `bytes` from where the last call stopped; `bytes` only ever grows.
    State scan(std::string_view bytes, std::size_t limit) {
        const std::size_t raw_limit = limit + limit / 16 + 4096;
        while (true) {
            if (bytes.size() - begin_ > raw_limit && phase_ != Phase::done) {
                return State::too_large;
            }
            switch (phase_) {
            case Phase::size_line: {
                const std::size_t end = bytes.find("\r\n", at_);
                if (end == std::string_view::npos) {
                    return bytes.size() - at_ > MAX_LINE ? State::broken : State::more;
                }
                std::size_t size = 0;
                std::size_t digits = 0;
                for (std::size_t i = at_;
                     i < end && std::isxdigit(static_cast<unsigned char>(bytes[i]));
                     ++i, ++digits) {
                    if (digits >= 8) {
                        return State::too_large;
                    }
                    const char c = ascii_lower(bytes[i]);
                    size = size * 16 + static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
                }
                const char after = at_ + digits < end ? bytes[at_ + digits] : ';';
                if (digits == 0 || (after != ';' && after != ' ' && after != '\t')) {
                    return State::broken;
                }
                if (size > limit - data_) {
                    return State::too_large;
                }
                data_ += size;
                at_ = end + 2;
                if (size == 0) {
                    phase_ = Phase::trailer;
                } else {
                    chunk_left_ = size;
                    phase_ = Phase::data;
                }
                break;
            }
            case Phase::data:
                if (bytes.size() < at_ + chunk_left_ + 2) {
                    return State::more;
                }
                if (bytes.substr(at_ + chunk_left_, 2) != "\r\n") {
                    return State::broken;
                }
                at_ += chunk_left_ + 2;
                phase_ = Phase::size_line;
                break;
            case Phase::trailer: {
                const std::size_t end = bytes.find("\r\n", at_);
                if (end == std::string_view::npos) {
                    return bytes.size() - at_ > MAX_LINE ? State::broken : State::more;
                }
                if (end != at_) {
                    return State::trailer;
                }
                at_ = end + 2;
                phase_ = Phase::done;
                break;
            }
            case Phase::done:
                return State::complete;
            }
        }
    }
    void start(std::size_t at) {
        *this = ChunkedEnd();
        begin_ = at_ = at;
    }
    // Where the body ends (one past its last byte), once complete.
    std::size_t end() const { return at_; }

private:
    static constexpr std::size_t MAX_LINE = 1024;
    enum class Phase { size_line, data, trailer, done };
    Phase phase_ = Phase::size_line;
    std::size_t begin_ = 0;
    std::size_t at_ = 0;
    std::size_t chunk_left_ = 0;
    std::size_t data_ = 0;
};

// One client connection: the bytes read ahead of the request being parsed, and its deadline.
// Between a head and its hand-over to a worker the head reader gathers the request's body
// (`gathering`): `body_end` bytes of the buffer for a sized body, or up to the end that `chunks`
// finds for a chunked one. An /analyze request holds its reading place from then on.
struct Connection {
    int fd = -1;
    std::string buffer;
    Clock::time_point deadline;
    bool started = false;  // a byte of the next request has arrived
    bool lingering = false; // the last reply is sent; what still arrives is thrown away
    std::size_t thrown_away = 0;
    std::size_t served = 0;

    bool gathering = false;
    bool chunked = false;
    std::size_t body_limit = 0;
    std::size_t body_end = 0;
    ChunkedEnd chunks;
    Clock::time_point body_deadline;
    std::unique_ptr<ReadingPlace> place;
};

// What the head reader reads of a whole request head: the request line and the header fields
// (names lower-cased, values trimmed), enough to decide whether it answers the request itself.
struct RequestHead {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> fields;

    std::size_t count(std::string_view name) const {
        return static_cast<std::size_t>(std::count_if(
            fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; }));
    }
    const std::string* find(std::string_view name) const {
        for (const auto& [key, value] : fields) {
            if (key == name) {
                return &value;
            }
        }
        return nullptr;
    }
    // True when the connection may carry another request after this one.
    bool keeps_alive() const {
        const std::string* connection = find("connection");
        return version == "HTTP/1.1" &&
               (connection == nullptr || lower(*connection).find("close") == std::string::npos);
    }
};

// The request line and fields of `head` (up to, not including, its blank line); nothing when the
// request line is not three words or a field has no colon, which the framework then answers.
std::optional<RequestHead> read_head(std::string_view head) {
    RequestHead parsed;
    const std::size_t line_end = std::min(head.find("\r\n"), head.size());
    const std::string_view line = head.substr(0, line_end);
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    parsed.method = std::string(line.substr(0, first));
    parsed.target = std::string(line.substr(first + 1, second - first - 1));
    parsed.version = std::string(line.substr(second + 1));
    for (std::size_t at = line_end; at < head.size();) {
        at += 2;
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        const std::string_view field = head.substr(at, end - at);
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(colon),
                         [](unsigned char c) {
                             return std::isalnum(c) ||
                                    (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
                         })) {
            return std::nullopt;
        }
        parsed.fields.emplace_back(lower(std::string(field.substr(0, colon))),
                                   std::string(trim(field.substr(colon + 1))));
        at = end;
    }
    return parsed;
}

int milliseconds_until(Clock::time_point deadline, int cap) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, cap));
}

// The framework's view of a connection while a worker serves one request: first the bytes the
// head reader already holds, then the socket, each wait bounded by the read time-out and the
// whole body by the request's deadline.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(Connection& connection, const ServiceOptions& options)
        : c_(connection), read_ms_(static_cast<int>(options.read_timeout_s * 1000)),
          write_ms_(static_cast<int>(options.write_timeout_s * 1000)),
          deadline_(Clock::now() + std::chrono::seconds(options.body_timeout_s)) {}
    ~ConnectionStream() override {
        c_.buffer.erase(0, used_);
        if (c_.buffer.capacity() > KEPT_BUFFER) {
            c_.buffer.shrink_to_fit();
        }
    }
    ConnectionStream(const ConnectionStream&) = delete;
    ConnectionStream& operator=(const ConnectionStream&) = delete;

    bool is_readable() const override { return used_ < c_.buffer.size() || wait(POLLIN, 0); }
    bool is_writable() const override { return wait(POLLOUT, write_ms_); }

    ssize_t read(char* ptr, size_t size) override {
        if (used_ < c_.buffer.size()) {
            const std::size_t n = std::min(size, c_.buffer.size() - used_);
            std::memcpy(ptr, c_.buffer.data() + used_, n);
            used_ += n;
            // A gathered body read to its end is let go at once rather than with the request.
            if (used_ == c_.buffer.size() && c_.buffer.capacity() > KEPT_BUFFER) {
                std::string().swap(c_.buffer);
                used_ = 0;
            }
            return static_cast<ssize_t>(n);
        }
        if (!wait(POLLIN, std::min(read_ms_, milliseconds_until(deadline_, read_ms_)))) {
            return -1;
        }
        ssize_t n = 0;
        do {
            n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait(POLLOUT, write_ms_)) {
            return -1;
        }
        ssize_t n = 0;
        do {
            n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        return n < 0 && errno == EAGAIN ? 0 : n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            describe(address, ip, port);
        }
    }
    socket_t socket() const override { return c_.fd; }

private:
    bool wait(short events, int ms) const {
        pollfd p{c_.fd, events, 0};
        int ready = 0;
        do {
            ready = ::poll(&p, 1, ms);
        } while (ready < 0 && errno == EINTR);
        return ready > 0;
    }
    static void describe(const sockaddr_storage& address, std::string& ip, int& port) {
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
        ip = text;
    }

    Connection& c_;
    std::size_t used_ = 0;
    int read_ms_;
    int write_ms_;
    Clock::time_point deadline_;
};

// A whole reply written by the head reader itself (refusals before any request is parsed).
std::string plain_reply(int status, const std::string& message) {
    const std::string body = dump_line(error_body(message));
    return "HTTP/1.1 " + std::to_string(status) + " " + http::standard_reason(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The framework's server with connections of our own: the accepting thread hands each new
// socket to one head reader thread (epoll), which reads request heads as they come, holds them
// to their bounds and deadlines, and passes a connection with a whole head to a worker. The
// worker runs the framework's request processing on it and gives the connection back for the
// next request, or lets it linger and close.
//
// A plain GET /health is answered by the head reader itself, so that the probe never waits for a
// worker.
// A path that takes a request body: its limit, and whether the request takes a reading place
// before its body is gathered.
struct BodyRoute {
    std::string path;
    std::size_t limit = 0;
    bool reads = false;
};

class Server : public httplib::Server {
public:
    Server(const ServiceOptions& options, std::vector<BodyRoute> routes, ReadingPool& readings,
           std::string busy_reply)
        : options_(options), routes_(std::move(routes)), readings_(readings),
          busy_reply_(std::move(busy_reply)) {
        new_task_queue = [this] { return new Handoff(*this); };
    }
    ~Server() override { stop_connections(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void widen_backlog() const { ::listen(svr_sock_, SOMAXCONN); }

private:
    // The framework's queue for accepted sockets: each is handed over at once on the accepting
    // thread; its shutdown ends our threads after the requests in flight.
    class Handoff final : public httplib::TaskQueue {
    public:
        explicit Handoff(Server& server) : server_(server) { server_.start_connections(); }
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override { server_.stop_connections(); }

    private:
        Server& server_;
    };

    bool process_and_close_socket(socket_t sock) override {
        adopt(sock);
        return true;
    }

    void start_connections() {
        const std::lock_guard lock(mutex_);
        if (started_) {
            return;
        }
        started_ = true;
        stopping_ = false;
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
        reader_ = std::thread([this] {
            name_thread("corvale-heads");
            read_heads();
        });
        for (int i = 0; i < std::max(1, options_.worker_threads); ++i) {
            workers_.emplace_back([this] {
                name_thread("corvale-work");
                work();
            });
        }
    }

    void stop_connections() {
        {
            const std::lock_guard lock(mutex_);
            if (!started_ || stopping_) {
                return;
            }
            stopping_ = true;
        }
        wake_reader();
        work_cv_.notify_all();
        reader_.join();
        for (auto& worker : workers_) {
            worker.join();
        }
        workers_.clear();
        const std::lock_guard lock(mutex_);
        for (auto& connection : incoming_) {
            close_connection(*connection);
        }
        incoming_.clear();
        ::close(epoll_);
        ::close(wake_);
        started_ = false;
    }

    void wake_reader() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    void close_connection(Connection& connection) {
        ::close(connection.fd);
        open_.fetch_sub(1);
    }

    // A new connection: watched for its first request, or refused when too many are open.
    void adopt(socket_t sock) {
        if (open_.load() >= options_.max_connections) {
            const std::string reply = plain_reply(503, "Too many connections; try again later.");
            [[maybe_unused]] const ssize_t n =
                ::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(sock);
            return;
        }
        open_.fetch_add(1);
        int yes = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_unique<Connection>();
        connection->fd = sock;
        connection->deadline = Clock::now() + std::chrono::seconds(options_.keep_alive_timeout_s);
        watch(std::move(connection));
    }

    // Hands a connection to the head reader.
    void watch(std::unique_ptr<Connection> connection) {
        {
            const std::lock_guard lock(mutex_);
            if (!stopping_) {
                incoming_.push_back(std::move(connection));
            }
        }
        if (connection) {
            close_connection(*connection);
            return;
        }
        wake_reader();
    }

    // The head reader's loop.
    void read_heads() {
        std::array<epoll_event, 64> events{};
        while (true) {
            std::vector<std::unique_ptr<Connection>> arrived;
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) {
                    break;
                }
                arrived.swap(incoming_);
            }
            for (auto& connection : arrived) {
                const int fd = connection->fd;
                epoll_event event{};
                event.events = EPOLLIN | EPOLLRDHUP;
                event.data.fd = fd;
                ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
                Connection& own = *connection;
                watched_[fd] = std::move(connection);
                // Bytes of a next request that came with the last one.
                if (!own.buffer.empty() && !own.lingering) {
                    examine(own);
                }
            }
            int wait_ms = 1000;
            for (const auto& [fd, connection] : watched_) {
                wait_ms = std::min(wait_ms, milliseconds_until(connection->deadline, 1000));
            }
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                       wait_ms);
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (fd == wake_) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
                    continue;
                }
                const auto found = watched_.find(fd);
                if (found != watched_.end()) {
                    receive(*found->second);
                }
            }
            const auto now = Clock::now();
            std::vector<int> late;
            for (const auto& [fd, connection] : watched_) {
                if (connection->deadline <= now) {
                    late.push_back(fd);
                }
            }
            for (const int fd : late) {
                const auto found = watched_.find(fd);
                if (found == watched_.end()) {
                    continue;
                }
                Connection& connection = *found->second;
                if (connection.lingering || (connection.buffer.empty() && !connection.gathering)) {
                    finish(fd); // idle past its time, or done lingering
                } else if (connection.gathering) {
                    refuse(connection, 408, "The request body did not arrive in time.");
                } else {
                    refuse(connection, 408, "The request did not arrive in time.");
                }
            }
        }
        for (auto& [fd, connection] : watched_) {
            close_connection(*connection);
        }
        watched_.clear();
    }

    // Reads what a watched connection has sent, at most READ_PER_EVENT bytes at a time (the
    // descriptor stays ready, so the rest comes with the next wait).
    void receive(Connection& connection) {
        if (connection.lingering) {
            linger(connection);
            return;
        }
        constexpr std::size_t CHUNK = 16384;
        for (std::size_t taken = 0; taken < READ_PER_EVENT;) {
            std::size_t room = CHUNK;
            if (connection.gathering && !connection.chunked &&
                connection.body_end > connection.buffer.size()) {
                room = std::min(READ_PER_EVENT - taken,
                                connection.body_end - connection.buffer.size());
            }
            const std::size_t before = connection.buffer.size();
            connection.buffer.resize(before + room);
            const ssize_t n = ::recv(connection.fd, connection.buffer.data() + before, room,
                                     MSG_DONTWAIT);
            connection.buffer.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) { // EWOULDBLOCK is the same value here
                return;
            }
            if (n <= 0) {
                finish(connection.fd); // the client closed, or the connection broke
                return;
            }
            taken += static_cast<std::size_t>(n);
            if (connection.gathering) {
                connection.deadline =
                    std::min(connection.body_deadline,
                             Clock::now() + std::chrono::seconds(options_.read_timeout_s));
                if (body_gathered(connection)) {
                    return;
                }
                continue;
            }
            if (!connection.started) {
                connection.started = true;
                connection.deadline = Clock::now() + std::chrono::seconds(options_.head_timeout_s);
            }
            if (examine(connection)) {
                return;
            }
        }
    }

    // Throws away what a lingering connection still sends: MSG_TRUNC makes Linux drop the bytes
    // of a TCP socket without copying them anywhere.
    void linger(Connection& connection) {
        while (true) {
            const ssize_t n =
                ::recv(connection.fd, nullptr, LINGER_BYTES + 1 - connection.thrown_away,
                       MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return;
            }
            if (n <= 0) {
                finish(connection.fd);
                return;
            }
            connection.thrown_away += static_cast<std::size_t>(n);
            if (connection.thrown_away > LINGER_BYTES) {
                finish(connection.fd);
                return;
            }
        }
    }

    // Between requests: the deadline of the next head, or of an idle connection.
    void next_request(Connection& connection) const {
        connection.started = !connection.buffer.empty();
        connection.deadline =
            Clock::now() + std::chrono::seconds(connection.started ? options_.head_timeout_s
                                                                   : options_.keep_alive_timeout_s);
    }

    // Checks each head gathered so far against its bounds; answers it or passes it on. Returns
    // true when the connection has left the reader's hands (passed on) or is refused.
    bool examine(Connection& connection) {
        while (true) {
            switch (examine_one(connection)) {
            case Examined::incomplete:
                return false;
            case Examined::answered:
                continue;
            case Examined::gone:
                return true;
            }
        }
    }

    enum class Examined { incomplete, answered, gone };

    Examined examine_one(Connection& connection) {
        if (connection.buffer.empty()) {
            return Examined::incomplete;
        }
        const std::string& bytes = connection.buffer;
        const std::size_t line_end = bytes.find('\n');
        if ((line_end == std::string::npos ? bytes.size() : line_end + 1) >
            options_.max_request_line) {
            refuse(connection, 414, "The request line is longer than " +
                                        std::to_string(options_.max_request_line) + " bytes.");
            return Examined::gone;
        }
        const std::size_t head_end =
            bytes.find("\r\n\r\n", 0);
        if (head_end == std::string::npos) {
            if (bytes.size() > options_.max_head_bytes) {
                refuse(connection, 431, "The request head is larger than " +
                                            std::to_string(options_.max_head_bytes) + " bytes.");
                return Examined::gone;
            }
            return Examined::incomplete;
        }
        if (head_end + 4 > options_.max_head_bytes) {
            refuse(connection, 431, "The request head is larger than " +
                                        std::to_string(options_.max_head_bytes) + " bytes.");
            return Examined::gone;
        }
        std::size_t fields = 0;
        for (std::size_t at = bytes.find("\r\n"); at < head_end; at = bytes.find("\r\n", at + 2)) {
            ++fields;
        }
        if (fields > options_.max_header_fields) {
            refuse(connection, 431, "The request has more than " +
                                        std::to_string(options_.max_header_fields) +
                                        " header fields.");
            return Examined::gone;
        }
        if (const auto head = read_head(std::string_view(bytes).substr(0, head_end))) {
            if (const auto answer = answer_here(connection, *head, head_end + 4)) {
                return *answer;
            }
            if (!plan_body(connection, *head, head_end + 4)) {
                return Examined::gone; // refused
            }
            if (connection.gathering) {
                return body_gathered(connection) ? Examined::gone : Examined::incomplete;
            }
        } else {
            refuse(connection, 400, "The request head is not valid HTTP.");
            return Examined::gone;
        }
        hand_over(connection);
        return Examined::gone;
    }

    // Passes a connection with a whole request to a worker.
    void hand_over(Connection& connection) {
        connection.gathering = false;
        const int fd = connection.fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        auto own = std::move(watched_.at(fd));
        watched_.erase(fd);
        {
            const std::lock_guard lock(mutex_);
            ready_.push_back(std::move(own));
        }
        work_cv_.notify_one();
    }

    // Settles from a request's head what body it may send, and starts gathering it: refusals of
    // bodies the service does not take (415 for any Content-Encoding, before anything would
    // inflate it; 411, 413 or 400 for a body on a path that takes none, without a length or with
    // a broken one), 413 for a declared length over the path's limit, 503 at once when an
    // /analyze finds every reading place taken. Returns false when the request was refused.
    bool plan_body(Connection& connection, const RequestHead& head, std::size_t head_size) {
        const std::string* encoding = head.find("content-encoding");
        if (encoding != nullptr && ascii_lower(*encoding) != "identity") {
            refuse(connection, 415, "Request bodies with a Content-Encoding are not accepted.");
            return false;
        }
        const std::string* length_text = head.find("content-length");
        if (length_text != nullptr &&
            (head.count("content-length") != 1 || length_text->empty() ||
             length_text->find_first_not_of("0123456789") != std::string::npos)) {
            refuse(connection, 400, "The Content-Length is not one whole number.");
            return false;
        }
        const std::string* coding = head.find("transfer-encoding");
        const bool chunked = coding != nullptr && head.count("transfer-encoding") == 1 &&
                             ascii_lower(*coding) == "chunked";
        const bool sends_body =
            coding != nullptr ||
            (length_text != nullptr && length_text->find_first_not_of('0') != std::string::npos);
        const std::string path = head.target.substr(0, head.target.find('?'));
        const auto route = std::find_if(routes_.begin(), routes_.end(), [&](const BodyRoute& r) {
            return head.method == "POST" && r.path == path;
        });
        if (route == routes_.end()) {
            // Methods whose body the framework reads to the end of the stream when no length is
            // given.
            const bool reads_body = head.method == "POST" || head.method == "PUT" ||
                                    head.method == "PATCH" || head.method == "PRI";
            if (coding != nullptr || (reads_body && length_text == nullptr)) {
                refuse(connection, 411, "Length Required");
                return false;
            }
            if (sends_body) {
                refuse(connection, 413, "This path takes no request body.");
                return false;
            }
            return true;
        }
        if (coding != nullptr && (!chunked || length_text != nullptr)) {
            refuse(connection, 400,
                   "Only a chunked Transfer-Encoding without a Content-Length is accepted.");
            return false;
        }
        if (coding == nullptr && length_text == nullptr) {
            refuse(connection, 411, "Length Required");
            return false;
        }
        if (length_text != nullptr &&
            (length_text->size() > 18 || std::stoull(*length_text) > route->limit)) {
            refuse(connection, 413,
                   "Request body is larger than " + std::to_string(route->limit) + " bytes.");
            return false;
        }
        if (route->reads) {
            auto place = std::make_unique<ReadingPlace>(readings_);
            if (!place->held()) {
                refuse_with(connection, busy_reply_);
                return false;
            }
            connection.place = std::move(place);
        }
        // The head reader answers "Expect: 100-continue" itself, now that the body is wanted, and
        // takes the field out so that the framework does not answer it again.
        std::size_t size = head_size;
        if (const std::string* expect = head.find("expect");
            expect != nullptr && ascii_lower(*expect) == "100-continue") {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t n =
                ::send(connection.fd, go_on.data(), go_on.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            size -= remove_expect_field(connection.buffer, head_size);
        }
        connection.gathering = true;
        connection.chunked = chunked;
        connection.body_limit = route->limit;
        connection.body_end =
            chunked ? 0 : size + static_cast<std::size_t>(std::stoull(*length_text));
        if (chunked) {
            connection.chunks.start(size);
        } else {
            connection.buffer.reserve(connection.body_end);
        }
        connection.body_deadline = Clock::now() + std::chrono::seconds(options_.body_timeout_s);
        connection.deadline =
            std::min(connection.body_deadline,
                     Clock::now() + std::chrono::seconds(options_.read_timeout_s));
        return true;
    }

    // Takes the Expect field lines out of the head at the start of `buffer`; returns the bytes
    // removed.
    static std::size_t remove_expect_field(std::string& buffer, std::size_t head_size) {
        std::size_t removed = 0;
        for (std::size_t at = buffer.find("\r\n") + 2; at + 2 < head_size - removed;) {
            const std::size_t end = buffer.find("\r\n", at) + 2;
            const std::size_t colon = buffer.find(':', at);
            if (colon < end && ascii_lower(buffer.substr(at, colon - at)) ==
                                   "expect") {
                buffer.erase(at, end - at);
                removed += end - at;
            } else {
                at = end;
            }
        }
        return removed;
    }

    // True when the body being gathered is whole (the connection then goes to a worker) or
    // refused (413 for a chunked body over its limit, 400 for broken chunk framing).
    bool body_gathered(Connection& connection) {
        if (connection.chunked) {
            switch (connection.chunks.scan(connection.buffer, connection.body_limit)) {
            case ChunkedEnd::State::more:
                return false;
            case ChunkedEnd::State::too_large:
                refuse(connection, 413, "Request body is larger than " +
                                            std::to_string(connection.body_limit) + " bytes.");
                return true;
            case ChunkedEnd::State::broken:
                refuse(connection, 400, "The request body could not be read.");
                return true;
            case ChunkedEnd::State::trailer:
                refuse(connection, 400, "Trailer fields after a chunked body are not accepted.");
                return true;
            case ChunkedEnd::State::complete:
                break;
            }
        } else if (connection.buffer.size() < connection.body_end) {
            return false;
        }
        hand_over(connection);
        return true;
    }

    // The head reader's own answer, to a plain GET /health; nothing when the request goes to a
    // worker.
    std::optional<Examined> answer_here(Connection& connection, const RequestHead& head,
                                        std::size_t head_size) {
        const bool another =
            head.keeps_alive() && connection.served + 1 < options_.keep_alive_max_requests;
        if (head.method == "GET" && head.target == "/health" && another &&
            head.count("content-length") == 0 && head.count("transfer-encoding") == 0 &&
            head.count("content-encoding") == 0 && head.count("expect") == 0) {
            static constexpr std::string_view body = R"({"status":"ok"})";
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nContent-Type: application/json\r\nKeep-Alive: timeout=" +
                std::to_string(options_.keep_alive_timeout_s) +
                ", max=" + std::to_string(options_.keep_alive_max_requests) + "\r\n\r\n" +
                std::string(body);
            return reply_here(connection, reply, head_size);
        }
        return std::nullopt;
    }

    // Sends a reply of the reader's, drops the request from the buffer and goes on. A reply that
    // the socket does not take whole (a client that does not read its replies) ends the
    // connection.
    Examined reply_here(Connection& connection, const std::string& reply, std::size_t head_size) {
        ssize_t sent = 0;
        do {
            sent = ::send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent != static_cast<ssize_t>(reply.size())) {
            start_lingering(connection);
            return Examined::gone;
        }
        ++connection.served;
        connection.buffer.erase(0, head_size);
        next_request(connection);
        return Examined::answered;
    }

    // Answers from the reader itself and lets the connection linger.
    void refuse(Connection& connection, int status, const std::string& message) {
        refuse_with(connection, plain_reply(status, message));
    }
    void refuse_with(Connection& connection, const std::string& reply) {
        [[maybe_unused]] const ssize_t n =
            ::send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        start_lingering(connection);
    }

    static void start_lingering(Connection& connection) {
        ::shutdown(connection.fd, SHUT_WR);
        connection.lingering = true;
        connection.gathering = false;
        connection.place.reset();
        std::string().swap(connection.buffer);
        connection.deadline = Clock::now() + LINGER_TIME;
    }

    void finish(int fd) {
        const auto found = watched_.find(fd);
        if (found == watched_.end()) {
            return;
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        close_connection(*found->second);
        watched_.erase(found);
    }

    // A worker: serves one request of each connection passed on, then gives it back.
    void work() {
        while (true) {
            std::unique_ptr<Connection> connection;
            {
                std::unique_lock lock(mutex_);
                work_cv_.wait(lock, [&] { return !ready_.empty() || stopping_; });
                if (ready_.empty()) {
                    return;
                }
                connection = std::move(ready_.front());
                ready_.pop_front();
            }
            serve(std::move(connection));
        }
    }

    void serve(std::unique_ptr<Connection> connection) {
        close_after_reply = false;
        bool closed_by_client = false;
        const bool last = ++connection->served >= options_.keep_alive_max_requests;
        bool answered = false;
        place_handed = connection->place != nullptr;
        {
            ConnectionStream stream(*connection, options_);
            answered = process_request(stream, last, closed_by_client, nullptr);
        }
        connection->place.reset();
        place_handed = false;
        if (!answered) {
            close_connection(*connection); // the client went away or stopped sending
            return;
        }
        if (closed_by_client || last || close_after_reply) {
            start_lingering(*connection);
        } else {
            next_request(*connection);
        }
        watch(std::move(connection));
    }

    const ServiceOptions options_;
    const std::vector<BodyRoute> routes_;
    ReadingPool& readings_;
    const std::string busy_reply_; // the whole 503 of a full /analyze
    std::mutex mutex_;
    std::condition_variable work_cv_;
    bool started_ = false;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Connection>> incoming_;   // for the reader, under mutex_
    std::deque<std::unique_ptr<Connection>> ready_;       // whole heads, under mutex_
    std::map<int, std::unique_ptr<Connection>> watched_;  // the reader's own
    std::atomic<std::size_t> open_{0};
    int epoll_ = -1;
    int wake_ = -1;
    std::thread reader_;
    std::vector<std::thread> workers_;
};

// ---- settings of the service ----------------------------------------------------------------

const ordered_json& server_section(const PipelineSettings& settings) {
    static const ordered_json empty = ordered_json::object();
    const auto found = settings.find("server");
    return found != settings.end() && found->is_object() ? *found : empty;
}

int server_whole(const PipelineSettings& settings, const char* key, int fallback, int low) {
    const ordered_json& server = server_section(settings);
    const auto found = server.find(key);
    if (found != server.end() && found->is_number_integer() && found->get<std::int64_t>() >= low &&
        found->get<std::int64_t>() <= 4096) {
        return static_cast<int>(found->get<std::int64_t>());
    }
    return fallback;
}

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
    return found != server.end() && found->is_boolean() && found->get<bool>();
}

std::string server_text(const PipelineSettings& settings, const char* key) {
    const ordered_json& server = server_section(settings);
    const auto found = server.find(key);
    return found != server.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Constant-time comparison, so that the time of a refusal does not tell how much matched.
bool same_secret(const std::string& a, const std::string& b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return difference == 0;
}

} // namespace

struct HttpService::Impl {
    const PipelineSettings& settings;
    ServiceOptions options;
    std::int64_t iteration_limit;
    std::string stripe_key;
    std::string stripe_base;
    bool allow_operator_keys;
    std::string access_token;
    std::vector<std::string> return_origins;
    ReadingPool readings;
    Server server;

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
        server.set_payload_max_length(options.body_limit);

        // What a request may send is settled from its head, before the framework reads (and,
        // for a Content-Encoding, inflates) any of its body.
        server.set_pre_routing_handler([this](const httplib::Request& req,
                                              httplib::Response& res) {
            return screen_head(req, res);
        });
        // A reply that ends its connection says so, and the worker then closes it: the body
        // left unread would otherwise be taken for the next requests.
        server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.method.empty()) { // a request line or header that did not parse
                res.set_header("Connection", "close");
            }
            if (lower(res.get_header_value("Connection")) == "close") {
                close_after_reply = true;
                res.headers.erase("Keep-Alive");
            }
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

    // The whole 503 the head reader sends when every reading place is taken.
    static std::string busy_reply() {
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
            own.headers.emplace(FORM_TYPE_HEADER, found->second);
            own.headers.erase(found);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // A declared length over the limit is refused before anything is read.
    static bool declared_too_large(const httplib::Request& req, std::size_t limit) {
        const auto length = engine::parse_whole_number(req.get_header_value("Content-Length"));
        return length && (length->negative || length->overflow || length->magnitude > limit);
    }

    // Reads a body within `limit`; false when a refusal has been written instead.
    static bool read_body(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader, std::size_t limit,
                          std::string& body) {
        if (declared_too_large(req, limit)) {
            reply_too_large(res, limit);
            return false;
        }
        switch (read_bounded(reader, limit, body)) {
        case BodyRead::too_large:
            reply_too_large(res, limit);
            return false;
        case BodyRead::broken: // the client went away or sent a broken body
            reply_json(res, 400, error_body("The request body could not be read."));
            res.set_header("Connection", "close");
            return false;
        case BodyRead::complete:
            break;
        }
        return true;
    }

    // True when the request may spend the operator's vendor keys.
    bool operator_keys_for(const httplib::Request& req) const {
        if (allow_operator_keys) {
            return true;
        }
        const std::string authorization = req.get_header_value("Authorization");
        constexpr std::string_view scheme = "Bearer ";
        return !access_token.empty() && authorization.size() > scheme.size() &&
               lower(authorization.substr(0, scheme.size())) == lower(std::string(scheme)) &&
               same_secret(authorization.substr(scheme.size()), access_token);
    }

    // The settings a request without the operator's keys runs with: every key the request did
    // not bring emptied, so that a vendor can only receive the request's own. Nothing when the
    // request asks a vendor for something without bringing the key for it.
    std::optional<PipelineSettings> settings_without_operator_keys(const AnalyzeRequest& request,
                                                                   std::string& refusal) const {
        const auto text = [&](const char* section, const char* key, const char* fallback) {
            const auto found = settings.find(section);
            if (found == settings.end() || !found->is_object()) {
                return std::string(fallback);
            }
            const auto value = found->find(key);
            return value != found->end() && value->is_string() ? value->get<std::string>()
                                                                : std::string(fallback);
        };
        const std::string vision = request.model ? provider_for_model(*request.model)
                                                 : lower(text("vision", "provider",
                                                              DEFAULT_VISION_PROVIDER));
        const std::string advice = lower(text("ultrathink", "provider", "claude"));
        const auto own_key = [&](const std::string& provider) {
            return provider == "openai" ? request.openai_api_key : request.anthropic_api_key;
        };
        if (vision != "local" && !own_key(vision)) {
            refusal = "This server reads with " + std::string(vision == "openai" ? "OpenAI" : "Anthropic") +
                      " models only with the request's own key: send '" +
                      (vision == "openai" ? "openai_api_key" : "anthropic_api_key") +
                      "', or choose the model 'local'.";
            return std::nullopt;
        }
        if (request.options.ultrathink && !own_key(advice)) {
            refusal = std::string("This server gives advice only with the request's own key: send '") +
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
        own["vision"]["api_key"] = request.anthropic_api_key.value_or("");
        own["vision"]["openai_api_key"] = request.openai_api_key.value_or("");
        own["ultrathink"]["api_key"] = own_key(advice).value_or("");
        return own;
    }

    void analyze(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
        if (declared_too_large(req, options.body_limit)) {
            reply_too_large(res, options.body_limit);
            return;
        }
        // The head reader took a place among the readings before it gathered the body; a request
        // that reached here by another spelling of the path takes one now.
        std::optional<ReadingPlace> place;
        if (!place_handed) {
            place.emplace(readings);
        }
        if (place && !place->held()) {
            reply_json(res, 503,
                       error_response("BUSY", "All readings are taken; try again shortly."));
            res.set_header("Retry-After", "1");
            res.set_header("Connection", "close");
            return;
        }
        std::string body;
        if (!read_body(req, res, reader, options.body_limit, body)) {
            return;
        }
        std::optional<std::vector<FormPart>> parts;
        const std::string content_type = req.get_header_value(FORM_TYPE_HEADER);
        try {
            if (lower(content_type).rfind("multipart/form-data", 0) == 0) {
                parts = parse_multipart(body,
                                        header_parameter(content_type, "boundary").value_or(""),
                                        options.max_form_parts);
            }
        } catch (const InputError& failure) {
            reply_json(res, 413, error_body(failure.what()));
            return;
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
            reply_json(res, 422, error_response("INVALID_FIELD", failure.what()));
            return;
        }
        if (request.iterations && *request.iterations > iteration_limit) {
            reply_json(res, 422,
                       error_response("INVALID_ITERATIONS",
                                      "Iterations must be at most " +
                                          std::to_string(iteration_limit) + " on this server."));
            return;
        }
        // A target precision deals within the server's bound, not the command line's.
        if (request.options.precision && !request.iterations) {
            request.options.iterations = static_cast<int>(
                std::min<std::int64_t>(engine::PRECISION_MAX_ITERATIONS, iteration_limit));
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
        try {
            ordered_json envelope;
            readings.run([&] {
                UploadFile upload(upload_extension(image->filename));
                upload.write_all(image->content);
                body.clear();
                body.shrink_to_fit();
                request.options.local = options.local_reading;
                envelope = pipeline(upload.path(), own ? *own : settings, request.options,
                                    request.model);
                if (envelope.contains("error_description") &&
                    envelope["error_description"].is_string()) {
                    std::string text = envelope["error_description"].get<std::string>();
                    for (std::size_t at; (at = text.find(upload.path())) != std::string::npos;) {
                        text.replace(at, upload.path().size(), upload_name);
                    }
                    envelope["error_description"] = text;
                }
            });
            reply_json(res, envelope.value("status", "") == "OK" ? 200 : 422, envelope);
        } catch (const Error& failure) {
            reply_json(res, 500, error_body(failure.what()));
        }
    }

    void checkout(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
        std::string text;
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
        // The payment page sends the payer back to these addresses: only pages of the product
        // site (or of an origin the settings allow) are taken.
        const auto address = [&](const char* key, const char* page) -> std::optional<std::string> {
            const auto found = body.find(key);
            if (found == body.end() || found->is_null()) {
                return std::string(DONATION_SITE) + page;
            }
            if (found->is_string() && address_under(found->get<std::string>(), return_origins)) {
                return found->get<std::string>();
            }
            return std::nullopt;
        };
        const auto success = address("success_url", "/thanks");
        const auto cancel = address("cancel_url", "/cancel");
        if (!success || !cancel) {
            reply_json(res, 400,
                       error_body(std::string("Invalid ") + (success ? "cancel_url" : "success_url") +
                                  ": only addresses under " + DONATION_SITE +
                                  (return_origins.size() > 1 ? " or an allowed origin" : "") +
                                  " are accepted."));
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
