#pragma once

// Tags written byte by byte, the way a tagger lays them out.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace id3test {

// Four bytes, seven significant bits each.
inline QByteArray synchsafe(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i, v >>= 7)
        b[i] = char(v & 0x7F);
    return b;
}

inline QByteArray bigEndian(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i, v >>= 8)
        b[i] = char(v & 0xFF);
    return b;
}

// The ten header bytes: "ID3", version, revision 0, no flags, the tag size.
inline QByteArray header(quint32 tagSize, char version = 3)
{
    return QByteArrayLiteral("ID3") + version + '\0' + '\0' + synchsafe(tagSize);
}

// One frame; version 4 writes its size synchsafe.
inline QByteArray frame(const char *id, const QByteArray &data, char version = 3)
{
    const auto size = quint32(data.size());
    return QByteArray(id, 4) + (version == 4 ? synchsafe(size) : bigEndian(size)) + QByteArray(2, '\0') + data;
}

// A text frame's data: the encoding byte, then the text's bytes.
inline QByteArray textData(char encoding, const QByteArray &bytes)
{
    return encoding + bytes;
}

inline QByteArray utf16le(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        b += char(c.unicode() & 0xFF) + QByteArray(1, char(c.unicode() >> 8));
    return b;
}

inline QByteArray utf16be(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        b += char(c.unicode() >> 8) + QByteArray(1, char(c.unicode() & 0xFF));
    return b;
}

// A zero character of the encoding: one byte, or two in UTF-16.
inline QByteArray zeroChar(char encoding)
{
    return QByteArray(encoding == 1 || encoding == 2 ? 2 : 1, '\0');
}

// Several values in one text frame, as version 2.4 writes them: separated by
// zero characters of the encoding.
inline QByteArray textValues(char encoding, const QList<QByteArray> &values)
{
    QByteArray b(1, encoding);
    for (qsizetype i = 0; i < values.size(); ++i)
        b += (i > 0 ? zeroChar(encoding) : QByteArray()) + values[i];
    return b;
}

// A whole tag around frames, followed by padding zero bytes.
inline QByteArray tag(const QByteArray &frames, int padding = 0, char version = 3)
{
    return header(quint32(frames.size() + padding), version) + frames + QByteArray(padding, '\0');
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace id3test
