#pragma once

#include <string>

// The HTTP library gives a handler no access to its connection, yet scripted
// replies must cut it. These find the connection among the process's open
// descriptors by its ports.
namespace devserver::sockets {

// This process's connection accepted on localPort from remotePort, or -1.
int findConnection(int localPort, int remotePort);

// Writes bytes straight to the connection, past the library; false when the
// peer has gone.
bool sendAll(int fd, const std::string &bytes);

// Shuts down both directions: the peer sees the end at once while the
// library still owns and later closes the descriptor.
void cut(int fd);

// Cuts every connection accepted on localPort except `keep`.
void cutConnections(int localPort, int keep);

// True once the peer has closed or reset the connection.
bool peerGone(int fd);

} // namespace devserver::sockets
