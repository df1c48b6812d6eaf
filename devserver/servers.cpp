/*
 * Reads each accepted connection of a cpp-httplib server itself, so that request lines longer than
 * the library accepts still reach its handlers. process_and_close_socket builds a PlainConnection,
 * or for the TLS server a TlsConnection after the handshake, and hands it to serve. serve loops
 * over keep-alive requests: it waits for one, has takeRequestLine cut the query out of the line in
 * the buffer, and lets the library's process_request parse the rest from that same buffer. A
 * callback then puts the saved target and its parameters back. Connection owns the read-ahead
 * buffer; its subclasses only move bytes over the socket or the SSL object.
 */
#include "servers.h"

#include "sockets.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

namespace devserver {

namespace {

// The number of bytes asked of the transport on each fill; the buffer grows by this much, then
// shrinks back to what came.
constexpr size_t kReadChunk = 64 * 1024;

struct Timeouts {
    int readMs;
    int writeMs;
    int keepAliveMs;
};

// Converts the library's time-outs to milliseconds: 5 s and 250000 µs give 5250.
int toMs(time_t seconds, time_t microseconds)
{
    return static_cast<int>(seconds * 1000 + microseconds / 1000);
}

// Gives true only when poll reports the event within ms. A signal restarts the wait with the full
// time; a time-out or an error gives false.
bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int ready = 0;
    do {
        ready = poll(&p, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// On failure, ip and port are left as they were. For a family other than IPv4 or IPv6, ip becomes
// empty and port is left as it was.
void addressOf(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    if ((peer ? getpeername(fd, raw, &size) : getsockname(fd, raw, &size)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    ip = text;
}

// A request line whose target holds a query, split for the library: the
// line without the query, and the target as the library keeps it (without
// a fragment). Nothing for any other line; the library judges those itself.
struct SplitLine {
    std::string withoutQuery;
    std::string target;
};

// For example, "GET /a?b=1#x HTTP/1.1\r\n" gives withoutQuery "GET /a HTTP/1.1\r\n" and target
// "/a?b=1". A target starting with "?" is left to the library.
std::optional<SplitLine> splitQuery(std::string_view line)
{
    if (!line.ends_with("\r\n"))
        return std::nullopt;
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    // Requires exactly two blanks: the second blank found from the left must be the last one.
    if (first == std::string_view::npos || first == last || line.find(' ', first + 1) != last)
        return std::nullopt;
    std::string_view target = line.substr(first + 1, last - first - 1);
    // With no "#", find gives npos and substr keeps the whole target.
    target = target.substr(0, target.find('#'));
    const size_t mark = target.find('?');
    if (mark == std::string_view::npos || mark == 0)
        return std::nullopt;
    SplitLine split;
    split.withoutQuery.append(line.substr(0, first + 1)).append(target.substr(0, mark)).append(line.substr(last));
    split.target = target;
    return split;
}

// One accepted connection as the library reads and writes it. What comes is
// read ahead into a buffer of its own, so that a request line can be taken
// out whole and another put in its place.
class Connection : public httplib::Stream {
public:
    // Read means a whole line is buffered. TooLong means no newline came within kMaxRequestLine
    // bytes. Ended means the connection closed, failed or timed out first.
    enum class Line { Read, TooLong, Ended };

    Connection(int fd, const Timeouts &timeouts) : fd_(fd), timeouts_(timeouts) {}

    using httplib::Stream::write;

    // Bytes already buffered count as readable, since poll on the socket cannot see them.
    bool is_readable() const override { return buffered() > 0 || transportReadable(timeouts_.readMs); }
    // Writable only when POLLOUT comes within the write time-out and sockets::peerGone gives
    // false.
    bool is_writable() const override { return waitFor(fd_, POLLOUT, timeouts_.writeMs) && !sockets::peerGone(fd_); }

    // Hands out buffered bytes first and reads from the transport only when the buffer is empty,
    // so the library reads next the line that takeRequestLine put in. A 0 or -1 from fill is
    // passed on unchanged.
    ssize_t read(char *ptr, size_t size) override
    {
        if (buffered() == 0) {
            const ssize_t got = fill();
            if (got <= 0)
                return got;
        }
        const size_t n = std::min(size, buffered());
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        // Clamps the length to INT_MAX so that the TLS transport's int length holds it; the count
        // returned may be less than size.
        return is_writable() ? transmit(ptr, std::min<size_t>(size, INT_MAX)) : -1;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

    // True once the next request has begun to come within the keep-alive time.
    bool awaitRequest() const { return buffered() > 0 || transportReadable(timeouts_.keepAliveMs); }

    // Takes the next request line in; a target with a query goes into
    // `target` and the line left for the library holds no query.
    Line takeRequestLine(std::string &target)
    {
        // Drops the bytes the library already consumed, so the offsets below start at the next
        // request.
        buffer_.erase(0, begin_);
        begin_ = 0;
        size_t end = 0;
        size_t scanned = 0;
        // scanned keeps each search from going over bytes already searched.
        while ((end = buffer_.find('\n', scanned)) == std::string::npos) {
            scanned = buffer_.size();
            if (scanned >= kMaxRequestLine)
                return Line::TooLong;
            if (fill() <= 0)
                return Line::Ended;
        }
        // The last chunk can carry the newline past the limit, so the found line is checked as
        // well.
        if (end >= kMaxRequestLine)
            return Line::TooLong;
        target.clear();
        // The line passed includes its "\n". replace swaps only that line, keeping any body or
        // pipelined request already buffered after it.
        if (auto split = splitQuery(std::string_view(buffer_).substr(0, end + 1))) {
            target = std::move(split->target);
            buffer_.replace(0, end + 1, split->withoutQuery);
        }
        return Line::Read;
    }

protected:
    // Each is one transport call. receive gives 0 at a clean end and a negative value on failure.
    virtual ssize_t receive(char *ptr, size_t size) = 0;
    virtual ssize_t transmit(const char *ptr, size_t size) = 0;
    // Bytes the transport has taken in but not yet handed out.
    virtual bool holdsInput() const { return false; }

    const int fd_;

private:
    size_t buffered() const { return buffer_.size() - begin_; }
    // TLS data that is decoded but not yet read sits in the SSL object, where poll cannot see it,
    // hence holdsInput.
    bool transportReadable(int ms) const { return holdsInput() || waitFor(fd_, POLLIN, ms); }

    // Appends what has come within the read time-out: its size, 0 at the
    // end of the connection, -1 on an error or once the time is up.
    ssize_t fill()
    {
        // Without this wait, a blocking receive could outlast the read time-out.
        if (!transportReadable(timeouts_.readMs))
            return -1;
        const size_t old = buffer_.size();
        buffer_.resize(old + kReadChunk);
        const ssize_t got = receive(buffer_.data() + old, kReadChunk);
        // A failed or empty receive brings the size back to old, so no chunk of zeros stays in the
        // buffer.
        buffer_.resize(old + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        return got;
    }

    const Timeouts timeouts_;
    std::string buffer_;
    // The offset of the first byte not yet handed out; the bytes before it are removed only by
    // takeRequestLine.
    size_t begin_ = 0;
};

class PlainConnection : public Connection {
public:
    using Connection::Connection;

protected:
    ssize_t receive(char *ptr, size_t size) override
    {
        ssize_t got = 0;
        do {
            got = recv(fd_, ptr, size, 0);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    ssize_t transmit(const char *ptr, size_t size) override
    {
        ssize_t sent = 0;
        do {
            // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE.
            sent = send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }
};

class TlsConnection : public Connection {
public:
    TlsConnection(int fd, const Timeouts &timeouts, SSL *ssl) : Connection(fd, timeouts), ssl_(ssl) {}
    // The connection owns the SSL object and frees it when it goes.
    ~TlsConnection() override { SSL_free(ssl_); }
    TlsConnection(const TlsConnection &) = delete;
    TlsConnection &operator=(const TlsConnection &) = delete;

    // Sends the TLS close notice; it is called only after serve reports success.
    void closeCleanly() { SSL_shutdown(ssl_); }

protected:
    ssize_t receive(char *ptr, size_t size) override
    {
        const int got = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (got > 0)
            return got;
        // Only a TLS close notice counts as a clean end (0). Anything else, a socket time-out
        // included, gives -1.
        return SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }

    ssize_t transmit(const char *ptr, size_t size) override
    {
        const int sent = SSL_write(ssl_, ptr, static_cast<int>(size));
        return sent > 0 ? sent : -1;
    }

    bool holdsInput() const override { return SSL_pending(ssl_) > 0; }

private:
    SSL *const ssl_;
};

// Sets a socket time-out: 1500 ms becomes 1 s and 500000 µs.
void setTimeout(int fd, int option, int ms)
{
    timeval time{};
    time.tv_sec = ms / 1000;
    time.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, option, &time, sizeof time);
}

// The library's server with the connections read as above. Only its request
// handling is the library's.
template <typename Library> class LongLineServer : public Library {
public:
    using Library::Library;

private:
    // Replaces the library's per-connection handler. Both branches end by shutting down and
    // closing the socket, whatever the outcome.
    bool process_and_close_socket(socket_t sock) override
    {
        const Timeouts timeouts{toMs(this->read_timeout_sec_, this->read_timeout_usec_),
                                toMs(this->write_timeout_sec_, this->write_timeout_usec_),
                                toMs(this->keep_alive_timeout_sec_, 0)};
        bool served = false;
        if constexpr (std::is_same_v<Library, httplib::SSLServer>) {
            // Blocking, with the time-outs on the socket: the handshake and
            // every record end within them.
            setTimeout(sock, SO_RCVTIMEO, timeouts.readMs);
            setTimeout(sock, SO_SNDTIMEO, timeouts.writeMs);
            // TlsConnection takes over ssl at once, so the SSL object is freed even when the
            // handshake fails.
            if (SSL *ssl = SSL_new(this->ssl_context())) {
                TlsConnection connection(sock, timeouts, ssl);
                if (SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
                    served = serve(connection);
                    if (served)
                        connection.closeCleanly();
                }
            }
        } else {
            PlainConnection connection(sock, timeouts);
            served = serve(connection);
        }
        shutdown(sock, SHUT_RDWR);
        close(sock);
        return served;
    }

    // Serves up to keep_alive_max_count_ requests. It stops when the listening socket is gone,
    // when no request comes within the keep-alive time, or when the library fails or closes one.
    // Passing left == 1 marks the last request allowed.
    bool serve(Connection &connection)
    {
        bool served = false;
        for (size_t left = this->keep_alive_max_count_; left > 0 && this->svr_sock_ != INVALID_SOCKET; --left) {
            if (!connection.awaitRequest())
                break;
            std::string target;
            switch (connection.takeRequestLine(target)) {
            case Connection::Line::Ended:
                return false;
            case Connection::Line::TooLong:
                // Answers 414 and closes, since the rest of the oversized line cannot be skipped
                // reliably.
                connection.write("HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return false;
            case Connection::Line::Read:
                break;
            }
            bool closed = false;
            // Runs after the library has parsed the query-free line. It restores the full target
            // and parses its query into params again. A line without a query leaves target empty
            // and the request as it was.
            served = this->process_request(connection, left == 1, closed, [&target](httplib::Request &request) {
                if (target.empty())
                    return;
                request.target = target;
                request.params.clear();
                const size_t mark = target.find('?');
                // mark is found here, since splitQuery keeps only targets holding "?". A target
                // such as "/a?" yields no params.
                if (mark + 1 < target.size())
                    httplib::detail::parse_query_text(target.substr(mark + 1), request.params);
            });
            if (!served || closed)
                break;
        }
        return served;
    }
};

} // namespace

// An empty certFile picks plain HTTP, and keyFile is then not used.
std::unique_ptr<httplib::Server> makeHttpServer(const std::string &certFile, const std::string &keyFile)
{
    if (certFile.empty())
        return std::make_unique<LongLineServer<httplib::Server>>();
    return std::make_unique<LongLineServer<httplib::SSLServer>>(certFile.c_str(), keyFile.c_str());
}

} // namespace devserver
