#pragma once
// The HTTP service's connections: cpp-httplib's request processing over connections of our own.
// The accepting thread hands each new socket to one head reader thread (epoll), which reads
// request heads as they come and holds them to their bounds and deadlines, answers a plain
// GET /health itself, settles from a head what body the request may send (refusing the rest
// with one reply and "Connection: close"), takes an /analyze request's reading place (503 at
// once when none is free) and gathers the body, so that slow clients hold no worker. A worker
// then runs the framework's request processing on the whole request and gives the connection
// back for the next one, or lets it linger and close.

#include "Corvale/http_service.hpp"
#include "Corvale/reading_pool.hpp"

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace feltwise::pipeline {

// A path that takes a request body (POST): its limit, and whether the request takes a reading
// place before its body is gathered. Bodies on any other path are refused.
struct BodyRoute {
    std::string path;
    std::size_t limit = 0;
    bool reads = false;
};

class ConnectionServer : public httplib::Server {
  public:
    // `busy_reply`: the whole 503 reply for a request that finds every reading place taken.
    ConnectionServer(const ServiceOptions& options, std::vector<BodyRoute> routes,
                     ReadingPool& readings, std::string busy_reply);
    ~ConnectionServer() override;
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // The framework listens with a backlog of 5: a burst of new connections overflows it, and a
    // client whose handshake the kernel dropped waits a second or more to send again. Listening
    // again on the bound socket widens the backlog.
    void widen_backlog() const;

  private:
    class Connections; // the head reader, the workers and the connections they hold
    bool process_and_close_socket(socket_t sock) override;
    std::unique_ptr<Connections> connections_;
};

// On a worker thread, inside a handler: the connection ends after this reply.
void close_after_reply();

// On a worker thread, inside a handler: true when the head reader took a reading place for the
// request being served (it is given back when the request ends).
bool reading_place_handed();

} // namespace feltwise::pipeline
