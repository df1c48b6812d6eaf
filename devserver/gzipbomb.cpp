#include "gzipbomb.h"

#include <zlib.h>

#include <vector>

namespace devserver {

namespace {

constexpr uLong kSegment = 1 << 20;

void appendLittleEndian(std::string &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

std::string makeGzipBomb(uint64_t inflatedSize)
{
    // Deflating a whole GiB takes seconds. One MiB of zeros deflated and then
    // fully flushed is a run of blocks that starts on a byte boundary and
    // refers to nothing before it, so copies of it make the rest.
    std::vector<Bytef> zeros(kSegment, 0);
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::vector<Bytef> out(deflateBound(&stream, kSegment) + 64);
    stream.next_in = zeros.data();
    stream.avail_in = kSegment;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FULL_FLUSH);
    const std::string segment(reinterpret_cast<const char *>(out.data()), stream.total_out);
    const uLong segmentEnd = stream.total_out;
    deflate(&stream, Z_FINISH);
    const std::string last(reinterpret_cast<const char *>(out.data()) + segmentEnd, stream.total_out - segmentEnd);
    deflateEnd(&stream);

    const uint64_t segments = (inflatedSize + kSegment - 1) / kSegment;
    const uLong segmentCrc = crc32(crc32(0, nullptr, 0), zeros.data(), kSegment);
    uLong crc = crc32(0, nullptr, 0);
    std::string bomb("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    bomb.reserve(bomb.size() + segments * segment.size() + last.size() + 8);
    for (uint64_t i = 0; i < segments; ++i) {
        bomb += segment;
        crc = crc32_combine(crc, segmentCrc, kSegment);
    }
    bomb += last;
    appendLittleEndian(bomb, static_cast<uint32_t>(crc));
    appendLittleEndian(bomb, static_cast<uint32_t>(segments * kSegment));
    return bomb;
}

const std::string &gzipBomb()
{
    static const std::string bomb = makeGzipBomb(uint64_t(1) << 30);
    return bomb;
}

} // namespace devserver
