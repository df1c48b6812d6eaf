#include "media/id3tag.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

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
    const bool synchsafeFrames = byteAt(header, 3) == 4;
    const qint64 tagEnd = qint64(synchsafe(header, 6)) + kHeaderSize;

    QString title;
    QString artist;
    while (in.at() < tagEnd) {
        const QByteArray id = in.read(4);
        if (id.isEmpty() || id[0] == 0)
            break;
        const QByteArray sizeBytes = in.read(4);
        const qint64 size = synchsafeFrames ? synchsafe(sizeBytes, 0) : plain(sizeBytes, 0);
        in.read(2); // flags
        QString *text = isId(id, "TIT2") ? &title : isId(id, "TPE1") ? &artist : nullptr;
        if (!text) {
            in.skip(size);
            continue;
        }
        const QByteArray data = in.read(std::min(size, kMaxId3Text));
        in.skip(size - data.size());
        *text = frameText(data);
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
