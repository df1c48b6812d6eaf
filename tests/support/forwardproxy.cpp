#include "forwardproxy.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

namespace {

// Writes a whole HTTP/1.1 error reply whose body repeats the status, then closes. extraHeaders
// must end in CRLF, since the blank line follows it directly. For "403 Forbidden" the body is 16 +
// 13 + 19 = 48 bytes, hence Content-Length: 48.
void answer(QTcpSocket *client, const QByteArray &status, const QByteArray &extraHeaders = {})
{
    const QByteArray body = "<html><body><h1>" + status + "</h1></body></html>";
    client->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
    client->disconnectFromHost();
}

// Bytes for one side of a passed connection, dropped once that side has gone.
void relay(QTcpSocket *to, const QByteArray &bytes)
{
    // An empty read writes nothing.
    if (!bytes.isEmpty() && to->state() == QAbstractSocket::ConnectedState)
        to->write(bytes);
}

// The whole trimmed name must match, so "Proxy-Connection: x" is not named "Connection"; a line
// with no colon, or one starting with a colon, never matches.
bool named(const QByteArray &line, const char *header)
{
    const qsizetype colon = line.indexOf(':');
    return colon > 0 && line.left(colon).trimmed().compare(header, Qt::CaseInsensitive) == 0;
}

} // namespace

ForwardProxy::ForwardProxy()
{
    // Port 0 lets the system pick a free port, which port() reads back. On failure QVERIFY fails
    // the running test and leaves isListening() false.
    QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
    connect(&m_server, &QTcpServer::newConnection, this, &ForwardProxy::accept);
}

QString ForwardProxy::url(const QString &credentials, const QString &scheme) const
{
    const QString user = credentials.isEmpty() ? QString() : credentials + QLatin1Char('@');
    return scheme + QStringLiteral("://") + user + QStringLiteral("127.0.0.1:") + QString::number(port());
}

void ForwardProxy::stop()
{
    // Only new connections stop; accepted sockets are children of this object and keep relaying.
    m_server.close();
}

QList<ForwardProxy::Seen> ForwardProxy::seenFor(const QByteArray &needle) const
{
    QList<Seen> found;
    for (const Seen &s : seen)
        if (s.target.contains(needle))
            found.append(s);
    return found;
}

void ForwardProxy::accept()
{
    // Drains all pending connections in one signal. Each socket belongs to the proxy, deletes
    // itself on disconnect, and feeds read until its head is complete.
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        client->setParent(this);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { read(client); });
    }
}

void ForwardProxy::read(QTcpSocket *client)
{
    // The bytes so far are kept in "head" between reads, since a head can arrive in pieces.
    QByteArray head = client->property("head").toByteArray() + client->readAll();
    // An HTTP method never starts with byte 5, the SOCKS5 version. readSocks reads the buffer back
    // from the property.
    if (head.startsWith('\x05')) {
        client->setProperty("head", head);
        readSocks(client);
        return;
    }
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        client->setProperty("head", head);
        return;
    }
    // The rest of the connection is the tunnel's or the upstream's.
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    // Bytes after the blank line, such as a body or early tunnel data, are handed on to pass.
    const QByteArray rest = head.mid(end + 4);
    // Splitting on LF and trimming each line accepts CRLF and bare LF alike; a missing method or
    // target becomes empty.
    const QByteArrayList lines = head.left(end).split('\n');
    const QByteArrayList first = lines.value(0).trimmed().split(' ');
    Seen request{first.value(0), first.value(1), {}};
    QByteArray forwarded;
    // Proxy-Authorization is recorded but never forwarded, and the hop-by-hop headers are dropped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (named(line, "Proxy-Authorization"))
            request.authorization = line.mid(line.indexOf(':') + 1).trimmed();
        else if (!named(line, "Proxy-Connection") && !named(line, "Connection") && !named(line, "Keep-Alive"))
            forwarded += line + "\r\n";
    }
    // Logged before any check, so refused requests appear in seen too.
    seen.append(request);

    // The header must equal "Basic " plus the Base64 of credentials exactly: "u:p" needs "Basic
    // dTpw".
    if (!credentials.isEmpty() && request.authorization != "Basic " + credentials.toBase64()) {
        answer(client, "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"proxy\"\r\n");
        return;
    }
    if (refuse) {
        answer(client, "403 Forbidden");
        return;
    }
    if (request.method == "CONNECT") {
        // The port is what follows the last colon. A target with no colon or no number gives 0 and
        // is refused, and the host is ignored because pass always connects to 127.0.0.1.
        const quint16 port = quint16(request.target.mid(request.target.lastIndexOf(':') + 1).toUInt());
        if (!allowConnect || port == 0)
            answer(client, "403 Forbidden");
        else
            pass(client, port, rest, "HTTP/1.1 200 Connection established\r\n\r\n");
        return;
    }
    // Only an absolute http address with an explicit port passes: an origin-form path, an https
    // target or an address with no port gets a 400.
    const QUrl target = QUrl::fromEncoded(request.target, QUrl::StrictMode);
    if (target.scheme() != QLatin1String("http") || target.port() <= 0) {
        answer(client, "400 Bad Request");
        return;
    }
    // On to the service in origin form, one request a connection.
    const QByteArray origin = target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
    pass(client, quint16(target.port()),
         request.method + ' ' + (origin.isEmpty() ? "/" : origin) + " HTTP/1.1\r\n" + forwarded +
             "Connection: close\r\n\r\n" + rest,
         {});
}

void ForwardProxy::readSocks(QTcpSocket *client)
{
    // The greeting (version, methods), answered with "no authentication";
    // then the request (version, CONNECT, reserved, address, port).
    const QByteArray bytes = client->property("head").toByteArray();
    // at reads bytes as unsigned and gives 0 past the end, so the size checks below decide when to
    // wait for more.
    const auto at = [&bytes](qsizetype i) { return i < bytes.size() ? quint8(bytes.at(i)) : 0; };
    // The greeting is version, method count and that many methods: 05 01 00 is 3 bytes.
    const qsizetype greeting = 2 + at(1);
    if (bytes.size() < greeting)
        return;
    // "greeted" keeps the reply from going out again on later reads.
    if (!client->property("greeted").toBool()) {
        client->setProperty("greeted", true);
        client->write(QByteArray("\x05\x00", 2));
    }
    // Waits until the request's version, command, reserved and type bytes and the first address
    // byte are in; the command byte is never checked.
    if (bytes.size() < greeting + 5)
        return;
    const quint8 type = at(greeting + 3);
    const qsizetype address = greeting + 4;
    // Type 1 is IPv4 (4 bytes), 4 is IPv6 (16), and any other type is read as a name after its
    // length byte: "localhost" takes 1 + 9 = 10 bytes.
    const qsizetype addressSize = type == 1 ? 4 : type == 4 ? 16 : 1 + at(address);
    if (bytes.size() < address + addressSize + 2)
        return;
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    // Big-endian: bytes 0x0F 0xA0 give port 4000. Only a name is logged as the host; numeric
    // addresses are logged as "address".
    const quint16 port = quint16(at(address + addressSize) << 8 | at(address + addressSize + 1));
    const QByteArray host = type == 3 ? bytes.mid(address + 1, addressSize - 1) : QByteArray("address");
    seen.append({"SOCKS", host + ':' + QByteArray::number(port), {}});
    pass(client, port, bytes.mid(address + addressSize + 2), QByteArray("\x05\x00\x00\x01\0\0\0\0\0\0", 10));
}

void ForwardProxy::pass(QTcpSocket *client, quint16 port, QByteArray bytes, QByteArray hello)
{
    // As a child of the client, the upstream is deleted with it; NoProxy keeps an application-wide
    // proxy from sending it through a proxy again.
    auto *upstream = new QTcpSocket(client);
    upstream->setProxy(QNetworkProxy::NoProxy);
    // The hello goes out first, then the buffered bytes and anything read meanwhile, and only then
    // is client input relayed live, so nothing is lost or reordered.
    connect(upstream, &QTcpSocket::connected, client, [client, upstream, bytes, hello] {
        upstream->setProperty("reached", true);
        relay(client, hello);
        relay(upstream, bytes + client->readAll());
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { relay(upstream, client->readAll()); });
    });
    connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { relay(client, upstream->readAll()); });
    // Unread upstream bytes are flushed before the client is closed.
    connect(upstream, &QTcpSocket::disconnected, client, [client, upstream] {
        relay(client, upstream->readAll());
        client->disconnectFromHost();
    });
    connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    // "reached" limits the 502 to a connect that never succeeded; later errors send nothing.
    connect(upstream, &QTcpSocket::errorOccurred, client, [client, upstream](QAbstractSocket::SocketError) {
        if (!upstream->property("reached").toBool())
            answer(client, "502 Bad Gateway");
    });
    upstream->connectToHost(QHostAddress::LocalHost, port);
}
