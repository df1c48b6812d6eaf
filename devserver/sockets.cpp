/*
 * Finds this process's TCP connections by walking the descriptors under /proc/self/fd and reading
 * each one's local and peer address. The public calls then pick connections by port, write to them
 * directly, shut them down or check for a hang-up. Each lookup lists the descriptors anew, and
 * nothing is kept between calls.
 */
#include "sockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace devserver::sockets {

namespace {

// Host-order port of an IPv4 or IPv6 address, or -1 for any other family, so such sockets never
// match a real port.
int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

struct Connection {
    int fd;
    int localPort;
    int remotePort;
};

std::vector<Connection> connections()
{
    std::vector<Connection> found;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return found;
    // The directory's own descriptor shows up in its listing and is skipped.
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // "." and ".." fail here because strtol consumes nothing from them.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        // A listening socket has no peer and is left out here.
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
            continue;
        found.push_back({static_cast<int>(fd), portOf(local), portOf(peer)});
    }
    closedir(dir);
    return found;
}

} // namespace

int findConnection(int localPort, int remotePort)
{
    for (const Connection &c : connections()) {
        if (c.localPort == localPort && c.remotePort == remotePort)
            return c.fd;
    }
    return -1;
}

bool sendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    // A negative fd sends nothing and returns false, even for empty bytes.
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // An interrupted send is retried; zero or any other error counts as the peer being gone.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return fd >= 0;
}

void cut(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void cutConnections(int localPort, int keep)
{
    for (const Connection &c : connections()) {
        if (c.localPort == localPort && c.fd != keep)
            cut(c.fd);
    }
}

bool peerGone(int fd)
{
    // A zero timeout only samples the current state, so this never blocks.
    pollfd p{fd, POLLRDHUP, 0};
    return fd < 0 || (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)));
}

} // namespace devserver::sockets
