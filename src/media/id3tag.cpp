#include "media/id3tag.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vexa {

namespace {

constexpr qint64 kHeaderSize = 10;

bool isId(const QByteArray &bytes, const char *id)
{
    const auto n = qsizetype(std::strlen(id));
    return bytes.size() >= n && qstrnicmp(bytes.constData(), id, n) == 0;
}

// Byte i of b, or 0 past its end: the file ran out there.
quint32 byteAt(const QByteArray &b, qsizetype i)
{
    return i < b.size() ? quint8(b[i]) : 0;
}

// Seven significant bits in each byte, most significant byte first.
quint32 synchsafe(const QByteArray &b, qsizetype from)
{
    quint32 v = 0;
    for (qsizetype i = from; i < from + 4; ++i)
        v = (v << 7) | (byteAt(b, i) & 0x7F);
    return v;
}

quint32 plain(const QByteArray &b, qsizetype from)
{
    quint32 v = 0;
    for (qsizetype i = from; i < from + 4; ++i)
        v = (v << 8) | byteAt(b, i);
    return v;
}

// Reads from where the device stands and counts what it passes. Reads are
// small; long stretches are skipped, never held.
class TagStream {
public:
    explicit TagStream(QIODevice &device) : m_device(device) {}

    qint64 at() const { return m_at; }

    QByteArray read(qint64 n)
    {
        // Never a buffer larger than what the file still holds.
        if (!m_device.isSequential())
            n = std::min(n, std::max<qint64>(m_device.size() - m_device.pos(), 0));
        QByteArray bytes = m_device.read(n);
        m_at += bytes.size();
        return bytes;
    }

    void skip(qint64 n)
    {
        if (n <= 0)
            return;
        if (m_device.isSequential()) {
            const qint64 skipped = m_device.skip(n);
            m_at += std::max<qint64>(skipped, 0);
            return;
        }
        const qint64 pos = m_device.pos();
        const qint64 step = std::min(n, std::max<qint64>(m_device.size() - pos, 0));
        if (m_device.seek(pos + step))
            m_at += step;
    }

private:
    QIODevice &m_device;
    qint64 m_at = 0;
};

// A frame's data: at most kMaxId3Text bytes of it kept when wanted, the rest
// passed over.
QByteArray frameData(TagStream &in, qint64 size, bool keep)
{
    QByteArray data = keep ? in.read(std::min(size, kMaxId3Text)) : QByteArray();
    in.skip(size - data.size());
    return data;
}

bool isFrameIdChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Where a frame may begin: an id as taggers write it, or padding.
bool startsFrame(const QByteArray &next)
{
    if (!next.isEmpty() && next[0] == 0)
        return true;
    return next.size() == 4 && std::all_of(next.begin(), next.end(), isFrameIdChar);
}

struct FrameRead {
    QByteArray data; // what is kept of it
    QByteArray next; // the id of the frame after it, when read already
    bool damaged;    // no size leads to a frame: the walk ends
};

// Version 4 sizes are synchsafe, but several taggers write them plainly. The
// plain reading is taken only where it alone lands where a frame may begin or
// on the tag end. The synchsafe reading is always the shorter, so both are
// judged reading forward: nothing is held beyond the kept text. Where neither
// leads to a frame the tag is damaged, and the walk ends there rather than
// guess on from bytes it would have to hold to go back to.
FrameRead readEitherSize(TagStream &in, qint64 synchsafeSize, qint64 plainSize, qint64 tagEnd, bool keep)
{
    const qint64 dataStart = in.at();
    FrameRead frame{frameData(in, synchsafeSize, keep), {}, false};
    if (dataStart + synchsafeSize >= tagEnd)
        return frame;
    frame.next = in.read(4);
    if (startsFrame(frame.next))
        return frame;

    frame.damaged = true;
    const qint64 plainEnd = dataStart + plainSize;
    if (plainEnd > tagEnd)
        return frame;
    QByteArray data = frame.data;
    const qint64 kept = std::min(plainSize, kMaxId3Text);
    if (keep && data.size() < kept) {
        data += frame.next;
        data += in.read(std::max<qint64>(kept - data.size(), 0));
        data.truncate(kept);
    }
    in.skip(plainEnd - in.at());
    if (plainEnd == tagEnd)
        return {data, {}, false};
    QByteArray next = in.read(4);
    if (!startsFrame(next))
        return frame;
    return {data, next, false};
}

// A text frame's data: its encoding byte, then the text in that encoding.
QString frameText(const QByteArray &data)
{
    if (data.isEmpty())
        return QString();
    QByteArrayView text(data.constData() + 1, data.size() - 1);
    QString s;
    switch (data[0]) {
    case 0:
        s = QString::fromLatin1(text);
        break;
    case 1:
    case 2: {
        // A lone zero byte after whole characters is a short terminator.
        if (text.size() % 2 == 1 && text.back() == 0)
            text.chop(1);
        QStringDecoder decode(data[0] == 1 ? QStringConverter::Utf16 : QStringConverter::Utf16BE);
        s = decode(text);
        break;
    }
    default:
        s = QString::fromUtf8(text);
        break;
    }
    while (s.endsWith(QChar(0)))
        s.chop(1);
    return s;
}

} // namespace

QString GetID3V2(QIODevice &file)
{
    TagStream in(file);
    const QByteArray header = in.read(kHeaderSize);
    if (!isId(header, "ID3"))
        return QString();
    const bool version4 = byteAt(header, 3) == 4;
    const qint64 tagEnd = qint64(synchsafe(header, 6)) + kHeaderSize;

    QString title;
    QString artist;
    QByteArray next; // the next frame's id, when choosing a size has read it already
    while (!next.isEmpty() || in.at() < tagEnd) {
        const QByteArray id = next.isEmpty() ? in.read(4) : std::exchange(next, QByteArray());
        if (id.isEmpty() || id[0] == 0)
            break;
        const QByteArray sizeBytes = in.read(4);
        in.read(2); // flags
        QString *text = isId(id, "TIT2") ? &title : isId(id, "TPE1") ? &artist : nullptr;
        const qint64 plainSize = plain(sizeBytes, 0);
        const qint64 synchsafeSize = synchsafe(sizeBytes, 0);
        // A size byte with its top bit set cannot be synchsafe.
        const bool ambiguous = version4 && (plainSize & 0x80808080) == 0 && synchsafeSize != plainSize;
        const FrameRead frame = ambiguous ? readEitherSize(in, synchsafeSize, plainSize, tagEnd, text)
                                          : FrameRead{frameData(in, plainSize, text), {}, false};
        if (text)
            *text = frameText(frame.data);
        if (frame.damaged)
            break;
        next = frame.next;
    }
    return artist + QStringLiteral(" - ") + title;
}

std::optional<QString> GetID3V2(const QString &path)
{
    // Only plain files: a pipe or a device could block the read for good.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return GetID3V2(file);
}

} // namespace vexa
