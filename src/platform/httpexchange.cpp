#include "platform/httpexchange.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <utility>

namespace vexa {

// The owner of every exchange, and the line of those waiting for one of a
// host's connections.
class HttpLines : public QObject {
public:
    static HttpLines *instance()
    {
        static QPointer<HttpLines> lines;
        if (!lines)
            lines = new HttpLines(QCoreApplication::instance());
        return lines;
    }

    ~HttpLines() override
    {
        // While the lines are still here for the exchanges to leave.
        qDeleteAll(findChildren<HttpExchange *>(Qt::FindDirectChildrenOnly));
    }

    void join(HttpExchange *exchange)
    {
        m_lines[exchange->m_host].waiting.append(exchange);
        startLater(exchange->m_host);
    }

    void leave(HttpExchange *exchange)
    {
        const auto line = m_lines.find(exchange->m_host);
        if (line == m_lines.end())
            return;
        if (exchange->m_stage == HttpExchange::Stage::Waiting)
            line->waiting.removeOne(exchange);
        else
            --line->open;
        startLater(exchange->m_host);
    }

private:
    struct Line {
        int open = 0;
        QList<HttpExchange *> waiting;
    };

    using QObject::QObject;

    // Later, so that an exchange is never under way before its caller has
    // connected to it, and the exchanges abandoned together all go before
    // any waiting one takes a connection.
    void startLater(const QString &host)
    {
        QMetaObject::invokeMethod(
            this, [this, host] { start(host); }, Qt::QueuedConnection);
    }

    void start(const QString &host)
    {
        // Looked up again each time: opening one may end others, or add some.
        for (;;) {
            const auto line = m_lines.find(host);
            if (line == m_lines.end())
                return;
            if (line->waiting.isEmpty() || line->open >= HttpExchange::kMaxPerHost) {
                if (line->waiting.isEmpty() && line->open == 0)
                    m_lines.erase(line);
                return;
            }
            HttpExchange *exchange = line->waiting.takeFirst();
            ++line->open;
            exchange->open();
        }
    }

    QHash<QString, Line> m_lines;
};

namespace {

bool isTls(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

int portOf(const QUrl &url)
{
    return url.port(isTls(url) ? 443 : 80);
}

QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != (isTls(url) ? 443 : 80))
        host += ':' + QByteArray::number(url.port());
    return host;
}

bool named(const QByteArray &name, const char *header)
{
    return name.compare(header, Qt::CaseInsensitive) == 0;
}

QByteArray request(const QByteArray &method, const QUrl &url, const HttpExchange::Headers &headers,
                   const std::optional<HttpExchange::Route> &route)
{
    using Kind = HttpExchange::Route::Kind;
    const Kind kind = route ? route->kind : Kind::Direct;
    QByteArray r = method + ' ' + HttpExchange::target(url, kind) + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
    // Credentials in the proxy setting go with the request, rather than after
    // the proxy has turned it away once; in Latin-1, as Qt's client sends
    // them, so that a proxy that takes its requests takes these too.
    if (kind == Kind::Forward && !route->proxy.user().isEmpty())
        r += "Proxy-Authorization: Basic " +
             (route->proxy.user() + QLatin1Char(':') + route->proxy.password()).toLatin1().toBase64() + "\r\n";
    bool agent = false;
    bool type = false;
    for (const auto &[name, value] : headers) {
        // The framing and the route are the exchange's own, and a line break
        // would start a header nobody set.
        if (named(name, "Host") || named(name, "Connection") || named(name, "Content-Length") ||
            named(name, "Transfer-Encoding") || named(name, "Proxy-Authorization") || (name + value).contains('\r') ||
            (name + value).contains('\n'))
            continue;
        agent = agent || named(name, "User-Agent");
        type = type || named(name, "Content-Type");
        r += name + ": " + value + "\r\n";
    }
    // What Qt's client says it is, so the service sees every request alike.
    if (!agent)
        r += "User-Agent: Mozilla/5.0\r\n";
    r += "Connection: close\r\n";
    if (method == "POST") {
        if (!type)
            r += "Content-Type: application/x-www-form-urlencoded\r\n";
        r += "Content-Length: 0\r\n";
    }
    return r + "\r\n";
}

} // namespace

HttpExchange *HttpExchange::send(const QByteArray &method, const QUrl &url, const Headers &headers,
                                 std::chrono::milliseconds idle, qint64 maxBodyBytes)
{
    HttpLines *lines = HttpLines::instance();
    const std::optional<Route> way = route(url, QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url)));
    auto *exchange = new HttpExchange(lines, url, way, request(method, url, headers, way), idle, maxBodyBytes);
    lines->join(exchange);
    return exchange;
}

std::optional<HttpExchange::Route> HttpExchange::route(const QUrl &url, const QList<QNetworkProxy> &proxies)
{
    for (const QNetworkProxy &proxy : proxies) {
        const QNetworkProxy::ProxyType type = proxy.type();
        if (type == QNetworkProxy::NoProxy)
            return Route{};
        const bool http = type == QNetworkProxy::HttpProxy || type == QNetworkProxy::HttpCachingProxy;
        if (http && !isTls(url) && proxy.capabilities().testFlag(QNetworkProxy::CachingCapability))
            return Route{Route::Kind::Forward, proxy};
        if ((type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy) &&
            proxy.capabilities().testFlag(QNetworkProxy::TunnelingCapability))
            return Route{Route::Kind::Tunnel, proxy};
    }
    return std::nullopt;
}

QByteArray HttpExchange::target(const QUrl &url, Route::Kind kind)
{
    QUrl::FormattingOptions format = QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded;
    if (kind != Route::Kind::Forward)
        format |= QUrl::RemoveScheme | QUrl::RemoveAuthority;
    QUrl copy = url;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

HttpExchange::HttpExchange(QObject *parent, const QUrl &url, const std::optional<Route> &route, QByteArray request,
                           std::chrono::milliseconds idle, qint64 maxBodyBytes)
    : QObject(parent), m_url(url), m_route(route),
      m_host(url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':') + QString::number(portOf(url))),
      m_request(std::move(request)), m_reader(maxBodyBytes), m_idle(new QTimer(this))
{
    m_idle->setSingleShot(true);
    m_idle->setInterval(idle);
    connect(m_idle, &QTimer::timeout, this, [this] { end(false); });
    m_idle->start();
}

HttpExchange::~HttpExchange()
{
    leaveLine();
}

void HttpExchange::abandon()
{
    if (m_stage == Stage::Ended)
        return;
    leaveLine();
    deleteLater();
}

void HttpExchange::leaveLine()
{
    if (m_stage == Stage::Ended)
        return;
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
    static_cast<HttpLines *>(parent())->leave(this);
    m_stage = Stage::Ended;
    m_idle->stop();
}

void HttpExchange::open()
{
    m_stage = Stage::Open;
    if (!m_route) {
        // No proxy the system gives for the address can carry it, so it
        // never leaves, like a request to a host that cannot be reached.
        QMetaObject::invokeMethod(
            this, [this] { end(false); }, Qt::QueuedConnection);
        return;
    }
    const bool forward = m_route->kind == Route::Kind::Forward;
    m_socket = isTls(m_url) ? new QSslSocket(this) : new QTcpSocket(this);
    m_socket->setProxy(m_route->kind == Route::Kind::Tunnel ? m_route->proxy : QNetworkProxy(QNetworkProxy::NoProxy));
    connect(m_socket, &QAbstractSocket::readyRead, this, &HttpExchange::read);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpExchange::closed);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            closed();
        else
            end(false);
    });
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket)) {
        // The certificate is checked against the host as usual; the request
        // waits for the handshake, so it never leaves unprotected.
        connect(tls, &QSslSocket::encrypted, this, &HttpExchange::write);
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &HttpExchange::written);
        tls->connectToHostEncrypted(m_url.host(), quint16(portOf(m_url)));
    } else {
        connect(m_socket, &QAbstractSocket::connected, this, &HttpExchange::write);
        connect(m_socket, &QAbstractSocket::bytesWritten, this, &HttpExchange::written);
        if (forward)
            m_socket->connectToHost(m_route->proxy.hostName(), m_route->proxy.port());
        else
            m_socket->connectToHost(m_url.host(), quint16(portOf(m_url)));
    }
}

void HttpExchange::write()
{
    m_idle->start();
    m_socket->write(std::exchange(m_request, {}));
    m_written = true;
}

void HttpExchange::written()
{
    m_idle->start();
    if (!m_written || m_sent || m_socket->bytesToWrite() > 0)
        return;
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket); tls && tls->encryptedBytesToWrite() > 0)
        return;
    m_sent = true;
    emit sent();
}

void HttpExchange::read()
{
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    m_idle->start();
    // A reply has begun, so the request has gone, whatever the write
    // notices said so far.
    if (!m_sent) {
        m_sent = true;
        emit sent();
    }
    const HttpReplyReader::State state = m_reader.feed(bytes);
    if (state != HttpReplyReader::State::Reading)
        end(state == HttpReplyReader::State::Done);
}

void HttpExchange::closed()
{
    if (m_stage != Stage::Open)
        return;
    read();
    if (m_stage == Stage::Open)
        end(m_reader.close() == HttpReplyReader::State::Done);
}

void HttpExchange::end(bool whole)
{
    if (m_stage == Stage::Ended)
        return;
    leaveLine();
    deleteLater();
    if (whole)
        emit replied(m_reader.takeBody(), m_reader.status());
    else
        emit failed();
}

} // namespace vexa
