#include "Corvale/connection_server.hpp"

#include "Corvale/http_reply.hpp"
#include "platform/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace feltwise::pipeline {

namespace {

using Clock = std::chrono::steady_clock;

// After a refusal the rest of an upload is read and thrown away for at most this long and this
// much, so that the client, still sending, reads the reply instead of a reset connection.
constexpr auto LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LINGER_BYTES = 4u << 20;

// Set while a worker writes a reply that ends its connection (see the post-routing handler).
thread_local bool closing_after_reply = false;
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
struct HeadReader;

struct Connection {
    int fd = -1;
    HeadReader* reader = nullptr; // the head reader that watches it, while one does
    std::string buffer;
    Clock::time_point deadline;
    bool started = false;   // a byte of the next request has arrived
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

// A head reader: a thread with its own epoll set and the connections it watches. The service
// runs two: one for new connections and those on their way out, one for connections that come
// back after a served request. A flood of new connections (each refused upload makes one) then
// keeps only the first reader busy, and a client already served gets its next request read at
// once.
struct HeadReader {
    int epoll = -1;
    int wake = -1; // an eventfd in the epoll set: new connections are waiting
    std::vector<std::unique_ptr<Connection>> incoming;  // for the reader, under the lock
    std::map<int, std::unique_ptr<Connection>> watched; // the reader's own
    std::thread thread;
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
               (connection == nullptr ||
                ascii_lower(*connection).find("close") == std::string::npos);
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
        parsed.fields.emplace_back(ascii_lower(std::string(field.substr(0, colon))),
                                   std::string(trim_space(field.substr(colon + 1))));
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
        // The reply is under way, so the reading is over: its place goes back before the client
        // can read the reply and send its next upload.
        c_.place.reset();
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

} // namespace

// What the server's threads share: the connections the head reader watches, those ready for a
// worker, and the threads themselves.
class ConnectionServer::Connections {
  public:
    Connections(ConnectionServer& server, const ServiceOptions& options,
                std::vector<BodyRoute> routes, ReadingPool& readings, std::string busy_reply)
        : server_(server), options_(options), routes_(std::move(routes)), readings_(readings),
          busy_reply_(std::move(busy_reply)) {
        server_.new_task_queue = [this] { return new Handoff(*this); };
    }
    ~Connections() { stop_connections(); }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // The framework's queue for accepted sockets: each is handed over at once on the accepting
    // thread; its shutdown ends our threads after the requests in flight.
    class Handoff final : public httplib::TaskQueue {
      public:
        explicit Handoff(Connections& connections) : connections_(connections) {
            connections_.start_connections();
        }
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override { connections_.stop_connections(); }

      private:
        Connections& connections_;
    };

    void start_connections() {
        const std::lock_guard lock(mutex_);
        if (started_) {
            return;
        }
        started_ = true;
        stopping_ = false;
        for (HeadReader& reader : readers_) {
            reader.epoll = ::epoll_create1(EPOLL_CLOEXEC);
            reader.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = reader.wake;
            ::epoll_ctl(reader.epoll, EPOLL_CTL_ADD, reader.wake, &event);
            reader.thread = std::thread([this, &reader] {
                name_thread(&reader == &new_reader() ? "corvale-heads" : "corvale-again");
                ask_for_short_slices();
                read_heads(reader);
            });
        }
        for (int i = 0; i < std::max(1, options_.worker_threads); ++i) {
            workers_.emplace_back([this] {
                name_thread("corvale-work");
                ask_for_short_slices();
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
        for (const HeadReader& reader : readers_) {
            wake(reader);
        }
        work_cv_.notify_all();
        for (HeadReader& reader : readers_) {
            reader.thread.join();
        }
        for (auto& worker : workers_) {
            worker.join();
        }
        workers_.clear();
        const std::lock_guard lock(mutex_);
        for (HeadReader& reader : readers_) {
            for (auto& connection : reader.incoming) {
                close_connection(*connection);
            }
            reader.incoming.clear();
            ::close(reader.epoll);
            ::close(reader.wake);
        }
        started_ = false;
    }

    HeadReader& new_reader() { return readers_[0]; }
    HeadReader& returning_reader() { return readers_[1]; }

    static void wake(const HeadReader& reader) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(reader.wake, &one, sizeof one);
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
        watch(std::move(connection), new_reader());
    }

    // Hands a connection to a head reader.
    void watch(std::unique_ptr<Connection> connection, HeadReader& reader) {
        {
            const std::lock_guard lock(mutex_);
            if (!stopping_) {
                reader.incoming.push_back(std::move(connection));
            }
        }
        if (connection) {
            close_connection(*connection);
            return;
        }
        wake(reader);
    }

    // A head reader's loop.
    void read_heads(HeadReader& reader) {
        std::array<epoll_event, 64> events{};
        while (true) {
            std::vector<std::unique_ptr<Connection>> arrived;
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) {
                    break;
                }
                arrived.swap(reader.incoming);
            }
            for (auto& connection : arrived) {
                const int fd = connection->fd;
                epoll_event event{};
                event.events = EPOLLIN | EPOLLRDHUP;
                event.data.fd = fd;
                ::epoll_ctl(reader.epoll, EPOLL_CTL_ADD, fd, &event);
                connection->reader = &reader;
                Connection& own = *connection;
                reader.watched[fd] = std::move(connection);
                // Bytes of a next request that came with the last one.
                if (!own.buffer.empty() && !own.lingering) {
                    examine(own);
                }
            }
            int wait_ms = 1000;
            for (const auto& [fd, connection] : reader.watched) {
                wait_ms = std::min(wait_ms, milliseconds_until(connection->deadline, 1000));
            }
            const int n =
                ::epoll_wait(reader.epoll, events.data(), static_cast<int>(events.size()), wait_ms);
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (fd == reader.wake) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(reader.wake, &count, sizeof count);
                    continue;
                }
                const auto found = reader.watched.find(fd);
                if (found != reader.watched.end()) {
                    receive(*found->second);
                }
            }
            const auto now = Clock::now();
            std::vector<int> late;
            for (const auto& [fd, connection] : reader.watched) {
                if (connection->deadline <= now) {
                    late.push_back(fd);
                }
            }
            for (const int fd : late) {
                const auto found = reader.watched.find(fd);
                if (found == reader.watched.end()) {
                    continue;
                }
                Connection& connection = *found->second;
                if (connection.lingering || (connection.buffer.empty() && !connection.gathering)) {
                    finish(connection); // idle past its time, or done lingering
                } else if (connection.gathering) {
                    refuse(connection, 408, "The request body did not arrive in time.");
                } else {
                    refuse(connection, 408, "The request did not arrive in time.");
                }
            }
        }
        for (auto& [fd, connection] : reader.watched) {
            close_connection(*connection);
        }
        reader.watched.clear();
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
            const ssize_t n =
                ::recv(connection.fd, connection.buffer.data() + before, room, MSG_DONTWAIT);
            connection.buffer.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) { // EWOULDBLOCK is the same value here
                return;
            }
            if (n <= 0) {
                finish(connection); // the client closed, or the connection broke
                return;
            }
            taken += static_cast<std::size_t>(n);
            // Less than asked for: the socket is empty for now, and the level-triggered epoll
            // set reports the connection again when more comes, so no recv to learn EAGAIN.
            const bool drained = static_cast<std::size_t>(n) < room;
            if (connection.gathering) {
                connection.deadline =
                    std::min(connection.body_deadline,
                             Clock::now() + std::chrono::seconds(options_.read_timeout_s));
                if (body_gathered(connection) || drained) {
                    return;
                }
                continue;
            }
            if (!connection.started) {
                connection.started = true;
                connection.deadline = Clock::now() + std::chrono::seconds(options_.head_timeout_s);
            }
            if (examine(connection) || drained) {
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
                finish(connection);
                return;
            }
            connection.thrown_away += static_cast<std::size_t>(n);
            if (connection.thrown_away > LINGER_BYTES) {
                finish(connection);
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
                // From its first answer on, a client is watched by the returning reader.
                if (connection.reader == &new_reader()) {
                    watch(release(connection), returning_reader());
                    return true;
                }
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
            refuse(connection, 414,
                   "The request line is longer than " + std::to_string(options_.max_request_line) +
                       " bytes.");
            return Examined::gone;
        }
        const std::size_t head_end = bytes.find("\r\n\r\n", 0);
        if (head_end == std::string::npos) {
            if (bytes.size() > options_.max_head_bytes) {
                refuse(connection, 431,
                       "The request head is larger than " +
                           std::to_string(options_.max_head_bytes) + " bytes.");
                return Examined::gone;
            }
            return Examined::incomplete;
        }
        if (head_end + 4 > options_.max_head_bytes) {
            refuse(connection, 431,
                   "The request head is larger than " + std::to_string(options_.max_head_bytes) +
                       " bytes.");
            return Examined::gone;
        }
        std::size_t fields = 0;
        for (std::size_t at = bytes.find("\r\n"); at < head_end; at = bytes.find("\r\n", at + 2)) {
            ++fields;
        }
        if (fields > options_.max_header_fields) {
            refuse(connection, 431,
                   "The request has more than " + std::to_string(options_.max_header_fields) +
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

    // Takes a connection out of its reader's hands.
    static std::unique_ptr<Connection> release(Connection& connection) {
        const int fd = connection.fd;
        HeadReader& reader = *connection.reader;
        ::epoll_ctl(reader.epoll, EPOLL_CTL_DEL, fd, nullptr);
        auto own = std::move(reader.watched.at(fd));
        reader.watched.erase(fd);
        own->reader = nullptr;
        return own;
    }

    // Passes a connection with a whole request to a worker.
    void hand_over(Connection& connection) {
        connection.gathering = false;
        auto own = release(connection);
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
        connection.deadline = std::min(
            connection.body_deadline, Clock::now() + std::chrono::seconds(options_.read_timeout_s));
        return true;
    }

    // Takes the Expect field lines out of the head at the start of `buffer`; returns the bytes
    // removed.
    static std::size_t remove_expect_field(std::string& buffer, std::size_t head_size) {
        std::size_t removed = 0;
        for (std::size_t at = buffer.find("\r\n") + 2; at + 2 < head_size - removed;) {
            const std::size_t end = buffer.find("\r\n", at) + 2;
            const std::size_t colon = buffer.find(':', at);
            if (colon < end && ascii_lower(buffer.substr(at, colon - at)) == "expect") {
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
                refuse(connection, 413,
                       "Request body is larger than " + std::to_string(connection.body_limit) +
                           " bytes.");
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

    // Closes a connection its reader watches, and forgets it.
    void finish(Connection& connection) {
        HeadReader& reader = *connection.reader;
        const int fd = connection.fd;
        ::epoll_ctl(reader.epoll, EPOLL_CTL_DEL, fd, nullptr);
        close_connection(connection);
        reader.watched.erase(fd);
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
        closing_after_reply = false;
        bool closed_by_client = false;
        const bool last = ++connection->served >= options_.keep_alive_max_requests;
        bool answered = false;
        place_handed = connection->place != nullptr;
        {
            ConnectionStream stream(*connection, options_);
            answered = server_.process_request(stream, last, closed_by_client, nullptr);
        }
        connection->place.reset();
        place_handed = false;
        if (!answered) {
            close_connection(*connection); // the client went away or stopped sending
            return;
        }
        if (closed_by_client || last || closing_after_reply) {
            start_lingering(*connection);
            watch(std::move(connection), new_reader());
        } else {
            next_request(*connection);
            watch(std::move(connection), returning_reader());
        }
    }

    ConnectionServer& server_;
    const ServiceOptions options_;
    const std::vector<BodyRoute> routes_;
    ReadingPool& readings_;
    const std::string busy_reply_; // the whole 503 of a full /analyze
    std::mutex mutex_;
    std::condition_variable work_cv_;
    bool started_ = false;
    bool stopping_ = false;
    std::array<HeadReader, 2> readers_;             // new_reader(), returning_reader()
    std::deque<std::unique_ptr<Connection>> ready_; // whole heads, under mutex_
    std::atomic<std::size_t> open_{0};
    std::vector<std::thread> workers_;
};

ConnectionServer::ConnectionServer(const ServiceOptions& options, std::vector<BodyRoute> routes,
                                   ReadingPool& readings, std::string busy_reply)
    : connections_(std::make_unique<Connections>(*this, options, std::move(routes), readings,
                                                 std::move(busy_reply))) {}

ConnectionServer::~ConnectionServer() = default;

void ConnectionServer::widen_backlog() const {
    ::listen(svr_sock_, SOMAXCONN);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    connections_->adopt(sock);
    return true;
}

void close_after_reply() {
    closing_after_reply = true;
}

bool reading_place_handed() {
    return place_handed;
}

} // namespace feltwise::pipeline
