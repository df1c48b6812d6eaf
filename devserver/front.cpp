#include "front.h"

#include "gzipbomb.h"
#include "servers.h"
#include "sockets.h"

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <iostream>

namespace devserver {

namespace {

const std::string kHost = "127.0.0.1";
// A hanging or slow scripted reply holds its worker, and every keep-alive
// connection holds one too; plenty keeps the others answering.
constexpr size_t kWorkers = 64;
const std::string kControlPrefix = "/_test/";
constexpr size_t kEndlessChunk = 64 * 1024;

// Headers the library adds to a request itself; the client never sent them.
bool addedByLibrary(const std::string &name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

std::string guessContentType(const std::string &body)
{
    const size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return "text/plain";
    if (body[start] == '<')
        return "text/xml; charset=utf-8";
    if (body[start] == '{' || body[start] == '[')
        return "application/json";
    return "text/plain";
}

// Reads an optional integer query value within [min, max].
bool readNumber(const Query &query, std::string_view key, int fallback, int min, int max, int &out)
{
    const std::string *text = query.find(key);
    if (!text || text->empty()) {
        out = fallback;
        return true;
    }
    char *end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (*end != '\0' || value < min || value > max)
        return false;
    out = static_cast<int>(value);
    return true;
}

// The library compresses a text body for any client that offers to decode it,
// brotli at its slowest setting: seconds for a large buddy list. A body with a
// length of its own goes out as written, so only a script that asks for it
// gets a compressed reply.
void setContent(httplib::Response &response, std::string body, const std::string &type, bool compress = false)
{
    if (compress || body.empty()) {
        response.set_content(std::move(body), type);
        return;
    }
    auto shared = std::make_shared<const std::string>(std::move(body));
    response.set_content_provider(shared->size(), type,
                                  [shared](size_t offset, size_t length, httplib::DataSink &sink) {
                                      return sink.write(shared->data() + offset, length);
                                  });
}

void plainReply(httplib::Response &response, int status, const std::string &text)
{
    response.status = status;
    setContent(response, text + "\n", "text/plain");
}

} // namespace

void StopFlag::raise()
{
    {
        std::lock_guard lock(mutex_);
        raised_ = true;
    }
    changed_.notify_all();
}

bool StopFlag::raised() const
{
    std::lock_guard lock(mutex_);
    return raised_;
}

bool StopFlag::waitFor(std::chrono::milliseconds time) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, time, [this] { return raised_; });
}

Front::Front(Options options) : options_(std::move(options)) {}

Front::~Front()
{
    stop();
}

bool Front::start(std::string &error)
{
    auto server = makeServer();
    if (!server->is_valid()) {
        error = "cannot use the certificate or key";
        return false;
    }
    if (options_.port == 0)
        port_ = server->bind_to_any_port(kHost);
    else
        port_ = server->bind_to_port(kHost, options_.port) ? options_.port : -1;
    if (port_ <= 0) {
        error = "cannot listen on " + kHost + ":" + std::to_string(options_.port);
        return false;
    }
    service_ = std::make_unique<Service>(
        (options_.tls() ? "https://" : "http://") + kHost + ":" + std::to_string(port_), options_.sessionTimeout);

    std::lock_guard lock(serversMutex_);
    if (!launch(std::move(server))) {
        error = "the listener did not start";
        return false;
    }
    const auto tick = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), options_.sessionTimeout / 4);
    threads_.emplace_back([this, tick] {
        while (!stop_.waitFor(tick))
            service_->endIdleSessions(Service::Clock::now());
    });
    return true;
}

void Front::stop()
{
    stop_.raise();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(serversMutex_);
        if (current_)
            current_->stop();
        current_ = nullptr;
        threads.swap(threads_);
    }
    // Idle keep-alive connections would otherwise hold their workers, and so
    // the exit, for the library's keep-alive time.
    if (port_ > 0)
        sockets::cutConnections(port_, -1);
    for (std::thread &thread : threads)
        thread.join();
}

std::unique_ptr<httplib::Server> Front::makeServer()
{
    std::unique_ptr<httplib::Server> server = makeHttpServer(options_.certFile, options_.keyFile);
    server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    // The library's default adds SO_REUSEPORT, which would let a second
    // service share the port silently instead of failing to start.
    server->set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_tcp_nodelay(true);
    const httplib::Server::Handler handler = [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    // HTTP says a request with neither length nor chunking has no body, but
    // the library would wait for one until its read timeout.
    server->set_pre_routing_handler([handler](const httplib::Request &request, httplib::Response &response) {
        if (request.method != "POST" || request.has_header("Content-Length") || request.has_header("Transfer-Encoding"))
            return httplib::Server::HandlerResponse::Unhandled;
        handler(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    return server;
}

bool Front::launch(std::unique_ptr<httplib::Server> server)
{
    httplib::Server *raw = server.get();
    servers_.push_back(std::move(server));
    threads_.emplace_back([raw] { raw->listen_after_bind(); });
    // stop() does nothing to a server whose loop has not begun; wait for it.
    for (int waited = 0; !raw->is_running(); ++waited) {
        if (waited >= 2000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    current_ = raw;
    return true;
}

void Front::handle(const httplib::Request &request, httplib::Response &response)
{
    if (request.path.rfind(kControlPrefix, 0) == 0) {
        if (options_.scripted)
            handleControl(request, response);
        else
            plainReply(response, 404, "not found");
        return;
    }

    Query query = Query::fromTarget(request.target);
    std::chrono::milliseconds late{0};
    bool compress = false;
    if (options_.scripted) {
        RecordedRequest record{request.method, request.path, request.target, query, {}, request.body};
        for (const auto &[name, value] : request.headers) {
            if (!addedByLibrary(name))
                record.headers.emplace_back(name, value);
        }
        control_.record(std::move(record));
        if (const auto script = control_.takeScript(request.path, query)) {
            // Taken by the service, answered by whatever stands in front of it.
            if (script->mode == Script::Mode::Gateway)
                service_->handle(request.path, query);
            if (script->mode != Script::Mode::Late && script->mode != Script::Mode::Compressed) {
                serveScript(*script, request, response);
                return;
            }
            late = std::chrono::milliseconds(script->delayMs);
            compress = script->mode == Script::Mode::Compressed;
        }
    }

    const auto reply = service_->handle(request.path, query);
    // Handled on arrival, answered late: what the request does is done in
    // the order the requests came.
    if (late.count() > 0) {
        const int fd = sockets::findConnection(request.local_port, request.remote_port);
        if (!holdWhileConnected(fd, late)) {
            sockets::cut(fd);
            return;
        }
    }
    if (reply) {
        response.status = reply->httpStatus;
        setContent(response, reply->body, reply->contentType, compress);
    } else {
        plainReply(response, 404, "not found");
    }
}

void Front::handleControl(const httplib::Request &request, httplib::Response &response)
{
    const Query query = Query::fromTarget(request.target);
    const std::string what = request.path.substr(kControlPrefix.size());
    if (what == "requests") {
        setContent(response, control_.requestsJson(), "application/json");
    } else if (what == "script") {
        Script script;
        const auto mode = Script::parseMode(query.value("mode"));
        const std::string path = query.value("path");
        if (path.empty() || !mode || !readNumber(query, "status", 200, 100, 599, script.status) ||
            !readNumber(query, "delayMs", 0, 0, 600000, script.delayMs) ||
            !readNumber(query, "count", 1, 1, 1000000, script.count)) {
            plainReply(response, 400, "bad script");
            return;
        }
        script.mode = *mode;
        script.body = request.body;
        script.withKey = query.value("withKey");
        control_.addScript(path, std::move(script));
        plainReply(response, 200, "ok");
    } else if (what == "refuse") {
        int ms = 0;
        if (!readNumber(query, "ms", 1000, 0, 60000, ms)) {
            plainReply(response, 400, "bad time");
            return;
        }
        // This reply still has to leave through its own connection.
        response.set_header("Connection", "close");
        refuse(std::chrono::milliseconds(ms), sockets::findConnection(request.local_port, request.remote_port));
        // Whole, not from a provider: the listener is stopping, and the library
        // asks a provider for nothing once it is.
        response.status = 200;
        response.set_content("ok\n", "text/plain");
    } else if (what == "status") {
        if (const auto status = service_->statusMessage(query.value("aimsid")))
            setContent(response, *status, "text/plain; charset=utf-8");
        else
            plainReply(response, 404, "no status");
    } else if (what == "userLeft") {
        const std::string user = query.value("user");
        if (user.empty())
            plainReply(response, 400, "no user");
        else if (service_->userLeft(query.value("room"), user))
            plainReply(response, 200, "ok");
        else
            plainReply(response, 404, "no such room");
    } else if (what == "forget") {
        if (service_->forget(query.value("aimsid")))
            plainReply(response, 200, "ok");
        else
            plainReply(response, 404, "no such session");
    } else if (what == "queue") {
        if (service_->queueRaw(query.value("aimsid"), request.body))
            plainReply(response, 200, "ok");
        else
            plainReply(response, 404, "no such session");
    } else {
        plainReply(response, 404, "not found");
    }
}

void Front::serveScript(const Script &script, const httplib::Request &request, httplib::Response &response)
{
    const int fd = sockets::findConnection(request.local_port, request.remote_port);
    // A trickle's delay is the pause after each byte, not a hold before the reply.
    if (script.mode != Script::Mode::Trickle && script.delayMs > 0 &&
        !holdWhileConnected(fd, std::chrono::milliseconds(script.delayMs))) {
        sockets::cut(fd);
        return;
    }
    switch (script.mode) {
    case Script::Mode::Late: // the service's own reply; handle() serves it
    case Script::Mode::Compressed:
    case Script::Mode::Normal:
    case Script::Mode::Gateway:
        response.status = script.status;
        setContent(response, script.body, guessContentType(script.body));
        return;
    case Script::Mode::Drop:
        if (!script.body.empty()) {
            response.status = script.status;
            auto body = std::make_shared<const std::string>(script.body);
            response.set_content_provider(body->size(), guessContentType(*body),
                                          [body, fd](size_t, size_t, httplib::DataSink &sink) {
                                              sink.write(body->data(), body->size() / 2);
                                              sockets::cut(fd);
                                              return false;
                                          });
            return;
        }
        // With nothing to send half of, the reply is cut before it starts.
        sockets::cut(fd);
        return;
    case Script::Mode::Unsized: {
        // Written past the library, which always states a length or chunks:
        // the reply ends where the connection does.
        const std::string raw = "HTTP/1.1 " + std::to_string(script.status) +
                                " Scripted\r\nContent-Type: " + guessContentType(script.body) +
                                "\r\nConnection: close\r\n\r\n" + script.body;
        sockets::sendAll(fd, raw);
        sockets::cut(fd);
        return;
    }
    case Script::Mode::Close:
        // The library still tries to write a reply afterwards; that write fails.
        sockets::cut(fd);
        return;
    case Script::Mode::Hang:
        holdWhileConnected(fd, std::chrono::hours(24 * 365));
        sockets::cut(fd);
        return;
    case Script::Mode::Endless: {
        response.status = script.status;
        auto body = std::make_shared<const std::string>(script.body);
        auto filler = std::make_shared<const std::string>(kEndlessChunk, 'x');
        // Unknown to the library as compressible, so it goes out as written.
        response.set_chunked_content_provider(
            "application/octet-stream", [this, body, filler](size_t offset, httplib::DataSink &sink) {
                const std::string &chunk = offset == 0 && !body->empty() ? *body : *filler;
                // Ends only when a write fails, that is once the client has gone.
                return !stop_.raised() && sink.write(chunk.data(), chunk.size());
            });
        return;
    }
    case Script::Mode::Trickle: {
        response.status = script.status;
        auto body = std::make_shared<const std::string>(script.body);
        const std::chrono::milliseconds pause(script.delayMs);
        response.set_content_provider(body->size(), guessContentType(*body),
                                      [this, body, fd, pause](size_t offset, size_t, httplib::DataSink &sink) {
                                          // Never silent for long, never done soon; a client that goes frees it.
                                          return sink.write(body->data() + offset, 1) &&
                                                 (offset + 1 == body->size() || holdWhileConnected(fd, pause));
                                      });
        return;
    }
    case Script::Mode::GzipBomb: {
        response.status = script.status;
        response.set_header("Content-Encoding", "gzip");
        // A provider with a length keeps the library from compressing it again.
        const std::string &bomb = gzipBomb();
        response.set_content_provider(bomb.size(), "text/xml; charset=utf-8",
                                      [&bomb](size_t offset, size_t length, httplib::DataSink &sink) {
                                          return sink.write(bomb.data() + offset, length);
                                      });
        return;
    }
    }
}

bool Front::holdWhileConnected(int fd, std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (fd < 0 || !sockets::peerGone(fd)) {
        // Rounded up: a hold must never end short of its time, not even by the last fraction of a millisecond.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        if (stop_.waitFor(std::min(left, std::chrono::milliseconds(200))))
            return false;
    }
    return false;
}

void Front::refuse(std::chrono::milliseconds time, int keepFd)
{
    std::lock_guard lock(serversMutex_);
    if (refusing_ || !current_ || stop_.raised())
        return;
    refusing_ = true;
    current_->stop();
    current_ = nullptr;
    // Open keep-alive connections would let a client carry on as if nothing
    // happened; cut them so its next request needs a new connection.
    sockets::cutConnections(port_, keepFd);
    threads_.emplace_back([this, time] {
        const bool stopped = stop_.waitFor(time);
        std::lock_guard lock(serversMutex_);
        refusing_ = false;
        if (stopped || stop_.raised())
            return;
        // The port may be held briefly while the old listener winds down.
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto server = makeServer();
            if (server->bind_to_port(kHost, port_)) {
                if (!launch(std::move(server)))
                    std::cerr << "vexa-devserver: the listener did not start again\n";
                return;
            }
            if (stop_.waitFor(std::chrono::milliseconds(20)))
                return;
        }
        std::cerr << "vexa-devserver: cannot listen again on port " << port_ << '\n';
    });
}

} // namespace devserver
