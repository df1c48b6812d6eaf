// The development service: the client's counterpart on loopback, for the
// run script and the tests.
#include "front.h"

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pthread.h>

namespace {

void usage()
{
    std::cerr << "usage: vexa-devserver [--port N] [--tls-cert FILE --tls-key FILE] [--scripted]\n"
                 "                      [--session-timeout SECONDS]\n";
}

// Accepts only a whole decimal number within [min, max]. Empty text, trailing characters such as
// "80x", and a value strtol clamps on overflow all fail.
bool readInt(const char *text, int min, int max, int &out)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max)
        return false;
    out = static_cast<int>(value);
    return true;
}

bool parse(int argc, char **argv, devserver::Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last falls through to the final branch, so the
        // command line is rejected.
        const bool hasValue = i + 1 < argc;
        if (arg == "--scripted") {
            options.scripted = true;
        } else if (arg == "--port" && hasValue) {
            // Port 0 makes the front bind any free port; the one chosen is printed after start.
            if (!readInt(argv[++i], 0, 65535, options.port))
                return false;
        } else if (arg == "--tls-cert" && hasValue) {
            options.certFile = argv[++i];
        } else if (arg == "--tls-key" && hasValue) {
            options.keyFile = argv[++i];
        } else if (arg == "--session-timeout" && hasValue) {
            int seconds = 0;
            if (!readInt(argv[++i], 1, 86400, seconds))
                return false;
            options.sessionTimeout = std::chrono::seconds(seconds);
        } else {
            return false;
        }
    }
    // The certificate and key count only as a pair: either one alone fails parsing.
    return options.certFile.empty() == options.keyFile.empty();
}

} // namespace

int main(int argc, char **argv)
{
    devserver::Options options;
    if (!parse(argc, argv, options)) {
        usage();
        // Status 2 marks a bad command line; 1 marks a failed start.
        return 2;
    }
    // A test that dies must not leave its service running.
    if (options.scripted)
        prctl(PR_SET_PDEATHSIG, SIGTERM);

    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writes to a client that has gone then fail with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    devserver::Front front(options);
    std::string error;
    if (!front.start(error)) {
        std::cerr << "vexa-devserver: " << error << '\n';
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", front.port());
    // Flushed at once because stdout to a pipe is buffered, and a reader waits for this line to
    // learn the port.
    std::fflush(stdout);

    int signal = 0;
    // Waits here for SIGINT or SIGTERM; stop then ends the listeners and joins the worker threads
    // before exit.
    sigwait(&stopSignals, &signal);
    front.stop();
    return 0;
}
