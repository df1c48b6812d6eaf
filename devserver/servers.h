#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace httplib {
class Server;
} // namespace httplib

namespace devserver {

// The longest request line the service reads. A message travels
// percent-encoded in the address, at up to nine bytes a character.
constexpr size_t kMaxRequestLine = 8 * 1024 * 1024;

// An HTTP server of the library, or an HTTPS one when a certificate and key
// are given, that reads request lines up to kMaxRequestLine. The library as
// packaged is compiled, its own limit of 8 KiB with it; these servers read
// each connection themselves and hand the library every request line without
// its query, putting the query back before a handler sees the request.
std::unique_ptr<httplib::Server> makeHttpServer(const std::string &certFile, const std::string &keyFile);

} // namespace devserver
