#include "tests/support/fake_http_server.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace feltwise::testing {
namespace {

// Comparing sizes first lets strncasecmp cover the whole of both strings, so "Content-Type"
// matches "content-type" but not "Content-Type2".
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

} // namespace

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return "";
}

std::size_t RecordedRequest::header_count(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& entry : headers) {
        count += same_name(entry.first, name) ? 1 : 0;
    }
    return count;
}

// Bodies up to 16 MiB are accepted, and reads and writes time out after 5 seconds.
FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>()) {
    server_->set_payload_max_length(16 * 1024 * 1024);
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        recorded.body = request.body;
        for (const auto& [name, value] : request.headers) {
            // cpp-httplib adds these itself; they were not sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                name == "LOCAL_PORT") {
                continue;
            }
            recorded.headers.emplace_back(name, value);
        }
        FakeReply reply;
        {
            std::unique_lock lock(mutex_);
            requests_.push_back(recorded);
            // The lookup uses the path alone, so every method to that path gets the same reply;
            // the reply is copied out so the response is built after the lock is released.
            auto found = replies_.find(request.path);
            reply = found != replies_.end() ? found->second : default_reply_;
            // wait_for releases mutex_ while waiting, so other requests and set_reply go on
            // meanwhile; the predicate ends the wait as soon as the destructor sets stopping_.
            if (reply.delay.count() > 0) {
                stopping_cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
            }
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name, value);
        }
        response.set_content(reply.body, reply.content_type);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Patch(".*", handler);
    // Binding before the thread starts makes port_ known when the constructor returns; zero or
    // less means nothing was bound.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("fake HTTP server could not bind to 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Bounded wait for the accept loop.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) {
        // At most 500 waits of 2 ms, about one second; after that the constructor returns even if
        // the loop is not yet running.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// stopping_ is set and waiters are woken before stop(), so a handler held back by a delay ends its
// wait at once rather than after the full delay.
FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string FakeHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeHttpServer::set_reply(const FakeReply& reply) {
    std::lock_guard lock(mutex_);
    default_reply_ = reply;
}

void FakeHttpServer::set_reply(const std::string& path, const FakeReply& reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = reply;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

namespace {

// Port 0 lets the kernel choose a free port, and getsockname reads back which one it chose; the
// caller owns the returned descriptor.
int bind_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket() failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("bind() on 127.0.0.1 failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

int closed_port() {
    int port = 0;
    const int fd = bind_loopback(port);
    ::close(fd);
    return port;
}

RawHttpServer::RawHttpServer(std::string response, std::string repeat, std::size_t repeat_limit)
    : response_(std::move(response)), repeat_(std::move(repeat)), repeat_limit_(repeat_limit) {
    listen_fd_ = bind_loopback(port_);
    if (::listen(listen_fd_, 8) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("listen() failed");
    }
    thread_ = std::thread([this] { serve(); });
}

// While idle, serve notices stop_ within one 100 ms poll; the listening socket is closed only
// after the join, so serve never polls a closed descriptor.
RawHttpServer::~RawHttpServer() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listen_fd_);
}

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawHttpServer::serve() {
    while (!stop_) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        // The 100 ms timeout is what lets the loop see stop_; an error on the listening socket
        // ends serving for good.
        if (::poll(&waiting, 1, 100) < 0 || (waiting.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            return;
        }
        if ((waiting.revents & POLLIN) == 0) {
            continue;
        }
        const int client = ::accept(listen_fd_, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        // Read the request head (bounded), then answer and close.
        std::string head;
        char buffer[4096];
        // Reads until the blank line that ends the head, 64 KiB, a 2 second silence or the client
        // closing; the head is not parsed, and any body is left unread.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 2000) <= 0) {
                break;
            }
            const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        std::size_t sent = 0;
        while (sent < response_.size()) {
            const ssize_t put = ::write(client, response_.data() + sent, response_.size() - sent);
            if (put <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(put);
        }
        // The limit is checked before each send, so it can be passed by up to one copy of repeat_:
        // with 10 bytes and a limit of 25, three full sends put out 30 bytes. MSG_NOSIGNAL turns a
        // vanished client into a failed send instead of SIGPIPE.
        for (std::size_t streamed = 0; !repeat_.empty() && streamed < repeat_limit_ && !stop_;) {
            const ssize_t put = ::send(client, repeat_.data(), repeat_.size(), MSG_NOSIGNAL);
            if (put <= 0) {
                break;
            }
            streamed += static_cast<std::size_t>(put);
        }
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }
}

} // namespace feltwise::testing
