#include "media/id3tag.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QSysInfo>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vexa {

namespace {

constexpr qint64 kHeaderSize = 10;
constexpr qint64 kFrameHeaderSize = 10;
// The most read at once while passing over bytes that must be looked at.
constexpr qint64 kPiece = 64 * 1024;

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

bool allZero(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// A frame header as taggers write it, at `at`: an id of capitals and digits,
// and a size, read the way `size` reads it, that fits in what is left of the tag.
bool isFrameHeader(const QByteArray &head, qint64 at, qint64 tagEnd, quint32 (*size)(const QByteArray &, qsizetype))
{
    return head.size() == kFrameHeaderSize && std::all_of(head.begin(), head.begin() + 4, isFrameIdChar) &&
           at + kFrameHeaderSize + qint64(size(head, 4)) <= tagEnd;
}

// The next frame header, of what the tag still holds: fewer than ten bytes
// where the tag ends sooner, so nothing after the tag is taken for a frame.
QByteArray readHeader(TagStream &in, qint64 tagEnd)
{
    return in.read(std::clamp<qint64>(tagEnd - in.at(), 0, kFrameHeaderSize));
}

// Passes on to `end` in small reads, adding to `kept` until it holds `keep`
// bytes. Says whether all it passed was zeros, given `zeros` for what came
// before; once that is settled and nothing more is kept, the rest is skipped.
bool passTo(TagStream &in, qint64 end, QByteArray &kept, qint64 keep, bool zeros)
{
    while (in.at() < end) {
        const qint64 wanted = std::max<qint64>(keep - kept.size(), 0);
        if (!zeros && wanted == 0) {
            in.skip(end - in.at());
            break;
        }
        const QByteArray piece = in.read(std::min(end - in.at(), kPiece));
        if (piece.isEmpty())
            break; // the file ends
        zeros = zeros && allZero(piece);
        kept += piece.first(std::min<qint64>(wanted, piece.size()));
    }
    return zeros;
}

struct FrameRead {
    QByteArray data; // what is kept of it
    QByteArray next; // the header of the frame after it, when read already
    bool last;       // the walk ends after it
};

// Version 4 sizes are synchsafe, but several taggers write them plainly. A
// reading is believed where it ends on the tag end, on a frame header or on
// padding. The synchsafe reading is always the shorter, so both are judged
// reading forward and nothing is held beyond the kept text: where it lands on
// a header it wins outright. Padding only ever comes last, so a zero there
// loses to a plain end on a header, and to a plain end on the tag end or on
// padding with something other than zeros in between. Where neither lands
// the tag is damaged, and the walk ends there rather than guess on from bytes
// it would have to hold to go back to.
FrameRead readEitherSize(TagStream &in, qint64 synchsafeSize, qint64 plainSize, qint64 tagEnd, bool keep)
{
    const qint64 synchsafeEnd = in.at() + synchsafeSize;
    const qint64 plainEnd = in.at() + plainSize;
    FrameRead frame{frameData(in, synchsafeSize, keep), {}, false};
    if (synchsafeEnd >= tagEnd)
        return frame;
    const QByteArray look = readHeader(in, tagEnd);
    if (isFrameHeader(look, synchsafeEnd, tagEnd, synchsafe)) {
        frame.next = look;
        return frame;
    }

    frame.last = true;
    if (plainEnd > tagEnd)
        return frame;
    const qint64 keepBytes = keep ? std::min(plainSize, kMaxId3Text) : 0;
    QByteArray data = frame.data + look.first(std::clamp<qint64>(keepBytes - frame.data.size(), 0, look.size()));
    const bool zeroAtSynchsafeEnd = !look.isEmpty() && look[0] == 0;
    const bool zerosBetween = passTo(in, plainEnd, data, keepBytes, zeroAtSynchsafeEnd && allZero(look));
    if (plainEnd == tagEnd)
        return zerosBetween ? frame : FrameRead{data, {}, false};
    QByteArray next = readHeader(in, tagEnd);
    if (isFrameHeader(next, plainEnd, tagEnd, plain))
        return {data, next, false};
    QByteArray none;
    if (!zerosBetween && allZero(next) && passTo(in, tagEnd, none, 0, true))
        return {data, {}, true};
    return frame;
}

// Where the value starting at `from` ends: at the next zero character, a zero
// byte or, in UTF-16, a zero pair on a character boundary; else at the end.
qsizetype valueEnd(QByteArrayView text, qsizetype from, bool wide)
{
    if (!wide) {
        const qsizetype zero = text.indexOf('\0', from);
        return zero < 0 ? text.size() : zero;
    }
    for (qsizetype i = from; i + 1 < text.size(); i += 2)
        if (text[i] == 0 && text[i + 1] == 0)
            return i;
    return text.size();
}

// A text frame's data: its encoding byte, then the text in that encoding.
// Version 2.4 lets one frame hold several values, each ended by a zero
// character and, in UTF-16, each with its own byte-order mark; they are joined
// with "/" as version 2.3 writes them. Empty values, such as what follows a
// closing zero, are left out.
QString frameText(const QByteArray &data)
{
    if (data.isEmpty())
        return QString();
    const char encoding = data[0];
    QByteArrayView text = QByteArrayView(data).sliced(1);
    const bool wide = encoding == 1 || encoding == 2;
    // A lone zero byte after whole characters is a short terminator.
    if (wide && text.size() % 2 == 1 && text.back() == 0)
        text.chop(1);
    // A UTF-16 value without a mark goes on in the byte order of the one before;
    // the first, in the machine's own order.
    bool little = encoding == 1 && QSysInfo::ByteOrder == QSysInfo::LittleEndian;

    QString joined;
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype end = valueEnd(text, from, wide);
        const QByteArrayView value = text.sliced(from, end - from);
        from = end + (wide ? 2 : 1);
        QString s;
        if (encoding == 0) {
            s = QString::fromLatin1(value);
        } else if (wide) {
            if (value.startsWith("\xFF\xFE") || value.startsWith("\xFE\xFF"))
                little = value[0] == '\xFF';
            // Each decoder drops the mark it starts on.
            QStringDecoder decode(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
            s = decode(value);
        } else {
            s = QString::fromUtf8(value);
        }
        if (s.isEmpty())
            continue;
        // The first value is taken as it is, not copied: it may be the whole kept text.
        if (!joined.isEmpty())
            joined += u'/';
        joined += s;
    }
    return joined;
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
    QByteArray next; // the next frame's header, when choosing a size has read it already
    while (!next.isEmpty() || in.at() < tagEnd) {
        const QByteArray head = next.isEmpty() ? readHeader(in, tagEnd) : std::exchange(next, QByteArray());
        // A header the tag cannot hold whole is no frame: padding, or the tag is cut.
        if (head.size() < kFrameHeaderSize || head[0] == 0)
            break;
        QString *text = isId(head, "TIT2") ? &title : isId(head, "TPE1") ? &artist : nullptr;
        const qint64 plainSize = plain(head, 4);
        const qint64 synchsafeSize = synchsafe(head, 4);
        // A size byte with its top bit set cannot be synchsafe.
        const bool ambiguous = version4 && (plainSize & 0x80808080) == 0 && synchsafeSize != plainSize;
        const FrameRead frame = ambiguous ? readEitherSize(in, synchsafeSize, plainSize, tagEnd, text)
                                          : FrameRead{frameData(in, plainSize, text), {}, false};
        if (text)
            *text = frameText(frame.data);
        if (frame.last)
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
