#pragma once
// Local HTTP servers for tests of outside calls (webhook, HTTP client). They listen on 127.0.0.1
// on an ephemeral port, record every request so a test can check its members, and answer as the
// test tells them: a status and body, or no answer at all for a bounded time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace feltwise::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Value of the first header of that name (case-insensitive), or "" when absent.
    std::string header(const std::string& name) const;
    // How many headers of that name (case-insensitive) the request carried.
    std::size_t header_count(const std::string& name) const;
};

struct FakeReply {
    int status = 200;
    std::string body = "ok";
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    // Holds the answer back this long (the request is recorded first); the wait ends early
    // when the server stops.
    std::chrono::milliseconds delay{0};
};

class FakeHttpServer {
  public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path = "/") const;

    // The answer for every path without an answer of its own.
    void set_reply(const FakeReply& reply);
    void set_reply(const std::string& path, const FakeReply& reply);

    std::vector<RecordedRequest> requests() const;

  private:
    FakeReply reply_for(const std::string& path) const;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    FakeReply default_reply_;
    std::map<std::string, FakeReply> replies_;
    std::vector<RecordedRequest> requests_;
};

// A server that answers every connection with the same raw bytes (status line included), for
// answers cpp-httplib cannot give, such as a reason phrase of the server's own.
class RawHttpServer {
  public:
    // After `response`, `repeat` (when not empty) is sent again and again until the client goes
    // away or `repeat_limit` bytes have gone out: a reply that never ends, within a bound.
    explicit RawHttpServer(std::string response, std::string repeat = "",
                           std::size_t repeat_limit = 0);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;
    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

  private:
    void serve();
    std::string response_;
    std::string repeat_;
    std::size_t repeat_limit_ = 0;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loopback port with nothing listening on it (bound once, then released).
int closed_port();

} // namespace feltwise::testing
