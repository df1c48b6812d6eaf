#include "clientharness.h"

#include "app/app.h"
#include "devservice.h"
#include "platform/httpsocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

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

// The proxy every request of the process takes while the object lives; the
// system's settings again afterwards.
class ApplicationProxy {
public:
    explicit ApplicationProxy(const QNetworkProxy &proxy) { QNetworkProxy::setApplicationProxy(proxy); }
    ~ApplicationProxy() { QNetworkProxyFactory::setUseSystemConfiguration(true); }
    ApplicationProxy(const ApplicationProxy &) = delete;
    ApplicationProxy &operator=(const ApplicationProxy &) = delete;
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

// The exchanges of the Messages kind that have not gone yet.
int liveExchanges()
{
    return int(QCoreApplication::instance()->findChildren<vexa::HttpExchange *>().size());
}

// Writes the pieces of an answer one after another, each in a write of its own
// a moment after the one before, then closes the connection when asked.
void answerInPieces(QTcpSocket *socket, QByteArrayList pieces, bool close)
{
    if (pieces.isEmpty()) {
        if (close)
            socket->disconnectFromHost();
        return;
    }
    socket->write(pieces.takeFirst());
    QTimer::singleShot(30, socket, [socket, pieces, close] { answerInPieces(socket, pieces, close); });
}

// "Привет, 你好 & مرحبا, 100%": several scripts, a "&" and a "%".
const QByteArray kText = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xE4\xBD\xA0\xE5\xA5\xBD & "
                         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7, 100%";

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

    void messageSentOnce_data();
    void messageSentOnce();
    void messageRequestAsQtWritesIt_data();
    void messageRequestAsQtWritesIt();
    void routeAsQtPicksIt_data();
    void routeAsQtPicksIt();
    void messageNoProxyCanCarryNeverLeaves();
    void messageWaitingForAConnectionEnds_data();
    void messageWaitingForAConnectionEnds();
    void messagesWaitingForConnectionsGoInOrder();
    void messageOverTls_data();
    void messageOverTls();

private:
    HttpSocket &socketOf(int kind);

    HttpSocket *m_socket = nullptr;   // the socket of each test, checked before it goes
    HttpSocket *m_messages = nullptr; // made for the rows of the Messages kind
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
    QTRY_COMPARE(liveExchanges(), 0);
    delete m_socket;
    delete std::exchange(m_messages, nullptr);
    QTRY_COMPARE(liveReplies(HttpSocket::looseNetwork()), 0);
    QTRY_COMPARE(fireAndForgetSockets(), 0);
}

// The socket for a row that names its kind.
HttpSocket &PlatformHttpTest::socketOf(int kind)
{
    if (HttpSocket::Network(kind) != HttpSocket::Network::Messages)
        return *m_socket;
    if (!m_messages)
        m_messages = new HttpSocket(nullptr, HttpSocket::Network::Messages);
    return *m_messages;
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
    QTest::addColumn<int>("kind");
    const qint64 max = HttpSocket::kMaxReplyBytes;
    const int exchanges = int(HttpSocket::Network::Exchanges);
    const int messages = int(HttpSocket::Network::Messages);
    QTest::newRow("at the bound") << "plain" << max << exchanges;
    QTest::newRow("a byte past the bound") << "plain" << max + 1 << exchanges;
    QTest::newRow("error page past the bound") << "404" << qint64(-1) << exchanges;
    QTest::newRow("without end") << "endless" << qint64(-1) << exchanges;
    QTest::newRow("inflates past the bound") << "deflate" << qint64(-1) << exchanges;
    // Compressed a thousandfold, as a reply of repeated events may be.
    QTest::newRow("inflates to under the bound") << "deflate" << max / 2 << exchanges;
    QTest::newRow("messages: at the bound") << "plain" << max << messages;
    QTest::newRow("messages: error page past the bound") << "404" << qint64(-1) << messages;
    QTest::newRow("messages: chunks without end") << "endless" << qint64(-1) << messages;
}

void PlatformHttpTest::replyBounded()
{
    QFETCH(QString, how);
    QFETCH(qint64, delivered);
    QFETCH(int, kind);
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
    HttpSocket &socket = socketOf(kind);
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
    QTest::addColumn<int>("kind");
    const int exchanges = int(HttpSocket::Network::Exchanges);
    const int messages = int(HttpSocket::Network::Messages);
    QTest::newRow("unanswered") << "unanswered" << exchanges;
    QTest::newRow("about to be refused") << "refused" << exchanges;
    QTest::newRow("not a web address") << "file" << exchanges;
    QTest::newRow("about to time out") << "timeout" << exchanges;
    QTest::newRow("answered while the next is open") << "late" << exchanges;
    QTest::newRow("messages: unanswered") << "unanswered" << messages;
    QTest::newRow("messages: about to be refused") << "refused" << messages;
    QTest::newRow("messages: about to time out") << "timeout" << messages;
}

void PlatformHttpTest::newRequestAbandonsOpenExchange()
{
    QFETCH(QString, first);
    QFETCH(int, kind);
    RawServer server;
    QTcpSocket *firstConnection = nullptr;
    server.respond = [&](QTcpSocket *s, const Request &r) {
        if (r.target == "/first")
            firstConnection = s; // held: answered below or never
        else
            RawServer::answer(s, reply(200, "second"));
    };
    HttpSocket &socket = socketOf(kind);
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
    // The abandoned exchange's connection is closed, not left to linger.
    if (firstConnection && first != QLatin1String("late"))
        QTRY_COMPARE(firstConnection->state(), QAbstractSocket::UnconnectedState);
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
    QTest::addColumn<int>("kind");
    // A byte every 100 ms: never silent for the transfer timeout, done in about 30 s.
    QTest::newRow("reply trickles") << "trickle" << 100 << int(HttpSocket::Network::Exchanges);
    QTest::newRow("no byte at all") << "hang" << 0 << int(HttpSocket::Network::Exchanges);
    QTest::newRow("messages: reply trickles") << "trickle" << 100 << int(HttpSocket::Network::Messages);
}

void PlatformHttpTest::wholeExchangeHasDeadline()
{
    QFETCH(QString, mode);
    QFETCH(int, delayMs);
    QFETCH(int, kind);
    DevService service;
    QVERIFY2(service.isRunning(), qPrintable(service.errorString()));
    const QByteArray events = "<response><statusCode>200</statusCode><statusText>OK</statusText><data>"
                              "<fetchBaseURL>http://127.0.0.1/aim/fetchEvents?seqNum=2</fetchBaseURL>"
                              "<events d3p1:type=\"IMEvent\"><type>im</type><eventData><source><aimId>BobVexa</aimId>"
                              "</source><message>&lt;html&gt;&lt;body&gt;hi&lt;/body&gt;&lt;/html&gt;</message>"
                              "</eventData></events></data></response>";
    QVERIFY(service.script("/aim/fetchEvents", events, 200, delayMs, mode));
    HttpSocket &socket = socketOf(kind);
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

void PlatformHttpTest::messageSentOnce_data()
{
    QTest::addColumn<QByteArrayList>("pieces"); // written one after another; none: no answer
    QTest::addColumn<bool>("closes");           // the server closes after the pieces
    QTest::addColumn<int>("status");            // 0: no whole reply, the socket reports an error
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("sent"); // requestSent() at the end

    const QByteArray xml = "<response><statusCode>200</statusCode><data>" + kText + "</data></response>";
    const QByteArray page = "<html><body><h1>502 Bad Gateway</h1></body></html>";
    // A gateway, or a service going down, closes the connection once it has read
    // the request: the message may have been taken, and must not go twice.
    QTest::newRow("closed after reading, no reply") << QByteArrayList{} << true << 0 << QByteArray() << true;
    QTest::newRow("refused") << QByteArrayList{} << false << 0 << QByteArray() << false;
    QTest::newRow("no reply until the transfer timeout") << QByteArrayList{} << false << 0 << QByteArray() << true;
    QTest::newRow("by length, in pieces")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nContent-Le",
                          "ngth: " + QByteArray::number(xml.size()) + "\r\n\r\n" + xml.left(50), xml.mid(50)}
        << false << 200 << xml << true;
    QTest::newRow("by chunks, extension and trailers")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1e;v=\"1\"\r\n" + xml.left(20),
                          xml.mid(20, 10) + "\r\n" + QByteArray::number(xml.size() - 30, 16) + "\r\n" + xml.mid(30),
                          "\r\n0\r\nX-Checksum: 9f%20&a\r\n", "\r\n"}
        << false << 200 << xml << true;
    QTest::newRow("by the close, no length")
        << QByteArrayList{"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + xml.left(40), xml.mid(40)} << true
        << 200 << xml << true;
    QTest::newRow("after an interim reply")
        << QByteArrayList{"HTTP/1.1 100 Continue\r\n\r\n", reply(200, xml)} << true << 200 << xml << true;
    QTest::newRow("502 page") << QByteArrayList{reply(502, page)} << true << 502 << page << true;
    QTest::newRow("cut short against the length")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + xml} << true << 0 << QByteArray() << true;
    QTest::newRow("cut inside a chunk")
        << QByteArrayList{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + xml} << true << 0
        << QByteArray() << true;
    QTest::newRow("not HTTP") << QByteArrayList{"220 service ready\r\n\r\n"} << true << 0 << QByteArray() << true;
}

// A message's request goes out once, whatever becomes of its connection; a
// whole reply is a page whatever its status, anything else an error.
void PlatformHttpTest::messageSentOnce()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, closes);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, sent);
    RawServer server;
    server.respond = [&](QTcpSocket *s, const Request &) { answerInPieces(s, pieces, closes); };
    HttpSocket &socket = socketOf(int(HttpSocket::Network::Messages));
    socket.setTransferTimeout(500ms);
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);
    const bool refused = !sent;

    socket.get(refused ? refusedUrl()
                       : server.url(QStringLiteral("/im/sendIM?t=Bob&message=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82")));
    QVERIFY(socket.busy());
    QTRY_COMPARE_WITH_TIMEOUT(pages.size() + errors.size(), 1, 10000);
    QVERIFY(!socket.busy());
    QCOMPARE(socket.requestSent(), sent);
    if (status) {
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.at(0).at(1).toInt(), status);
        QCOMPARE(pages.at(0).at(0).toByteArray(), body);
    } else {
        QCOMPARE(errors.size(), 1);
    }
    // Nothing more comes, and nothing goes again.
    QTest::qWait(300);
    QCOMPARE(pages.size() + errors.size(), 1);
    QCOMPARE(server.requests.size(), refused ? 0 : 1);
}

void PlatformHttpTest::messageRequestAsQtWritesIt_data()
{
    // %1 stands for the loopback server's port; the host of a row through a
    // proxy is one that only the proxy knows.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("proxied");
    const QList<QPair<const char *, QString>> addresses{
        {"UTF-8 encoded", "http://127.0.0.1:%1/im/sendIM?t=%D0%91%D0%BE%D0%B1&message=%3Chtml%3E%D0%BF"
                          "%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%E4%BD%A0%E5%A5%BD%3C%2Fhtml%3E"},
        {"UTF-8 as typed", QString::fromUtf8("http://127.0.0.1:%1/im/sendIM?t=Bob&message=caf\xC3\xA9 "
                                             "\xE4\xBD\xA0\xE5\xA5\xBD \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8"
                                             "\xD8\xA7")},
        {"plus signs", "http://127.0.0.1:%1/chat/sendMessage?message=1%2B1%3D2&note=a+b"},
        {"ampersands and percents", "http://127.0.0.1:%1/im/sendIM?message=R%26D%20100%25&x=a&&y="},
        {"a lone percent sign", "http://127.0.0.1:%1/im/sendIM?message=100% sure"},
        {"tilde and reserved", "http://127.0.0.1:%1/%7Eann/im/sendIM?m=%5B%5D%7B%7D|^`\"'<>\\"},
        {"dot segments", "http://127.0.0.1:%1/a/./b/../im/sendIM?x=../y"},
        {"double slashes", "http://127.0.0.1:%1//im//sendIM"},
        {"fragment and user info", "http://ann:p%40ss@127.0.0.1:%1/im/sendIM?x=1#part"},
        {"empty path", "http://127.0.0.1:%1"},
        {"query on an empty path", "http://127.0.0.1:%1?message=hi"},
        {"empty query", "http://127.0.0.1:%1/im/sendIM?"},
    };
    for (const auto &[name, address] : addresses) {
        QTest::newRow(name) << address << false;
        QTest::addRow("%s, through a proxy", name)
            << QString(address).replace(QLatin1String("127.0.0.1"), QLatin1String("vexa.internal")) << true;
    }
}

// The request line of a message is the one Qt's client writes for the same
// address, byte for byte, to the service or to a proxy; the host header names
// the port; replies come as sent.
void PlatformHttpTest::messageRequestAsQtWritesIt()
{
    QFETCH(QString, address);
    QFETCH(bool, proxied);
    RawServer server;
    const QUrl url(QString(address).replace(QLatin1String("%1"), QString::number(server.url({}).port())));
    // The server is the proxy too: it answers whatever reaches it.
    const ApplicationProxy proxy(
        proxied ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(server.url({}).port()))
                : QNetworkProxy(QNetworkProxy::NoProxy));
    QSignalSpy received(&server, &RawServer::requestReceived);
    m_socket->get(url);
    QVERIFY(received.wait());
    socketOf(int(HttpSocket::Network::Messages)).get(url);
    QVERIFY(received.wait());

    const Request &qt = server.requests.at(0);
    const Request &ours = server.requests.at(1);
    QCOMPARE(ours.method, QByteArray("GET"));
    QCOMPARE(ours.target, qt.target);
    QCOMPARE(ours.target.startsWith("http://vexa.internal:"), proxied);
    QCOMPARE(ours.values("Host"), qt.values("Host"));
    QCOMPARE(ours.values("Host"), QByteArrayList{url.host().toLatin1() + ':' + QByteArray::number(url.port())});
    QCOMPARE(ours.values("Connection"), QByteArrayList{"close"});
    QCOMPARE(ours.values("Accept-Encoding"), QByteArrayList{});
}

void PlatformHttpTest::routeAsQtPicksIt_data()
{
    using Kind = vexa::HttpExchange::Route::Kind;
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    const QNetworkProxy http(QNetworkProxy::HttpProxy, QStringLiteral("proxy.lan"), 3128);
    const QNetworkProxy caching(QNetworkProxy::HttpCachingProxy, QStringLiteral("cache.lan"), 3128);
    const QNetworkProxy socks(QNetworkProxy::Socks5Proxy, QStringLiteral("socks.lan"), 1080);
    QNetworkProxy tunnelOnly = http;
    tunnelOnly.setCapabilities(QNetworkProxy::TunnelingCapability);

    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QList<QNetworkProxy>>("proxies"); // as the system's lookup lists them
    QTest::addColumn<int>("kind");                     // -1: none can carry it
    QTest::addColumn<QString>("proxy");                // the host of the proxy taken
    QTest::newRow("no proxy") << "http" << QList{none} << int(Kind::Direct) << "";
    QTest::newRow("http, HTTP proxy: the whole address")
        << "http" << QList{http, none} << int(Kind::Forward) << "proxy.lan";
    QTest::newRow("https, HTTP proxy: a tunnel") << "https" << QList{http, none} << int(Kind::Tunnel) << "proxy.lan";
    QTest::newRow("http, caching proxy") << "http" << QList{caching} << int(Kind::Forward) << "cache.lan";
    QTest::newRow("https passes a caching proxy by")
        << "https" << QList{caching, socks} << int(Kind::Tunnel) << "socks.lan";
    QTest::newRow("https, only a caching proxy") << "https" << QList{caching} << -1 << "";
    QTest::newRow("http, SOCKS5") << "http" << QList{socks} << int(Kind::Tunnel) << "socks.lan";
    QTest::newRow("https, SOCKS5") << "https" << QList{socks} << int(Kind::Tunnel) << "socks.lan";
    QTest::newRow("http, HTTP proxy that only tunnels")
        << "http" << QList{tunnelOnly} << int(Kind::Tunnel) << "proxy.lan";
    QTest::newRow("the first that fits") << "http" << QList{none, http} << int(Kind::Direct) << "";
    QTest::newRow("nothing listed") << "http" << QList<QNetworkProxy>{} << -1 << "";
}

// A message goes the way Qt's client would send the same address.
void PlatformHttpTest::routeAsQtPicksIt()
{
    QFETCH(QString, scheme);
    QFETCH(QList<QNetworkProxy>, proxies);
    QFETCH(int, kind);
    QFETCH(QString, proxy);
    const auto route = vexa::HttpExchange::route(QUrl(scheme + QStringLiteral("://vexa.internal/im/sendIM")), proxies);
    QCOMPARE(route ? int(route->kind) : -1, kind);
    if (route)
        QCOMPARE(route->proxy.hostName(), proxy);
}

// An https message where the settings name only a caching proxy, which
// cannot carry it: it fails, known never to have left, and nothing reaches
// the proxy.
void PlatformHttpTest::messageNoProxyCanCarryNeverLeaves()
{
    RawServer proxy;
    const ApplicationProxy caching(
        QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("127.0.0.1"), quint16(proxy.url({}).port())));
    HttpSocket &socket = socketOf(int(HttpSocket::Network::Messages));
    QSignalSpy errors(&socket, &HttpSocket::error);
    socket.get(
        QUrl(QStringLiteral("https://vexa.internal/im/sendIM?t=Bob&message=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82")));
    QVERIFY(errors.wait());
    QVERIFY(!socket.requestSent());
    QVERIFY(!socket.busy());
    QTest::qWait(100);
    QCOMPARE(proxy.requests.size(), 0);
}

void PlatformHttpTest::messageWaitingForAConnectionEnds_data()
{
    QTest::addColumn<bool>("deadline"); // the deadline ends it, not the transfer timeout
    QTest::newRow("transfer timeout") << false;
    QTest::newRow("deadline") << true;
}

// A message waiting behind six held ones fails in its time, and is known
// never to have left.
void PlatformHttpTest::messageWaitingForAConnectionEnds()
{
    QFETCH(bool, deadline);
    RawServer server;
    server.respond = [](QTcpSocket *, const Request &) {}; // held
    QObject windows;
    for (int i = 0; i < vexa::HttpExchange::kMaxPerHost; ++i)
        (new HttpSocket(&windows, HttpSocket::Network::Messages))
            ->get(server.url(QStringLiteral("/im/sendIM?t=Pal%1&message=hi").arg(i)));
    QTRY_COMPARE(server.requests.size(), vexa::HttpExchange::kMaxPerHost);

    HttpSocket &socket = socketOf(int(HttpSocket::Network::Messages));
    socket.setTransferTimeout(deadline ? 30000ms : 400ms);
    socket.setDeadline(deadline ? 400ms : 30000ms);
    QSignalSpy errors(&socket, &HttpSocket::error);
    QElapsedTimer clock;
    clock.start();
    socket.get(server.url(QStringLiteral("/im/sendIM?t=Last&message=%E2%9C%93")));
    QVERIFY(errors.wait(10000));
    QVERIFY2(clock.elapsed() >= 380, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!socket.requestSent());
    QVERIFY(!socket.busy());

    // Its place in the line is gone: a freed connection goes to nobody.
    delete windows.children().first();
    QTest::qWait(300);
    QCOMPARE(server.requests.size(), vexa::HttpExchange::kMaxPerHost);
}

// Messages to several buddies, waiting behind six held ones, take the
// connections as they free up, in the order they were sent.
void PlatformHttpTest::messagesWaitingForConnectionsGoInOrder()
{
    RawServer server;
    QList<QTcpSocket *> held;
    server.respond = [&](QTcpSocket *s, const Request &r) {
        if (r.target.contains("Held"))
            held.append(s);
        else
            RawServer::answer(s, reply(200, "<response><statusCode>200</statusCode></response>"));
    };
    QObject windows;
    auto send = [&](const QString &to) {
        (new HttpSocket(&windows, HttpSocket::Network::Messages))
            ->get(server.url(QStringLiteral("/im/sendIM?t=%1&message=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82").arg(to)));
    };
    for (int i = 0; i < vexa::HttpExchange::kMaxPerHost; ++i)
        send(QStringLiteral("Held%1").arg(i));
    QTRY_COMPARE(held.size(), vexa::HttpExchange::kMaxPerHost);
    const QStringList waiting{"Ann", "Bo", "Cy"};
    for (const QString &to : waiting)
        send(to);
    QTest::qWait(200);
    QCOMPARE(server.requests.size(), vexa::HttpExchange::kMaxPerHost);

    // One connection frees up; each waiting message, answered at once, hands
    // it to the next.
    RawServer::answer(held.first(), reply(200, "<response><statusCode>200</statusCode></response>"));
    QTRY_COMPARE(server.requests.size(), vexa::HttpExchange::kMaxPerHost + waiting.size());
    QStringList order;
    for (const Request &r : server.requests.mid(vexa::HttpExchange::kMaxPerHost))
        order << QUrlQuery(QUrl(QString::fromUtf8(r.target))).queryItemValue(QStringLiteral("t"));
    QCOMPARE(order, waiting);
}

void PlatformHttpTest::messageOverTls_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("mode"); // the service's answer
    QTest::newRow("answered") << true << "normal";
    QTest::newRow("closed after reading, no reply") << true << "close";
    QTest::newRow("unknown certificate") << false << "normal";
}

// Over TLS the certificate is checked as for any address, and a request counts
// as sent once its encrypted bytes are on the connection.
void PlatformHttpTest::messageOverTls()
{
    QFETCH(bool, trusted);
    QFETCH(QString, mode);
    const LoopbackCertificate certificate(trusted);
    QVERIFY2(certificate.error().isEmpty(), qPrintable(certificate.error()));
    DevService tls(certificate.certFile(), certificate.keyFile());
    QVERIFY2(tls.isRunning(), qPrintable(tls.errorString()));
    const QByteArray answer = "<response><statusCode>200</statusCode></response>";
    QVERIFY(tls.script(QStringLiteral("/im/sendIM"), answer, 200, 0, mode));
    HttpSocket &socket = socketOf(int(HttpSocket::Network::Messages));
    QSignalSpy pages(&socket, &HttpSocket::pageReceived);
    QSignalSpy errors(&socket, &HttpSocket::error);

    socket.get(QUrl(tls.baseUrl() + QStringLiteral("/im/sendIM?t=Bob&message=%E4%BD%A0%E5%A5%BD%2B1")));
    QTRY_COMPARE_WITH_TIMEOUT(pages.size() + errors.size(), 1, 10000);
    const QList<RecordedRequest> requests = requestsTo(tls, QStringLiteral("/im/sendIM"));
    if (!trusted) {
        QCOMPARE(errors.size(), 1);
        QVERIFY(!socket.requestSent());
        QCOMPARE(requests.size(), 0);
        return;
    }
    QVERIFY(socket.requestSent());
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).target, QStringLiteral("/im/sendIM?t=Bob&message=%E4%BD%A0%E5%A5%BD%2B1"));
    if (mode == QLatin1String("close")) {
        QCOMPARE(errors.size(), 1);
    } else {
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.at(0).at(0).toByteArray(), answer);
    }
}

VEXA_TEST_MAIN(PlatformHttpTest)

#include "platform_http_test.moc"
