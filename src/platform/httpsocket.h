#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QTimer;

namespace vexa {

// An HTTP client socket: one exchange at a time, on a connection of its own,
// so no other socket's stuck exchange can hold it back. A new request abandons
// the exchange still open on the socket; an abandoned exchange reports nothing.
class HttpSocket : public QObject {
    Q_OBJECT
public:
    enum class Method { Get, Post };

    // The most a reply body may hold once decoded: several times the largest
    // real reply (a 50,000-buddy list is under 6 MiB). A longer body is cut off
    // there and the exchange fails, so no service can make the client grow.
    static constexpr qint64 kMaxReplyBytes = qint64(32) << 20;

    explicit HttpSocket(QObject *parent);
    ~HttpSocket() override;

    // Sets a header for the following requests; an empty value removes it.
    void setRequestHeader(const QByteArray &name, const QByteArray &value);
    // How long an exchange may go without a byte moving before it fails.
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // How long a whole exchange may take before it fails: a reply that comes a
    // byte at a time never goes silent, yet must end.
    void setDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }

    void get(const QUrl &url) { send(Method::Get, url); }
    // POST with no content.
    void post(const QUrl &url) { send(Method::Post, url); }
    // Only http and https addresses are fetched: the service hands out
    // addresses, and any other scheme (file:, say) would read the local disk.
    // Another address fails like an unreachable one.
    void send(Method method, const QUrl &url);
    bool busy() const { return m_reply != nullptr || m_refused; }

    static bool isWebAddress(const QUrl &url);

    // The most requests sent by fireAndForget() that are under way at once.
    static constexpr int kMaxLooseRequests = 6;

    // Sends one request on a socket of its own whose reply nobody reads. The
    // socket lives until its exchange ends. These share connections of their
    // own, apart from every other socket's.
    static void fireAndForget(Method method, const QUrl &url);

    // The manager the fireAndForget() sockets share; created on first use.
    static QNetworkAccessManager *looseNetwork();
    // The manager that carries this socket's exchanges.
    QNetworkAccessManager *network() const { return m_network; }

signals:
    // A completed exchange: the body whatever the HTTP status.
    void pageReceived(const QByteArray &content, int status);
    // The exchange failed before a whole reply came (no connection, timed out,
    // cut short, too long, an address not fetched). Never raised for an
    // abandoned exchange.
    void error();

private:
    HttpSocket(QObject *parent, QNetworkAccessManager *network);

    bool take(QNetworkReply *reply);
    void finished(QNetworkReply *reply);
    void abandon();
    void fail();

    QNetworkAccessManager *m_network;
    QTimer *m_deadlineTimer;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QPointer<QNetworkReply> m_reply;
    QByteArrayList m_body;
    qint64 m_bodySize = 0;
    bool m_refused = false;
    std::chrono::milliseconds m_timeout{30000};
    std::chrono::milliseconds m_deadline{60000};
};

} // namespace vexa
