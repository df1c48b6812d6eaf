#include "media/id3tag.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The same bytes through a device that cannot seek, so the skipping by reading
// is walked as well as the skipping by seeking.
class SequentialBytes : public QIODevice {
public:
    explicit SequentialBytes(const QByteArray &bytes) : m_bytes(bytes) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, qint64(m_bytes.size()) - m_at);
        if (n > 0)
            std::memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray &m_bytes;
    qint64 m_at = 0;
};

} // namespace

// The memory limit of a run counts what ASan holds back from reuse; a small
// quarantine lets the limit stand for what the reader itself holds.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=1:thread_local_quarantine_size_kb=64:allocator_release_to_os_interval_ms=100";
}

// Files come from anywhere. Beyond not crashing: the result has its one shape,
// keeps within the bound on held text, holds no zero character, and does not
// depend on how the device passes over what it skips.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        std::abort();
    const QString song = vexa::GetID3V2(buffer);

    if (!song.isEmpty() && !song.contains(QLatin1String(" - ")))
        std::abort();
    if (song.size() > 2 * vexa::kMaxId3Text + 3)
        std::abort();
    // Values are joined, never left with the zero that separated them.
    if (song.contains(QChar(0)))
        std::abort();
    if (song.isEmpty() != (size < 3 || qstrnicmp(bytes.constData(), "ID3", 3) != 0))
        std::abort();

    SequentialBytes stream(bytes);
    if (vexa::GetID3V2(stream) != song)
        std::abort();
    return 0;
}
