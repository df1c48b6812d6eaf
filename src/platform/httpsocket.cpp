#include "platform/httpsocket.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <utility>

namespace vexa {

namespace {

// What Qt holds of a reply before the socket takes it: it stops reading from
// the connection meanwhile, so a busy main thread cannot make it grow.
constexpr qint64 kReadBufferBytes = qint64(1) << 20;

// An HTTP error status still carries a body the handlers read; anything else
// that went wrong means no whole reply came.
bool carriesReply(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError e = reply->error();
    if (e == QNetworkReply::NoError)
        return true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 400)
        return false;
    return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::ContentGoneError) ||
           (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError) ||
           e == QNetworkReply::UnknownContentError || e == QNetworkReply::ProtocolInvalidOperationError;
}

// With an error status Qt sometimes reports the status rather than the lost
// connection when the body is cut short; the announced length tells. (Qt drops
// the length of a body it decompresses.)
bool cutShort(QNetworkReply *reply, const QByteArray &body)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && body.size() < length.toLongLong();
}

} // namespace

HttpSocket::HttpSocket(QObject *parent, Network kind)
    : QObject(parent), m_network(network(kind)), m_deadlineTimer(new QTimer(this))
{
    m_deadlineTimer->setSingleShot(true);
    // A coarse timer may fire a twentieth early.
    m_deadlineTimer->setTimerType(Qt::PreciseTimer);
    connect(m_deadlineTimer, &QTimer::timeout, this, &HttpSocket::fail);
}

HttpSocket::~HttpSocket()
{
    abandon();
}

QNetworkAccessManager *HttpSocket::network(Network kind)
{
    // Each manager has a thread and connections of its own: a few for the
    // whole client, rather than one for every socket.
    static QPointer<QNetworkAccessManager> managers[4];
    QPointer<QNetworkAccessManager> &manager = managers[int(kind)];
    if (!manager && kind != Network::Messages)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

bool HttpSocket::isWebAddress(const QUrl &url)
{
    // QUrl keeps schemes in lower case.
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void HttpSocket::setRequestHeader(const QByteArray &name, const QByteArray &value)
{
    m_headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    if (!value.isEmpty())
        m_headers.append({name, value});
}

void HttpSocket::send(Method method, const QUrl &url)
{
    abandon();
    m_requestSent = false;
    if (!isWebAddress(url)) {
        // Reported later, like any failure, so the caller has returned first.
        m_refused = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_refused) {
                    m_refused = false;
                    emit error();
                }
            },
            Qt::QueuedConnection);
        return;
    }
    if (!m_network) {
        sendOnce(method, url);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_timeout.count()));
    // An inflating body meets the bound like any other; below it, Qt's own
    // inflation check would also stop a real reply that merely compresses well.
    request.setDecompressedSafetyCheckThreshold(kMaxReplyBytes);
    for (const auto &[name, value] : m_headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply;
    if (method == Method::Get) {
        reply = m_network->get(request);
    } else {
        if (!request.header(QNetworkRequest::ContentTypeHeader).isValid())
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = m_network->post(request, QByteArray());
    }
    reply->setReadBufferSize(kReadBufferBytes);
    m_reply = reply;
    m_deadlineTimer->start(m_deadline);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_reply)
            take(reply);
    });
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        if (reply == m_reply)
            m_requestSent = true;
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void HttpSocket::sendOnce(Method method, const QUrl &url)
{
    HttpExchange *exchange =
        HttpExchange::send(method == Method::Get ? "GET" : "POST", url, m_headers, m_timeout, kMaxReplyBytes);
    m_exchange = exchange;
    m_deadlineTimer->start(m_deadline);
    connect(exchange, &HttpExchange::sent, this, [this] { m_requestSent = true; });
    connect(exchange, &HttpExchange::replied, this, [this](const QByteArray &body, int status) {
        ended();
        emit pageReceived(body, status);
    });
    connect(exchange, &HttpExchange::failed, this, [this] {
        ended();
        emit error();
    });
}

void HttpSocket::ended()
{
    m_exchange = nullptr;
    m_deadlineTimer->stop();
}

void HttpSocket::abandon()
{
    m_refused = false;
    m_deadlineTimer->stop();
    m_body.clear();
    m_bodySize = 0;
    if (HttpExchange *exchange = std::exchange(m_exchange, nullptr)) {
        disconnect(exchange, nullptr, this, nullptr);
        exchange->abandon();
    }
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    // Qt emits finished() from abort(): cut the reply loose first so the
    // abandoned exchange never reaches a handler.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

bool HttpSocket::take(QNetworkReply *reply)
{
    // A reply that failed outright is closed, with nothing to take.
    if (!reply->isOpen())
        return true;
    if (m_bodySize + reply->bytesAvailable() > kMaxReplyBytes) {
        fail();
        return false;
    }
    // Kept in pieces: growing one array would copy it, and hold it twice, each
    // time it outgrows its place.
    m_body.append(reply->readAll());
    m_bodySize += m_body.constLast().size();
    return true;
}

void HttpSocket::fail()
{
    abandon();
    emit error();
}

void HttpSocket::finished(QNetworkReply *reply)
{
    if (reply != m_reply || !take(reply))
        return;
    m_reply = nullptr;
    m_deadlineTimer->stop();
    reply->deleteLater();
    const QByteArray body = m_body.size() == 1 ? m_body.constFirst() : m_body.join();
    m_body.clear();
    m_bodySize = 0;
    if (carriesReply(reply) && !cutShort(reply, body))
        emit pageReceived(body, reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    else
        emit error();
}

void HttpSocket::fireAndForget(Method method, const QUrl &url, QObject *replacing)
{
    // Past the bound the oldest request still under way is abandoned, rather
    // than the new one waiting: its request left long ago and has had its
    // chance, while a line behind stuck requests would hold back each new one
    // for up to a whole deadline. Kept at the manager's connections per host,
    // so no request waits unseen inside it either.
    QList<HttpSocket *> underWay;
    for (HttpSocket *s : looseNetwork()->findChildren<HttpSocket *>(Qt::FindDirectChildrenOnly)) {
        if (!s->busy())
            continue;
        if (replacing && s->m_replacing == replacing)
            delete s;
        else
            underWay.append(s);
    }
    if (underWay.size() >= kMaxLooseRequests)
        delete underWay.first();

    auto *socket = new HttpSocket(looseNetwork(), Network::Notices);
    socket->m_replacing = replacing;
    auto done = [socket] { socket->deleteLater(); };
    connect(socket, &HttpSocket::pageReceived, socket, done);
    connect(socket, &HttpSocket::error, socket, done);
    socket->send(method, url);
}

} // namespace vexa
