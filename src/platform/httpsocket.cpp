#include "platform/httpsocket.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace vexa {

namespace {

std::chrono::milliseconds g_defaultTimeout{30000};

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

HttpSocket::Failure failureOf(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return HttpSocket::Failure::TimedOut;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolFailure:
        return HttpSocket::Failure::Broken;
    default:
        return HttpSocket::Failure::Unreachable;
    }
}

} // namespace

HttpSocket::HttpSocket(QObject *parent) : QObject(parent), m_timeout(g_defaultTimeout) {}

HttpSocket::~HttpSocket()
{
    abandon();
}

QNetworkAccessManager *HttpSocket::network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

std::chrono::milliseconds HttpSocket::defaultTransferTimeout()
{
    return g_defaultTimeout;
}

void HttpSocket::setDefaultTransferTimeout(std::chrono::milliseconds timeout)
{
    g_defaultTimeout = timeout;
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
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_timeout.count()));
    for (const auto &[name, value] : m_headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply;
    if (method == Method::Get) {
        reply = network()->get(request);
    } else {
        if (!request.header(QNetworkRequest::ContentTypeHeader).isValid())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = network()->post(request, QByteArray());
    }
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void HttpSocket::abandon()
{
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

void HttpSocket::finished(QNetworkReply *reply)
{
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    if (carriesReply(reply)) {
        const QByteArray body = reply->readAll();
        if (cutShort(reply, body)) {
            emit error(Failure::Broken);
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        emit pageReceived(body, status);
    } else {
        emit error(failureOf(reply->error()));
    }
}

void HttpSocket::fireAndForget(Method method, const QUrl &url)
{
    auto *socket = new HttpSocket(network());
    auto done = [socket] { socket->deleteLater(); };
    connect(socket, &HttpSocket::pageReceived, socket, done);
    connect(socket, &HttpSocket::error, socket, done);
    socket->send(method, url);
}

} // namespace vexa
