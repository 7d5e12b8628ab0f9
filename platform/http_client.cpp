/*
 * Runs HTTP requests through a libcurl easy handle. perform sets the handle up from the Request,
 * two callbacks fill a shared Collected record while the transfer runs, and libcurl's result code
 * is then turned into either a Response or a RuntimeError. The body callback enforces the size
 * limit and the header callback tracks the last status line. Both stop a transfer by returning
 * less than they were given and set a flag, so perform can tell those stops apart from real
 * failures. Library start-up happens once per process, before the first handle.
 */
#include "platform/http_client.hpp"
#include "platform/text.hpp"

#include "platform/errors.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace feltwise::http {
namespace {

void ensure_global_init() {
    static std::once_flag once;
    // The result is kept so that every later call reports the same start-up failure, not only the
    // first.
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) {
        throw RuntimeError(std::string("HTTP client could not start: ") +
                           curl_easy_strerror(result));
    }
}

std::string trim(const std::string& text) {
    return std::string(trim_space(text));
}

// Shared by both callbacks through the WRITEDATA and HEADERDATA pointers; lives on perform's stack
// for one transfer.
struct Collected {
    Response response;
    std::size_t limit = 0;
    bool status_only = false;
    bool too_long = false;
    bool stopped_after_headers = false;
    long last_status = 0;
};

// Returning less than was given makes libcurl end the transfer with CURLE_WRITE_ERROR; the flags
// say why.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* collected = static_cast<Collected*>(user);
    const std::size_t bytes = size * count;
    if (collected->status_only) {
        collected->stopped_after_headers = true;
        return 0;
    }
    // Checked before appending, so the body never grows past the limit: with the 8 MiB default, a
    // chunk that would make it 8 MiB plus one byte stops the transfer.
    if (collected->response.body.size() + bytes > collected->limit) {
        collected->too_long = true;
        return 0;
    }
    collected->response.body.append(data, bytes);
    return bytes;
}

// Called once per header line, status line included. A new status line (after a 100 Continue
// or a followed redirect) starts the header list afresh, so the response describes the last
// answer only.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* collected = static_cast<Collected*>(user);
    const std::string line = trim(std::string(data, size * count));
    if (line.empty()) {
        // The blank line ends a header block; a final (not 1xx) answer is all a status-only
        // request waits for, even if the server then sends nothing or never stops.
        if (collected->status_only && collected->last_status >= 200) {
            collected->stopped_after_headers = true;
            return 0;
        }
        return size * count;
    }
    if (line.rfind("HTTP/", 0) == 0) {
        // "HTTP/1.1 404 Not Found": the phrase is everything after the code.
        collected->response.headers.clear();
        collected->response.reason.clear();
        const std::size_t first = line.find(' ');
        // For "HTTP/1.1 404 Not Found" the first space is at 8, and atol reads 404 from the rest,
        // stopping at the next space.
        collected->last_status =
            first == std::string::npos ? 0 : std::atol(line.c_str() + first + 1);
        if (first != std::string::npos) {
            const std::size_t second = line.find(' ', first + 1);
            // A status line without a phrase, such as "HTTP/2 200", leaves the reason empty;
            // perform then fills in the standard phrase.
            if (second != std::string::npos) {
                // The phrase is shown to people: no control characters, at most 100 bytes.
                std::string reason = trim(line.substr(second + 1)).substr(0, 100);
                for (char& c : reason) {
                    const auto byte = static_cast<unsigned char>(c);
                    if (byte < 0x20 || byte == 0x7F || byte >= 0x80) {
                        c = '?';
                    }
                }
                collected->response.reason = reason;
            }
        }
        return size * count;
    }
    const std::size_t colon = line.find(':');
    // Lines without a colon are dropped. The name and value are split at the first colon, so a
    // value may itself hold colons.
    if (colon != std::string::npos) {
        collected->response.headers.emplace_back(trim(line.substr(0, colon)),
                                                 trim(line.substr(colon + 1)));
    }
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string describe_failure(CURLcode code, const char* detail) {
    std::string message;
    switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        message = "HTTP request failed: malformed URL";
        break;
    case CURLE_COULDNT_CONNECT:
        message = "HTTP request failed: connection refused";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        message = "HTTP request failed: timed out";
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        message = "HTTP request failed: could not resolve host";
        break;
    default:
        message = std::string("HTTP request failed: ") + curl_easy_strerror(code);
        break;
    }
    // libcurl's own detail names the host, port and elapsed time; never headers or bodies.
    if (detail != nullptr && *detail != '\0') {
        message += " (" + trim(detail) + ")";
    }
    return message;
}

} // namespace

Response perform(const Request& request) {
    ensure_global_init();
    // Owned by unique_ptr so the handle is cleaned up on every exit, thrown errors included.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        throw RuntimeError("HTTP request failed: could not create a libcurl handle");
    }
    CURL* handle = easy.get();
    // libcurl writes its detail text here on failure; the buffer is a local of this call, so it
    // lasts through curl_easy_perform.
    char error_buffer[CURL_ERROR_SIZE] = {0};
    Collected collected;
    collected.limit = request.max_reply_bytes;
    collected.status_only = request.status_only;

    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Restricts both the first URL and any redirect target to http and https.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which matters when requests run on
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &collected);

    const std::string& method = request.method;
    if (method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST") {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        // Any method other than GET and HEAD sends the body. The size is set so that bodies
        // holding zero bytes go out whole. libcurl reads request.body in place rather than copying
        // it, so the body must stay alive during the transfer, as it does within this call.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    }

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    // No "Expect: 100-continue" round trip before large bodies.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : request.headers) {
        // A header with an empty value is written as "Name;", which libcurl sends as "Name:" with
        // nothing after it; "Name:" alone would remove the header instead.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(list, line.c_str());
        // On failure curl_slist_append leaves the old list untouched, so it is freed here before
        // throwing.
        if (grown == nullptr) {
            curl_slist_free_all(list);
            throw RuntimeError("HTTP request failed: out of memory for headers");
        }
        list = grown;
    }
    header_list.reset(list);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());

    const CURLcode code = curl_easy_perform(handle);
    // The size check comes first because a stop after headers ends with the same
    // CURLE_WRITE_ERROR; only the flags tell the two apart.
    if (code == CURLE_WRITE_ERROR && collected.too_long) {
        throw ReplyTooLong(request.max_reply_bytes, "HTTP reply longer than " +
                                                        std::to_string(request.max_reply_bytes) +
                                                        " bytes; it was not read");
    }
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && collected.stopped_after_headers)) {
        throw RuntimeError(describe_failure(code, error_buffer));
    }
    long status = 0;
    // After redirects or a 100 Continue this is the last answer's code, matching the headers kept
    // by on_header.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    collected.response.status = status;
    if (collected.response.reason.empty()) {
        collected.response.reason = standard_reason(status);
    }
    return std::move(collected.response);
}

std::string standard_reason(long status) {
    // clang-format off
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a Teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Unknown codes give "", so a response without a phrase of its own keeps an empty reason.
    default: return "";
    }
    // clang-format on
}

} // namespace feltwise::http
