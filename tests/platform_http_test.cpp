#include "clientharness.h"

#include "app/app.h"
#include "devservice.h"
#include "platform/httpsocket.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

using vexa::HttpSocket;
using namespace std::chrono_literals;

namespace {

struct Request {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArrayList values(const QByteArray &name) const
    {
        QByteArrayList found;
        for (const auto &[n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                found.append(v);
        return found;
    }
};

// A whole reply as a server writes it; the connection closes after it so no
// exchange of one test can reuse a connection of another.
QByteArray reply(int status, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) +
           " Whatever\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// A loopback HTTP server that hands every request to the test, which writes
// the raw bytes of the answer (or nothing, or half of one).
class RawServer : public QObject {
    Q_OBJECT
public:
    using Responder = std::function<void(QTcpSocket *, const Request &)>;

    RawServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, &RawServer::accept);
        respond = [](QTcpSocket *s, const Request &) { answer(s, reply(200, "ok")); };
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

    static void answer(QTcpSocket *socket, const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->disconnectFromHost();
    }

    Responder respond;
    QList<Request> requests;

signals:
    void requestReceived();

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    }

    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request r;
        const QByteArrayList lines = buffer.left(end).split('\n');
        const QByteArrayList first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            r.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        if (buffer.size() < end + 4 + length)
            return;
        r.body = buffer.mid(end + 4, length);
        buffer.clear();
        requests.append(r);
        respond(socket, r);
        emit requestReceived();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A loopback port that refuses connections for the whole run.
QUrl refusedUrl()
{
    static const RefusingPort port;
    return QUrl(port.url(QStringLiteral("/x")));
}

// "<presence>" + 40 buddy elements + "</presence>", gzip-compressed.
const unsigned char kGzipped[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xb3, 0x29, 0x28,
                                  0x4a, 0x2d, 0x4e, 0xcd, 0x4b, 0x4e, 0xb5, 0xb3, 0x49, 0x2a, 0x4d, 0x49, 0xa9,
                                  0x54, 0xc8, 0x4b, 0xcc, 0x4d, 0xb5, 0x55, 0x4a, 0xca, 0x4f, 0x52, 0x52, 0x28,
                                  0x2e, 0x49, 0x2c, 0x01, 0xb2, 0xf3, 0xf3, 0x72, 0x32, 0xf3, 0x52, 0x95, 0xf4,
                                  0x47, 0x55, 0x8c, 0xaa, 0x18, 0x55, 0x31, 0xaa, 0x62, 0x54, 0x05, 0x71, 0x2a,
                                  0xf4, 0xe1, 0x45, 0x2b, 0x00, 0x38, 0x7a, 0x41, 0xee, 0x65, 0x05, 0x00, 0x00};

QByteArray gunzipped()
{
    return "<presence>" + QByteArray(R"(<buddy name="bob" state="online"/>)").repeated(40) + "</presence>";
}

// "<ok/>", gzip-compressed: longer than the text it holds.
const unsigned char kGzippedSmall[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xb3, 0xc9, 0xcf,
                                       0xd6, 0xb7, 0x03, 0x00, 0xc8, 0x44, 0x49, 0x56, 0x05, 0x00, 0x00, 0x00};

template <size_t N> QByteArray bytes(const unsigned char (&data)[N])
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(N));
}

int liveReplies(const QNetworkAccessManager *network)
{
    return int(network->findChildren<QNetworkReply *>().size());
}

// A chunked body that never ends: another chunk whenever the last has gone out,
// until the client closes.
void streamWithoutEnd(QTcpSocket *socket)
{
    static const QByteArray chunk = "100000\r\n" + QByteArray(0x100000, 'x') + "\r\n";
    socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < chunk.size())
            socket->write(chunk);
    });
}

// `size` zero bytes as a zlib stream, the form Qt decodes for "deflate".
QByteArray deflatedZeros(qint64 size)
{
    return qCompress(QByteArray(size, '\0'), 9).mid(4);
}

int fireAndForgetSockets()
{
    return int(HttpSocket::looseNetwork()->findChildren<HttpSocket *>(Qt::FindDirectChildrenOnly).size());
}

} // namespace

class PlatformHttpTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void methods_data();
    void methods();
    void bodyWhateverTheStatus_data();
    void bodyWhateverTheStatus();
    void requestHeaders();
    void gzipReplyArrivesDecoded_data();
    void gzipReplyArrivesDecoded();

    void failures_data();
    void failures();
    void onlyWebAddressesFetched_data();
    void onlyWebAddressesFetched();
    void replyBounded_data();
    void replyBounded();
    void timeoutNeverDeliversLateAnswer();

    void newRequestAbandonsOpenExchange_data();
    void newRequestAbandonsOpenExchange();
    void destroyedSocketAbandonsQuietly();
    void handlerMaySendNextRequest();

    void fireAndForget_data();
    void fireAndForget();
    void looseRequestsBounded();
    void wholeExchangeHasDeadline_data();
    void wholeExchangeHasDeadline();
    void socketsOfAKindShareConnections_data();
    void socketsOfAKindShareConnections();

private:
    HttpSocket *m_socket = nullptr; // the socket of each test, checked before it goes
};

void PlatformHttpTest::init()
{
    m_socket = new HttpSocket(nullptr);
}

void PlatformHttpTest::cleanup()
{
    // Every path (answered, failed, abandoned, timed out) must let its reply
    // go while the socket lives on.
    QTRY_COMPARE(liveReplies(m_socket->network()), 0);
    delete m_socket;
    QTRY_COMPARE(liveReplies(HttpSocket::looseNetwork()), 0);
    QTRY_COMPARE(fireAndForgetSockets(), 0);
}

void PlatformHttpTest::methods_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("get") << false << QByteArray("GET");
    QTest::newRow("post") << true << QByteArray("POST");
}

void PlatformHttpTest::methods()
{
    QFETCH(bool, post);
    QFETCH(QByteArray, method);
    RawServer server;
    server.respond = [](QTcpSocket *s, const Request &) { RawServer::answer(s, reply(200, "<ok/>")); };
    HttpSocket &socket = *m_socket;
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);

    const QUrl url = server.url(QStringLiteral("/im/send?a=1&t=b%2Bc"));
    post ? socket.post(url) : socket.get(url);
    // Asynchronous: nothing has been answered when the call returns.
    QVERIFY(socket.busy());
    QCOMPARE(pages.size(), 0);

    QVERIFY(pages.wait());
    QVERIFY(!socket.busy());
    QCOMPARE(errors.size(), 0);
    QCOMPARE(pages.at(0).at(0).toByteArray(), QByteArray("<ok/>"));
    QCOMPARE(pages.at(0).at(1).toInt(), 200);
    QCOMPARE(server.requests.size(), 1);
    const Request &r = server.requests.at(0);
    QCOMPARE(r.method, method);
    QCOMPARE(r.target, QByteArray("/im/send?a=1&t=b%2Bc"));
    QCOMPARE(r.body, QByteArray());
    if (post)
        QCOMPARE(r.values("Content-Length"), QByteArrayList{"0"});
}

void PlatformHttpTest::bodyWhateverTheStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("200") << 200 << QByteArray("<response><statusCode>200</statusCode></response>");
    QTest::newRow("200 empty") << 200 << QByteArray();
    QTest::newRow("401") << 401 << QByteArray("<html>sign in first</html>");
    QTest::newRow("404 html") << 404 << QByteArray("<html><body><h1>Not Found</h1></body></html>");
    QTest::newRow("500 html") << 500 << QByteArray("<html><body>Internal Server Error</body></html>");
    QTest::newRow("503") << 503 << QByteArray("busy");
}

void PlatformHttpTest::bodyWhateverTheStatus()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    RawServer server;
    server.respond = [&](QTcpSocket *s, const Request &) { RawServer::answer(s, reply(status, body)); };
    HttpSocket &socket = *m_socket;
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);

    socket.get(server.url(QStringLiteral("/page")));
    QVERIFY(pages.wait());
    QCOMPARE(pages.size(), 1);
    QCOMPARE(errors.size(), 0);
    QCOMPARE(pages.at(0).at(0).toByteArray(), body);
    QCOMPARE(pages.at(0).at(1).toInt(), status);
}

void PlatformHttpTest::requestHeaders()
{
    RawServer server;
    HttpSocket &socket = *m_socket;
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);

    socket.setRequestHeader("X-Kept", "1");
    socket.setRequestHeader("X-Replaced", "old");
    socket.setRequestHeader("X-Removed", "gone soon");
    socket.setRequestHeader("x-replaced", "new"); // names match whatever their case
    socket.setRequestHeader("X-Removed", "");
    socket.get(server.url(QStringLiteral("/1")));
    QVERIFY(pages.wait());

    const Request &r = server.requests.at(0);
    QCOMPARE(r.values("X-Kept"), QByteArrayList{"1"});
    QCOMPARE(r.values("X-Replaced"), QByteArrayList{"new"});
    QCOMPARE(r.values("X-Removed"), QByteArrayList{});

    // Headers stay for the following requests.
    socket.post(server.url(QStringLiteral("/2")));
    QVERIFY(pages.wait());
    QCOMPARE(server.requests.at(1).values("X-Kept"), QByteArrayList{"1"});
    QCOMPARE(server.requests.at(1).values("X-Replaced"), QByteArrayList{"new"});
}

void PlatformHttpTest::gzipReplyArrivesDecoded_data()
{
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("presence reply") << bytes(kGzipped) << gunzipped();
    QTest::newRow("shorter than its compressed form") << bytes(kGzippedSmall) << QByteArray("<ok/>");
}

void PlatformHttpTest::gzipReplyArrivesDecoded()
{
    QFETCH(QByteArray, compressed);
    QFETCH(QByteArray, text);
    RawServer server;
    server.respond = [&](QTcpSocket *s, const Request &) {
        RawServer::answer(s, reply(200, compressed, "Content-Encoding: gzip\r\n"));
    };
    HttpSocket &socket = *m_socket;
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);

    socket.get(server.url(QStringLiteral("/presence")));
    QVERIFY(pages.wait());
    QVERIFY(server.requests.at(0).values("Accept-Encoding").value(0).contains("gzip"));
    QCOMPARE(pages.at(0).at(0).toByteArray(), text);
    QCOMPARE(errors.size(), 0);
}

void PlatformHttpTest::failures_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("refused") << "refused";
    QTest::newRow("closed after a partial body") << "partial";
    QTest::newRow("404 closed after a partial body") << "partial404";
    QTest::newRow("closed before any answer") << "closed";
    QTest::newRow("not HTTP") << "garbage";
    QTest::newRow("no answer") << "silent";
    QTest::newRow("stalls after some bytes") << "stall";
}

void PlatformHttpTest::failures()
{
    QFETCH(QString, how);
    RawServer server;
    server.respond = [&](QTcpSocket *s, const Request &) {
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
        if (how == QLatin1String("partial"))
            RawServer::answer(s, head + "123456789");
        else if (how == QLatin1String("partial404"))
            RawServer::answer(s, "HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\n\r\n<html>");
        else if (how == QLatin1String("garbage"))
            RawServer::answer(s, "220 service ready\r\n\r\n");
        else if (how == QLatin1String("closed"))
            s->abort();
        else if (how == QLatin1String("stall"))
            s->write(head + "1234");
        // "silent": the request is read and never answered.
    };
    HttpSocket &socket = *m_socket;
    socket.setTransferTimeout(300ms);
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);

    socket.get(how == QLatin1String("refused") ? refusedUrl() : server.url(QStringLiteral("/x")));
    QVERIFY(errors.wait(5000));
    QVERIFY(!socket.busy());
    QTest::qWait(100);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(pages.size(), 0);
}

void PlatformHttpTest::onlyWebAddressesFetched_data()
{
    // %1 stands for the loopback server's port.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fetched");
    QTest::newRow("file") << "file:///etc/hostname?x" << false;
    QTest::newRow("file in capitals") << "FILE:///etc/hostname?x&f=xml" << false;
    QTest::newRow("resource") << "qrc:/vexasmpng2.png" << false;
    QTest::newRow("data") << "data:text/xml,<response/>" << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1:%1/x" << false;
    QTest::newRow("no scheme") << "/aim/fetchEvents?seqNum=1" << false;
    QTest::newRow("redirected to a file") << "http://127.0.0.1:%1/moved" << false;
    QTest::newRow("http in capitals") << "HTTP://127.0.0.1:%1/x" << true;
}

void PlatformHttpTest::onlyWebAddressesFetched()
{
    QFETCH(QString, address);
    QFETCH(bool, fetched);
    RawServer server;
    server.respond = [](QTcpSocket *s, const Request &r) {
        if (r.target == "/moved")
            RawServer::answer(s, reply(302, {}, "Location: file:///etc/hostname\r\n"));
        else
            RawServer::answer(s, reply(200, "<ok/>"));
    };
    const QUrl url(QString(address).replace(QLatin1String("%1"), QString::number(server.url({}).port())));
    HttpSocket &socket = *m_socket;
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);

    socket.get(url);
    // Reported after the call returns, like any other outcome.
    QCOMPARE(errors.size() + pages.size(), 0);
    QTRY_COMPARE(errors.size() + pages.size(), 1);
    QTest::qWait(100);
    QCOMPARE(pages.size(), fetched ? 1 : 0);
    QCOMPARE(errors.size(), fetched ? 0 : 1);
    QVERIFY(!socket.busy());
    if (fetched)
        QCOMPARE(pages.at(0).at(0).toByteArray(), QByteArray("<ok/>"));

    // A socket nobody reads goes the same way.
    HttpSocket::fireAndForget(HttpSocket::Method::Post, url);
}

void PlatformHttpTest::replyBounded_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<qint64>("delivered"); // the body's length, or -1 for a failed exchange
    const qint64 max = HttpSocket::kMaxReplyBytes;
    QTest::newRow("at the bound") << "plain" << max;
    QTest::newRow("a byte past the bound") << "plain" << max + 1;
    QTest::newRow("error page past the bound") << "404" << qint64(-1);
    QTest::newRow("without end") << "endless" << qint64(-1);
    QTest::newRow("inflates past the bound") << "deflate" << qint64(-1);
    // Compressed a thousandfold, as a reply of repeated events may be.
    QTest::newRow("inflates to under the bound") << "deflate" << max / 2;
}

void PlatformHttpTest::replyBounded()
{
    QFETCH(QString, how);
    QFETCH(qint64, delivered);
    const qint64 size = delivered > 0 ? delivered : HttpSocket::kMaxReplyBytes + 1;
    RawServer server;
    server.respond = [&](QTcpSocket *s, const Request &) {
        if (how == QLatin1String("endless"))
            streamWithoutEnd(s);
        else if (how == QLatin1String("deflate"))
            RawServer::answer(s, reply(200, deflatedZeros(size), "Content-Encoding: deflate\r\n"));
        else
            RawServer::answer(s, reply(how == QLatin1String("404") ? 404 : 200, QByteArray(size, 'x')));
    };
    HttpSocket &socket = *m_socket;
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);

    socket.get(server.url(QStringLiteral("/big")));
    QTRY_COMPARE_WITH_TIMEOUT(errors.size() + pages.size(), 1, 30000);
    if (size > HttpSocket::kMaxReplyBytes) {
        QCOMPARE(errors.size(), 1);
    } else {
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.at(0).at(0).toByteArray().size(), size);
    }
    QVERIFY(!socket.busy());
}

void PlatformHttpTest::timeoutNeverDeliversLateAnswer()
{
    RawServer server;
    server.respond = [](QTcpSocket *s, const Request &) {
        QTimer::singleShot(600, s, [s] { RawServer::answer(s, reply(200, "too late")); });
    };
    HttpSocket &socket = *m_socket;
    socket.setTransferTimeout(200ms);
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);

    socket.get(server.url(QStringLiteral("/slow")));
    QVERIFY(errors.wait(3000));
    QTest::qWait(800);
    QCOMPARE(pages.size(), 0);
    QCOMPARE(errors.size(), 1);
}

void PlatformHttpTest::newRequestAbandonsOpenExchange_data()
{
    QTest::addColumn<QString>("first");
    QTest::newRow("unanswered") << "unanswered";
    QTest::newRow("about to be refused") << "refused";
    QTest::newRow("not a web address") << "file";
    QTest::newRow("about to time out") << "timeout";
    QTest::newRow("answered while the next is open") << "late";
}

void PlatformHttpTest::newRequestAbandonsOpenExchange()
{
    QFETCH(QString, first);
    RawServer server;
    QTcpSocket *firstConnection = nullptr;
    server.respond = [&](QTcpSocket *s, const Request &r) {
        if (r.target == "/first")
            firstConnection = s; // held: answered below or never
        else
            RawServer::answer(s, reply(200, "second"));
    };
    HttpSocket &socket = *m_socket;
    socket.setTransferTimeout(first == QLatin1String("timeout") ? 300ms : 5000ms);
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);
    QSignalSpy received(&server, &RawServer::requestReceived);

    if (first == QLatin1String("refused")) {
        socket.get(refusedUrl());
    } else if (first == QLatin1String("file")) {
        socket.get(QUrl(QStringLiteral("file:///etc/hostname?x")));
    } else {
        socket.get(server.url(QStringLiteral("/first")));
        QVERIFY(received.wait());
    }
    socket.setTransferTimeout(5000ms);
    socket.post(server.url(QStringLiteral("/second")));
    if (first == QLatin1String("late") && firstConnection)
        RawServer::answer(firstConnection, reply(200, "first"));

    QVERIFY(pages.wait());
    QTest::qWait(300);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages.at(0).at(0).toByteArray(), QByteArray("second"));
    QCOMPARE(errors.size(), 0);
}

void PlatformHttpTest::destroyedSocketAbandonsQuietly()
{
    RawServer server;
    server.respond = [](QTcpSocket *, const Request &) {};
    auto *socket = new HttpSocket(nullptr);
    QSignalSpy received(&server, &RawServer::requestReceived);
    socket->get(server.url(QStringLiteral("/held")));
    QVERIFY(received.wait());
    const QList<QNetworkReply *> open = socket->network()->findChildren<QNetworkReply *>();
    QCOMPARE(open.size(), 1);
    const QPointer<QNetworkReply> reply = open.first();
    delete socket;
    QTRY_VERIFY(reply.isNull());
}

void PlatformHttpTest::handlerMaySendNextRequest()
{
    RawServer server;
    HttpSocket &socket = *m_socket;
    socket.setTransferTimeout(5000ms);
    const QUrl refused = refusedUrl();
    QStringList seen;
    connect(&socket, &HttpSocket::error, this, [&] {
        seen << QStringLiteral("error");
        socket.get(server.url(QStringLiteral("/after-error")));
    });
    connect(&socket, &HttpSocket::pageReceived, this, [&](const QByteArray &, int) {
        seen << QStringLiteral("page");
        if (seen.size() < 3)
            socket.get(server.url(QStringLiteral("/after-page")));
    });

    socket.get(refused);
    QTRY_COMPARE(seen, (QStringList{"error", "page", "page"}));
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.requests.at(1).target, QByteArray("/after-page"));
}

void PlatformHttpTest::fireAndForget_data()
{
    QTest::addColumn<bool>("post");
    QTest::addColumn<QString>("answer");
    QTest::newRow("get answered") << false << "200";
    QTest::newRow("post answered") << true << "200";
    QTest::newRow("get cut short") << false << "cut";
    QTest::newRow("get refused") << false << "refused";
}

void PlatformHttpTest::fireAndForget()
{
    QFETCH(bool, post);
    QFETCH(QString, answer);
    RawServer server;
    server.respond = [&](QTcpSocket *s, const Request &) {
        if (answer == QLatin1String("cut"))
            RawServer::answer(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab");
        else
            RawServer::answer(s, reply(200, "ok"));
    };
    QSignalSpy received(&server, &RawServer::requestReceived);
    const QUrl url = answer == QLatin1String("refused") ? refusedUrl() : server.url(QStringLiteral("/typing?t=bob"));

    HttpSocket::fireAndForget(post ? HttpSocket::Method::Post : HttpSocket::Method::Get, url);
    QCOMPARE(fireAndForgetSockets(), 1);
    if (answer != QLatin1String("refused")) {
        QVERIFY(received.wait());
        QCOMPARE(server.requests.at(0).method, post ? QByteArray("POST") : QByteArray("GET"));
        QCOMPARE(server.requests.at(0).target, QByteArray("/typing?t=bob"));
    }
    // Nobody keeps the socket: it goes once its exchange ends, whatever the end.
    QTRY_COMPARE(fireAndForgetSockets(), 0);
}

void PlatformHttpTest::looseRequestsBounded()
{
    RawServer server;
    QList<QTcpSocket *> connections;
    server.respond = [&](QTcpSocket *s, const Request &) { connections << s; }; // never answered
    const int sent = HttpSocket::kMaxLooseRequests + 2;
    for (int i = 0; i < sent; ++i) {
        HttpSocket::fireAndForget(HttpSocket::Method::Get,
                                  server.url(QStringLiteral("/buddylist/addBuddy?buddy=pal%1").arg(i)));
        // Past the bound a request still goes out at once.
        QTRY_COMPARE(server.requests.size(), i + 1);
    }
    QCOMPARE(server.requests.last().target, QByteArray("/buddylist/addBuddy?buddy=pal7"));
    // The oldest went to make room.
    QTRY_COMPARE(liveReplies(HttpSocket::looseNetwork()), HttpSocket::kMaxLooseRequests);
    QTRY_COMPARE(connections.at(0)->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(connections.at(1)->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(connections.at(2)->state(), QAbstractSocket::ConnectedState);
}

void PlatformHttpTest::wholeExchangeHasDeadline_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("delayMs");
    // A byte every 100 ms: never silent for the transfer timeout, done in about 30 s.
    QTest::newRow("reply trickles") << "trickle" << 100;
    QTest::newRow("no byte at all") << "hang" << 0;
}

void PlatformHttpTest::wholeExchangeHasDeadline()
{
    QFETCH(QString, mode);
    QFETCH(int, delayMs);
    DevService service;
    QVERIFY2(service.isRunning(), qPrintable(service.errorString()));
    const QByteArray events = "<response><statusCode>200</statusCode><statusText>OK</statusText><data>"
                              "<fetchBaseURL>http://127.0.0.1/aim/fetchEvents?seqNum=2</fetchBaseURL>"
                              "<events d3p1:type=\"IMEvent\"><type>im</type><eventData><source><aimId>BobVexa</aimId>"
                              "</source><message>&lt;html&gt;&lt;body&gt;hi&lt;/body&gt;&lt;/html&gt;</message>"
                              "</eventData></events></data></response>";
    QVERIFY(service.script("/aim/fetchEvents", events, 200, delayMs, mode));
    HttpSocket &socket = *m_socket;
    socket.setDeadline(1500ms);
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);
    const QUrl url(service.baseUrl() + QStringLiteral("/aim/fetchEvents?seqNum=1&f=xml"));

    QElapsedTimer clock;
    clock.start();
    socket.get(url);
    QVERIFY(errors.wait(10000));
    QVERIFY2(clock.elapsed() >= 1450, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!socket.busy());
    QCOMPARE(pages.size(), 0);

    // Abandoned like a silent exchange: the socket fetches again as before.
    socket.get(url);
    QVERIFY(pages.wait(5000));
    QCOMPARE(errors.size(), 1);
    QVERIFY(pages.at(0).at(0).toByteArray().contains("<statusCode>"));
}

void PlatformHttpTest::socketsOfAKindShareConnections_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("other"); // a kind that must not wait for it
    QTest::newRow("exchanges") << int(HttpSocket::Network::Exchanges) << int(HttpSocket::Network::Poll);
    QTest::newRow("poll") << int(HttpSocket::Network::Poll) << int(HttpSocket::Network::Exchanges);
    QTest::newRow("messages") << int(HttpSocket::Network::Messages) << int(HttpSocket::Network::Exchanges);
}

// However many sockets there are, a kind holds a host's six connections at
// most; the rest wait for one. A stuck kind holds back no other.
void PlatformHttpTest::socketsOfAKindShareConnections()
{
    QFETCH(int, kind);
    QFETCH(int, other);
    RawServer server;
    QList<QTcpSocket *> held; // one connection each: none is answered
    server.respond = [&](QTcpSocket *s, const Request &r) {
        if (r.target.startsWith("/im/sendIM"))
            held << s;
        else
            RawServer::answer(s, reply(200, "<response/>"));
    };
    QObject windows; // the sockets go with it, whichever check fails
    for (int i = 0; i < 10; ++i)
        (new HttpSocket(&windows, HttpSocket::Network(kind)))
            ->get(server.url(QStringLiteral("/im/sendIM?t=Pal%1&message=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82").arg(i)));
    QTRY_COMPARE(held.size(), 6);
    QTest::qWait(300);
    QCOMPARE(held.size(), 6);

    HttpSocket elsewhere(nullptr, HttpSocket::Network(other));
    QSignalSpy pages(&elsewhere, &HttpSocket::pageReceived);
    elsewhere.get(server.url(QStringLiteral("/aim/fetchEvents?seqNum=2")));
    QVERIFY(pages.wait());

    // An exchange that ends frees its connection for the next one waiting.
    RawServer::answer(held.first(), reply(200, "<response/>"));
    QTRY_COMPARE(held.size(), 7);

    // Abandoned exchanges are torn down in the manager's own thread. The row
    // ends once their connections have closed, so that the process never
    // ends half way through that teardown.
    qDeleteAll(windows.children());
    QTRY_VERIFY(std::all_of(held.cbegin(), held.cend(),
                            [](const QTcpSocket *s) { return s->state() == QAbstractSocket::UnconnectedState; }));
}

VEXA_TEST_MAIN(PlatformHttpTest)

#include "platform_http_test.moc"
