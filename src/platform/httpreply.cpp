#include "platform/httpreply.h"

#include "platform/text.h"

#include <algorithm>
#include <utility>

namespace vexa {

namespace {

// A chunk-size line holds a size and, rarely, a short extension.
constexpr qsizetype kMaxChunkLine = 1024;
// The body is kept in pieces of about this size: one growing array would be
// copied, and held twice, each time it outgrew its place.
constexpr qsizetype kPieceBytes = qsizetype(1) << 20;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

HttpReplyReader::State HttpReplyReader::feed(QByteArrayView bytes)
{
    while (m_state == State::Reading && !bytes.isEmpty()) {
        switch (m_part) {
        case Part::StatusLine:
            if (readLine(bytes, true) && !statusLine())
                fail();
            break;
        case Part::Headers:
            if (readLine(bytes, true) && !header())
                fail();
            break;
        case Part::Body:
        case Part::ChunkData:
            if (!append(bytes,
                        m_framing == Framing::UntilClose ? bytes.size() : std::min<qint64>(m_left, bytes.size())))
                fail();
            else if (m_left == 0 && m_framing == Framing::Length)
                done();
            else if (m_left == 0 && m_framing == Framing::Chunked)
                m_part = Part::ChunkEnd;
            break;
        case Part::ChunkEnd:
            // The line break that closes a chunk's data, and nothing before it.
            if (readLine(bytes, false)) {
                if (std::exchange(m_line, {}).isEmpty())
                    m_part = Part::ChunkSize;
                else
                    fail();
            }
            break;
        case Part::ChunkSize:
            if (readLine(bytes, false) && !chunkSize())
                fail();
            break;
        case Part::Trailers:
            // Trailer fields say nothing the client reads.
            if (readLine(bytes, true) && std::exchange(m_line, {}).isEmpty())
                done();
            break;
        }
    }
    return m_state;
}

HttpReplyReader::State HttpReplyReader::close()
{
    if (m_state != State::Reading)
        return m_state;
    // How an HTTP/1.0 reply with no length ends; anything else is cut short.
    if (m_part == Part::Body && m_framing == Framing::UntilClose)
        return done();
    return fail();
}

QByteArray HttpReplyReader::takeBody()
{
    QByteArray body = m_body.size() == 1 ? m_body.takeFirst() : m_body.join();
    m_body.clear();
    m_bodySize = 0;
    return body;
}

// Moves bytes up to the end of a line into m_line; true once the line is whole,
// its CRLF (or bare LF) dropped. A line past its bound fails the reply.
bool HttpReplyReader::readLine(QByteArrayView &bytes, bool inHead)
{
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype take = end < 0 ? bytes.size() : end + 1;
    if (inHead ? m_headBytes + take > kMaxHeadBytes : m_line.size() + take > kMaxChunkLine) {
        fail();
        return false;
    }
    if (inHead)
        m_headBytes += take;
    m_line.append(bytes.first(take));
    bytes = bytes.sliced(take);
    if (end < 0)
        return false;
    m_line.chop(m_line.endsWith("\r\n") ? 2 : 1);
    return true;
}

// "HTTP/1.1 200 OK"; the reason may be missing.
bool HttpReplyReader::statusLine()
{
    const QByteArray line = std::exchange(m_line, {});
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ' ||
        !std::all_of(line.begin() + 9, line.begin() + 12, isDigit) || (line.size() > 12 && line[12] != ' '))
        return false;
    m_status = line.mid(9, 3).toInt();
    if (m_status < 100)
        return false;
    m_length = -1;
    m_transferCoded = false;
    m_chunked = false;
    m_part = Part::Headers;
    return true;
}

bool HttpReplyReader::header()
{
    const QByteArray line = std::exchange(m_line, {});
    // A folded line goes on with the field before it, as if after a blank.
    if (!line.isEmpty() && isBlank(line[0])) {
        if (m_field.isEmpty())
            return false;
        m_field += ' ' + line.trimmed();
        return true;
    }
    if (!m_field.isEmpty() && !field(std::exchange(m_field, {})))
        return false;
    if (line.isEmpty())
        return endOfHead();
    m_field = line;
    return true;
}

// Only the fields that frame the body matter here.
bool HttpReplyReader::field(QByteArrayView field)
{
    const qsizetype colon = field.indexOf(':');
    if (colon <= 0)
        return false;
    const QByteArrayView name = field.first(colon);
    if (name.contains(' ') || name.contains('\t'))
        return false;
    const QByteArrayView value = field.sliced(colon + 1).trimmed();
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
        // Digits only; more than fit any body allowed here fail below anyway.
        if (value.isEmpty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), isDigit))
            return false;
        const qint64 length = value.toLongLong();
        if (m_length >= 0 && m_length != length)
            return false;
        m_length = length;
    } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
        // The body is chunked when chunked is the last coding; any other last
        // coding leaves the body to run to the close.
        m_transferCoded = true;
        const QByteArrayView last = value.sliced(value.lastIndexOf(',') + 1).trimmed();
        m_chunked = last.compare("chunked", Qt::CaseInsensitive) == 0;
    }
    return true;
}

bool HttpReplyReader::endOfHead()
{
    if (m_status < 200) {
        // 101 would switch protocols, which the client never asks for.
        if (m_status == 101)
            return false;
        m_part = Part::StatusLine;
        return true;
    }
    if (m_status == 204 || m_status == 304) {
        done();
        return true;
    }
    if (m_transferCoded) {
        // A length beside a transfer coding is ignored.
        m_framing = m_chunked ? Framing::Chunked : Framing::UntilClose;
        m_part = m_chunked ? Part::ChunkSize : Part::Body;
    } else if (m_length >= 0) {
        if (m_length > m_maxBody)
            return false;
        m_framing = Framing::Length;
        m_left = m_length;
        m_part = Part::Body;
        if (m_left == 0)
            done();
    } else {
        m_framing = Framing::UntilClose;
        m_part = Part::Body;
    }
    return true;
}

// "1f4" or "1f4;name=value", blanks allowed before the extension.
bool HttpReplyReader::chunkSize()
{
    const QByteArray line = std::exchange(m_line, {});
    qint64 size = 0;
    qsizetype i = 0;
    for (int digit; i < line.size() && (digit = hexDigitValue(line[i])) >= 0; ++i) {
        if (i == 15)
            return false;
        size = size * 16 + digit;
    }
    const QByteArrayView rest = QByteArrayView(line).sliced(i).trimmed();
    if (i == 0 || (!rest.isEmpty() && rest[0] != ';') || size > m_maxBody - m_bodySize)
        return false;
    m_left = size;
    m_part = size == 0 ? Part::Trailers : Part::ChunkData;
    return true;
}

bool HttpReplyReader::append(QByteArrayView &bytes, qint64 count)
{
    if (m_bodySize + count > m_maxBody)
        return false;
    if (m_body.isEmpty() || m_body.constLast().size() >= kPieceBytes)
        m_body.append(QByteArray());
    m_body.last().append(bytes.first(count));
    m_bodySize += count;
    m_left -= count;
    bytes = bytes.sliced(count);
    return true;
}

} // namespace vexa
