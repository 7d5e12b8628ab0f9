#pragma once
// The HTTP service behind `corvale --serve`: a health probe, the whole pipeline on an uploaded
// screenshot, and the donation checkout.
//
//   GET  /health                   200 {"status": "ok"}
//   POST /analyze                  multipart form, file "image" and optional text fields;
//                                  200 OK envelope, 422 any other envelope (also "INVALID_FIELD"
//                                  for a number field that does not convert), 400
//                                  "MISSING_IMAGE", 403 "KEY_REQUIRED", 503 when full
//   POST /create-checkout-session  JSON {amount, success_url, cancel_url}, all optional;
//                                  200 {"url"}, 400 or 500 {"error"}
//
// Every reply is JSON. Connections are held by one reader thread until a whole request head has
// arrived (bounded: 414 for a long request line, 431 for too many or too large header fields,
// 408 when it does not arrive in time), and then until the request's whole body has arrived
// (within body_timeout_s, and read_timeout_s of silence; 408 otherwise), so that slow or idle
// clients hold no worker; a worker then parses the request and answers. A plain GET /health is
// answered by the reader itself, so that the probe never waits for a worker. Requests that the
// service refuses before reading their body (415 for any Content-Encoding, 413 or 411 for a body
// on a path that takes none, 413 for a declared length over the limit, 503 when /analyze is full)
// are answered by the reader and end the connection: one reply with "Connection: close", then
// the rest of the upload is thrown away for a moment so that the client sees the reply, then
// close. A chunked body is framed by the reader within the limit (trailer fields are refused) and
// decoded by the worker.
//
// Readings run on a pool of their own, at most max_readings at once with a short queue
// (reading_queue); a request beyond them is answered 503 with Retry-After before its body is
// read, and the body of one within them is gathered only once it holds its place, so that the
// bodies held at once are at most the places times the body limit. The OCR engines belong to
// the reading threads, so there are as many as readings.
// Vendor models and advice run only with the request's own key, unless server.allow_operator_keys
// is true or the request carries server.access_token ("Authorization: Bearer TOKEN"); otherwise
// 403 with the ERROR envelope "KEY_REQUIRED". Payment return addresses must lie under the
// product site or an origin of server.allowed_return_origins.
//
// The settings are shared read-only, and per-request keys go on the request's own deep copy. A
// request body is limited (413 {"error"}): sized bodies before they are read, chunked ones counted
// by our readers as they arrive, so nothing over the limit is stored. An upload lives in a
// temporary file of its own (random name, exclusive creation, mode 0600) that is removed on
// every path. "iterations" above server.max_iterations is refused with a 422 ERROR envelope, so
// that one request cannot hold a reading slot for minutes; a "precision" target deals within
// that bound too.

#include "Corvale/analyze_request.hpp"
#include "Corvale/multipart.hpp"
#include "Corvale/pipeline.hpp"
#include "Corvale/upload_file.hpp"
#include "platform/stripe_client.hpp" // DONATION_SITE, the pages a payment returns to

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace feltwise::pipeline {

inline constexpr std::int64_t DEFAULT_MAX_ITERATIONS = 10'000'000;
inline constexpr std::size_t DEFAULT_BODY_LIMIT = 20 * 1024 * 1024;

inline constexpr std::size_t DEFAULT_CHECKOUT_BODY_LIMIT = 8 * 1024;

// How the service runs; the defaults suit a loopback or LAN deployment behind a proxy.
struct ServiceOptions {
    int worker_threads = 64;            // requests with a whole head: body reading and reply
    int max_readings = 0;               // readings at once; 0: server.max_readings, else
                                        // default_max_readings()
    int reading_queue = -1;             // readings waiting; -1: server.reading_queue, else
                                        // as many as max_readings
    std::size_t max_connections = 1000; // open connections; more are answered 503
    std::size_t body_limit = DEFAULT_BODY_LIMIT;
    std::size_t checkout_body_limit = DEFAULT_CHECKOUT_BODY_LIMIT;
    std::size_t max_form_parts = 64;     // parts of one /analyze form
    std::size_t max_request_line = 8192; // bytes, 414 beyond
    std::size_t max_head_bytes = 16384;  // request line and header fields, 431 beyond
    std::size_t max_header_fields = 64;  // 431 beyond
    std::time_t head_timeout_s = 10;     // from a request's first byte to its blank line
    std::time_t body_timeout_s = 30;     // from the head to the body's last byte
    std::time_t read_timeout_s = 10;     // silence while a body arrives
    std::time_t write_timeout_s = 30;
    std::time_t keep_alive_timeout_s = 5; // an idle connection between requests
    std::size_t keep_alive_max_requests = 10000;
    int stop_grace_s = 10;                   // how long a stop waits for requests in flight
    readers::LocalReadOptions local_reading; // how the local reader reads every upload
};

// Readings the machine holds at once: one a core, fewer when the available memory cannot hold
// that many at READING_MEMORY_BUDGET each (half the available memory is left to the rest).
inline constexpr std::size_t READING_MEMORY_BUDGET = 512u << 20;
int default_max_readings();

// server.max_iterations of the settings (a whole number >= engine::MIN_ITERATIONS, else the
// default).
std::int64_t max_iterations(const PipelineSettings& settings);

// True when `address` is an http(s) address whose origin (scheme, host and port, lower-cased)
// is one of `origins`; addresses with user information, spaces, control characters or
// backslashes never are.
bool address_under(const std::string& address, const std::vector<std::string>& origins);

// The service on one listening socket. Construct, bind, then run() on some thread; stop() from
// any thread makes run() return once the requests in flight have ended.
class HttpService {
  public:
    HttpService(const PipelineSettings& settings, ServiceOptions options = {});
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds host:port (port 0: an ephemeral one) and returns the port; throws RuntimeError when
    // the address cannot be bound.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when the listening failed.
    bool run();
    void stop();
    bool running() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Prints "Corvale server starting on {host}:{port}", serves until SIGINT or SIGTERM, lets the
// requests in flight finish (at most ServiceOptions::stop_grace_s), removes their temporary
// files and returns 0; returns 1 when the address cannot be bound.
int serve(const PipelineSettings& settings, const std::string& host, int port, std::ostream& out,
          std::ostream& err, ServiceOptions options = {});

} // namespace feltwise::pipeline
