#pragma once

#include "control.h"
#include "service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace devserver {

struct Options {
    int port = 47810;
    std::string certFile;
    std::string keyFile;
    bool scripted = false;
    std::chrono::milliseconds sessionTimeout{60000};

    bool tls() const { return !certFile.empty(); }
};

// Raised once when the process is asked to stop; waits that must end with
// the server sleep on it.
class StopFlag {
public:
    void raise();
    bool raised() const;
    // True if the flag was raised before the time ran out.
    bool waitFor(std::chrono::milliseconds time) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool raised_ = false;
};

// The HTTP side: listens on 127.0.0.1, passes protocol requests to the
// service and serves the test control endpoints. A refusal swaps in a new
// listener on the same port, so there may be several servers over time.
class Front {
public:
    explicit Front(Options options);
    ~Front();

    bool start(std::string &error);
    int port() const { return port_; }
    void stop();

private:
    std::unique_ptr<httplib::Server> makeServer();
    bool launch(std::unique_ptr<httplib::Server> server);
    void handle(const httplib::Request &request, httplib::Response &response);
    void handleControl(const httplib::Request &request, httplib::Response &response);
    void serveScript(const Script &script, const httplib::Request &request, httplib::Response &response);
    void refuse(std::chrono::milliseconds time, int keepFd);
    // Waits while the client stays connected: true when the time is up,
    // false when the client went or the service stops first.
    bool holdWhileConnected(int fd, std::chrono::milliseconds time);

    const Options options_;
    int port_ = 0;
    StopFlag stop_;
    std::unique_ptr<Service> service_;
    TestControl control_;

    std::mutex serversMutex_;
    std::vector<std::unique_ptr<httplib::Server>> servers_;
    std::vector<std::thread> threads_;
    httplib::Server *current_ = nullptr;
    bool refusing_ = false;
};

} // namespace devserver
