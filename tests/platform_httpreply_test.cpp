// The reader of HTTP replies: bytes in, a status and a body out, whatever
// pieces the bytes come in. No socket.

#include "platform/httpreply.h"

#include <QTest>

using vexa::HttpReplyReader;

namespace {

constexpr qint64 kMax = 64; // the body bound of the rows about bounds

// "Привет, 你好 & مرحبا, 100%": several scripts, a "&" and a "%".
const QByteArray kText = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xE4\xBD\xA0\xE5\xA5\xBD & "
                         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7, 100%";

// Builds a whole reply framed by Content-Length, so the reader can finish without a close; status
// replaces the "200 OK" of the status line.
QByteArray withLength(const QByteArray &body, const QByteArray &status = "200 OK")
{
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// Puts a head that declares chunked coding before chunks, which the row writes raw: sizes,
// extensions, the zero chunk and any trailers.
QByteArray chunked(const QByteArray &chunks)
{
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// Chunk sizes in lowercase hex: 26 becomes "1a".
QByteArray hex(qsizetype n)
{
    return QByteArray::number(n, 16);
}

// What a reader made of bytes: "done STATUS BODY", "failed" or "reading".
QByteArray outcome(HttpReplyReader &reader)
{
    // Each state becomes one line, so a row states its whole expectation as one QByteArray; Done
    // also carries the status number and the body taken from the reader.
    switch (reader.state()) {
    case HttpReplyReader::State::Done:
        return "done " + QByteArray::number(reader.status()) + ' ' + reader.takeBody();
    case HttpReplyReader::State::Failed:
        return "failed";
    case HttpReplyReader::State::Reading:
        break;
    }
    return "reading";
}

// Feeds bytes in pieces cut at the given places, then closes when asked.
QByteArray read(const QByteArray &bytes, const QList<qsizetype> &cuts, bool closed, qint64 max)
{
    // A fresh reader per call, so one way of cutting the bytes never carries state into the next.
    HttpReplyReader reader(max);
    qsizetype from = 0;
    // Appending the size as a last cut makes the final piece run to the end; with no cuts there is
    // one piece of all the bytes, and empty bytes give one empty piece.
    for (qsizetype cut : cuts + QList<qsizetype>{bytes.size()}) {
        reader.feed(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    // Rows with closed false show what the reader decides from the bytes alone, with no end of
    // input.
    if (closed)
        reader.close();
    return outcome(reader);
}

} // namespace

class PlatformHttpReplyTest : public QObject {
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
};

void PlatformHttpReplyTest::replies_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closed"); // the connection closes after the bytes
    QTest::addColumn<qint64>("max");
    QTest::addColumn<QByteArray>("expected");
    // 1 MiB, far above every body here, so only the rows that pass kMax meet a body bound.
    const qint64 big = qint64(1) << 20;
    const QByteArray page = "<html><body><h1>502 Bad Gateway</h1></body></html>";

    // Whole replies.
    QTest::newRow("by length") << withLength(kText) << false << big << "done 200 " + kText;
    // The second reply after the body stays unread, and the close that follows does not change the
    // outcome.
    QTest::newRow("by length, bytes after it not read")
        << withLength(kText) + "HTTP/1.1 200 OK\r\n\r\nmore" << true << big << "done 200 " + kText;
    QTest::newRow("empty by length") << withLength({}) << false << big << QByteArray("done 200 ");
    QTest::newRow("error page") << withLength(page, "502 Bad Gateway") << false << big << "done 502 " + page;
    // A status line with no reason phrase, and lines ended by a bare line feed, are both accepted.
    QTest::newRow("no reason, bare line feeds")
        << QByteArray("HTTP/1.1 461\nContent-Length: 5\n\n<r/>x") << false << big << QByteArray("done 461 <r/>x");
    // Two equal Content-Length fields pass, the name matched in any letter case; "lengths that
    // differ" below fails.
    QTest::newRow("same length twice") << QByteArray(
                                              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok")
                                       << false << big << QByteArray("done 200 ok");
    // The value arrives on a continuation line opened by a tab and a blank and still reads as 2.
    QTest::newRow("folded length field") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length:\r\n\t 2\r\n\r\nok") << false
                                         << big << QByteArray("done 200 ok");
    // A quoted extension and one after a blank (" ;x") are passed over, trailers holding "&" and
    // "%" are dropped, and the body is the three chunks joined.
    QTest::newRow("chunks with an extension and trailers")
        << chunked("5;name=\"v a\"\r\n<r>10\r\n" + hex(kText.size()) + " ;x\r\n" + kText +
                   "\r\n4\r\n</r>\r\n0\r\nX-Checksum: 9f&a%20\r\nX-More: 1\r\n\r\n")
        << false << big << "done 200 <r>10" + kText + "</r>";
    // "1A" is hex for 26, the size of the chunk.
    QTest::newRow("chunks, hex in capitals, no trailers") << chunked("1A\r\n" + QByteArray(26, 'z') + "\r\n0\r\n\r\n")
                                                          << false << big << "done 200 " + QByteArray(26, 'z');
    // Chunked as the last coding, in capitals, wins over Content-Length 99: the body is the
    // decoded "ok".
    QTest::newRow("chunked is the last coding") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n"
                                                              "Content-Length: 99\r\n\r\n2\r\nok\r\n0\r\n\r\n")
                                                << false << big << QByteArray("done 200 ok");
    QTest::newRow("up to the close") << "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + kText << true << big
                                     << "done 200 " + kText;
    // The explicit sizes keep the zero byte that would end a plain literal: 44 head bytes plus 4
    // give 48, "done 200 " plus 4 gives 13. The gzip bytes come out as sent.
    QTest::newRow("up to the close, coding not chunked")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n\x1f\x8b\x08\x00", 48) << true << big
        << QByteArray("done 200 \x1f\x8b\x08\x00", 13);
    // Both interim replies are passed over, the 103's own Content-Length of 7 included, and the
    // final reply decides.
    QTest::newRow("interim replies passed over")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n"
           "Content-Length: 7\r\n\r\n" +
               withLength(kText)
        << false << big << "done 200 " + kText;
    // A 204 has no body, so the declared 5 bytes are never waited for.
    QTest::newRow("no content, whatever the length")
        << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n") << false << big
        << QByteArray("done 204 ");
    QTest::newRow("length at the bound") << withLength(QByteArray(kMax, 'x')) << false << kMax
                                         << "done 200 " + QByteArray(kMax, 'x');

    // Not yet whole.
    QTest::newRow("head not ended") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") << false << big
                                    << QByteArray("reading");
    // One byte short of the length and not closed: still waiting.
    QTest::newRow("body by length not all come")
        << withLength(kText).chopped(1) << false << big << QByteArray("reading");
    QTest::newRow("up to the close, still open")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n<r/>") << false << big << QByteArray("reading");

    // Cut short.
    QTest::newRow("closed before any byte") << QByteArray() << true << big << QByteArray("failed");
    QTest::newRow("closed in the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Len") << true << big
                                        << QByteArray("failed");
    // Three bytes short and then closed fails, where the open row above waits.
    QTest::newRow("closed against the length") << withLength(kText).chopped(3) << true << big << QByteArray("failed");
    QTest::newRow("closed inside a chunk") << chunked("20\r\n" + kText.left(10)) << true << big << QByteArray("failed");
    // The close comes before the zero chunk, so the body cannot be known whole.
    QTest::newRow("closed before the last chunk") << chunked("2\r\nok\r\n") << true << big << QByteArray("failed");
    QTest::newRow("closed in the trailers")
        << chunked("2\r\nok\r\n0\r\nX-Sum: 1\r\n") << true << big << QByteArray("failed");

    // Not HTTP, or malformed.
    QTest::newRow("another protocol") << QByteArray("220 service ready\r\n\r\n") << false << big
                                      << QByteArray("failed");
    QTest::newRow("another version") << QByteArray("HTTP/2 200\r\n\r\n") << false << big << QByteArray("failed");
    // The status needs three digits.
    QTest::newRow("status of two digits")
        << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << false << big << QByteArray("failed");
    QTest::newRow("lengths that differ") << QByteArray(
                                                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok!")
                                         << false << big << QByteArray("failed");
    QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n") << false << big
                                     << QByteArray("failed");
    QTest::newRow("length with a sign") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nok") << false << big
                                        << QByteArray("failed");
    QTest::newRow("line without a colon")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length 2\r\n\r\nok") << false << big << QByteArray("failed");
    // A blank before the colon fails; blanks after it are passed over.
    QTest::newRow("blank inside a name") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\nok") << false
                                         << big << QByteArray("failed");
    // A continuation line straight after the status line has no field to continue.
    QTest::newRow("fold with nothing before it")
        << QByteArray("HTTP/1.1 200 OK\r\n folded\r\n\r\n") << false << big << QByteArray("failed");
    QTest::newRow("chunk size not hex") << chunked("zz\r\n") << false << big << QByteArray("failed");
    // An extension with no size before it fails rather than reading as size 0.
    QTest::newRow("chunk size with no digit") << chunked(";ext\r\n") << false << big << QByteArray("failed");
    // Seventeen hex digits are more than a 64-bit count holds, so the size fails instead of
    // wrapping.
    QTest::newRow("chunk size past any body")
        << chunked("fffffffffffffffff\r\n") << false << big << QByteArray("failed");
    // After the 2 declared bytes the reader finds "ay" where the line end belongs.
    QTest::newRow("chunk longer than its size")
        << chunked("2\r\nokay\r\n0\r\n\r\n") << false << big << QByteArray("failed");
    // A 101 is not passed over as an interim reply; no upgrade was asked for, so it fails.
    QTest::newRow("switching protocols, never asked")
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n") << false << big
        << QByteArray("failed");

    // Bounds: the head, the body, a chunk-size line.
    QTest::newRow("header past the head bound")
        << "HTTP/1.1 200 OK\r\nX-Pad: " + QByteArray(HttpReplyReader::kMaxHeadBytes, 'a') + "\r\n\r\n"
        << false << big << QByteArray("failed");
    // With no line end and no close, the reader fails once the bound is passed instead of waiting
    // for more.
    QTest::newRow("line without end") << "HTTP/1.1 200 OK\r\n" + QByteArray(HttpReplyReader::kMaxHeadBytes, 'a')
                                      << false << big << QByteArray("failed");
    // "HTTP/1.1 100 Continue\r\n\r\n" is 25 bytes, so kMaxHeadBytes / 25 + 1 copies pass the
    // bound: interim replies count together, not each alone.
    QTest::newRow("interim replies without end")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(HttpReplyReader::kMaxHeadBytes / 25 + 1) << false << big
        << QByteArray("failed");
    // Each trailer line is 10 bytes, so kMaxHeadBytes / 10 + 1 of them pass the bound that
    // trailers share with the head.
    QTest::newRow("trailers past the head bound")
        << chunked("0\r\n" + QByteArray("X-Sum: 1\r\n").repeated(HttpReplyReader::kMaxHeadBytes / 10 + 1)) << false
        << big << QByteArray("failed");
    // A declared 65 is one past kMax and fails from the head alone, before any body byte.
    QTest::newRow("length past the bound")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n") << false << kMax << QByteArray("failed");
    // "40" is hex for 64, exactly kMax; the next chunk of size 1 would make 65 and fails before
    // its data comes.
    QTest::newRow("chunks past the bound")
        << chunked("40\r\n" + QByteArray(kMax, 'x') + "\r\n1\r\n") << false << kMax << QByteArray("failed");
    // Fails on the 65th byte while still open, not at a close.
    QTest::newRow("up to the close, past the bound")
        << "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(kMax + 1, 'x') << false << kMax << QByteArray("failed");
    // The body bound is large, yet a 2000-byte extension makes the size line fail: that line has a
    // bound of its own.
    QTest::newRow("chunk-size line without end")
        << chunked("5;" + QByteArray(2000, 'e') + "\r\nhello\r\n0\r\n\r\n") << false << big << QByteArray("failed");
}

// Whatever pieces the bytes come in: all at once, a byte at a time, and (for
// short replies) cut in two at every place.
void PlatformHttpReplyTest::replies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closed);
    QFETCH(qint64, max);
    QFETCH(QByteArray, expected);

    QCOMPARE(read(bytes, {}, closed, max), expected);
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        everyByte.append(i);
    // One byte per piece, so every field, line end and chunk size arrives split.
    QCOMPARE(read(bytes, everyByte, closed, max), expected);
    // Each cut reads all the bytes again, so the cut-in-two pass costs n reads of n bytes; it is
    // skipped for the long rows past the head bound.
    if (bytes.size() > 1024)
        return;
    for (qsizetype i = 1; i < bytes.size(); ++i)
        QVERIFY2(read(bytes, {i}, closed, max) == expected, qPrintable(QStringLiteral("cut at %1").arg(i)));
}

QTEST_GUILESS_MAIN(PlatformHttpReplyTest)
#include "platform_httpreply_test.moc"
