#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace vexa {

// An HTTP client socket: one exchange at a time. A new request abandons the
// exchange still open on the socket; an abandoned exchange reports nothing.
class HttpSocket : public QObject {
    Q_OBJECT
public:
    enum class Method { Get, Post };
    enum class Failure { Unreachable, TimedOut, Broken };
    Q_ENUM(Failure)

    explicit HttpSocket(QObject *parent);
    ~HttpSocket() override;

    // Sets a header for the following requests; an empty value removes it.
    void setRequestHeader(const QByteArray &name, const QByteArray &value);
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds transferTimeout() const { return m_timeout; }

    void get(const QUrl &url) { send(Method::Get, url); }
    // POST with no content.
    void post(const QUrl &url) { send(Method::Post, url); }
    void send(Method method, const QUrl &url);
    bool busy() const { return m_reply != nullptr; }

    // Sends one request on a socket of its own whose reply nobody reads. The
    // socket lives until its exchange ends.
    static void fireAndForget(Method method, const QUrl &url);

    // The transfer timeout every new socket starts with.
    static std::chrono::milliseconds defaultTransferTimeout();
    static void setDefaultTransferTimeout(std::chrono::milliseconds timeout);

    // The manager every socket shares; created on first use.
    static QNetworkAccessManager *network();

signals:
    // A completed exchange: the body whatever the HTTP status.
    void pageReceived(const QByteArray &content, int status);
    // The exchange failed before a whole reply came (no connection, timed out,
    // cut short). Never raised for an abandoned exchange.
    void error(vexa::HttpSocket::Failure failure);

private:
    void finished(QNetworkReply *reply);
    void abandon();

    QList<QPair<QByteArray, QByteArray>> m_headers;
    QPointer<QNetworkReply> m_reply;
    std::chrono::milliseconds m_timeout;
};

} // namespace vexa
