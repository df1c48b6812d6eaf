#pragma once

#include <cstdint>
#include <string>

namespace devserver {

// A gzip member that inflates to `inflatedSize` zero bytes (rounded up to
// whole MiB) while itself weighing about a thousandth of that.
std::string makeGzipBomb(uint64_t inflatedSize);

// A 1 GiB bomb, built on first use and kept.
const std::string &gzipBomb();

} // namespace devserver
