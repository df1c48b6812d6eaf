#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

namespace vexa {

// Reads one HTTP/1.x reply from the bytes of a connection as they come, in
// pieces of any size: the status line, the headers, then the body by
// Content-Length, in chunks (extensions and trailers passed over) or up to the
// close. Interim 1xx replies are passed over. Whatever the bytes, it holds at
// most the head limit plus the body limit.
class HttpReplyReader {
public:
    enum class State { Reading, Done, Failed };

    // The most the status lines, headers and trailers of a reply may take
    // together, interim replies included: many times a real head.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    explicit HttpReplyReader(qint64 maxBodyBytes) : m_maxBody(maxBodyBytes) {}

    // Takes the next bytes from the connection. Bytes past the end of the
    // reply are not read: the connection carries one reply.
    State feed(QByteArrayView bytes);
    // The connection has closed: a body read up to the close is whole, and
    // anything else still being read is cut short.
    State close();

    State state() const { return m_state; }
    // Done: the final reply's status.
    int status() const { return m_status; }
    // Done: the body, handed over once.
    QByteArray takeBody();

private:
    enum class Part { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers };
    enum class Framing { None, Length, Chunked, UntilClose };

    bool readLine(QByteArrayView &bytes, bool inHead);
    bool statusLine();
    bool header();
    bool field(QByteArrayView field);
    bool endOfHead();
    bool chunkSize();
    bool append(QByteArrayView &bytes, qint64 count);
    State fail() { return m_state = State::Failed; }
    State done() { return m_state = State::Done; }

    const qint64 m_maxBody;
    State m_state = State::Reading;
    Part m_part = Part::StatusLine;
    QByteArray m_line;  // the line being read, its end not yet come
    QByteArray m_field; // the header field being read: folded lines may follow it
    qsizetype m_headBytes = 0;
    int m_status = 0;
    qint64 m_length = -1; // Content-Length, when given
    bool m_transferCoded = false;
    bool m_chunked = false; // the last transfer coding is chunked
    Framing m_framing = Framing::None;
    qint64 m_left = 0; // bytes still to come of the body or of the current chunk
    QByteArrayList m_body;
    qint64 m_bodySize = 0;
};

} // namespace vexa
