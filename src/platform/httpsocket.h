#pragma once

#include "platform/httpexchange.h"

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

// An HTTP client socket: one exchange at a time. A new request abandons the
// exchange still open on the socket; an abandoned exchange reports nothing.
class HttpSocket : public QObject {
    Q_OBJECT
public:
    enum class Method { Get, Post };

    // The connections a socket's exchanges go on, by kind. The sockets of a
    // kind share its connections, at most six to a host, however many windows
    // there are; a stuck exchange of one kind never holds back another kind.
    enum class Network {
        Poll,      // the events poll
        Exchanges, // requests whose replies are read: sign-in, session start, lists, joins
        Messages,  // the user's messages, to buddies and rooms: each written once (see HttpExchange)
        Notices,   // requests whose replies nobody reads (fireAndForget)
    };

    // The most a reply body may hold once decoded: several times the largest
    // real reply (a 50,000-buddy list is under 6 MiB). A longer body is cut off
    // there and the exchange fails, so no service can make the client grow.
    static constexpr qint64 kMaxReplyBytes = qint64(32) << 20;

    explicit HttpSocket(QObject *parent, Network kind = Network::Exchanges);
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
    bool busy() const { return m_reply != nullptr || m_exchange != nullptr || m_refused; }
    // Whether the request of the latest exchange left whole. After a failure
    // this tells "never reached the service" (false) from "the service may
    // have acted on it, its reply lost" (true).
    bool requestSent() const { return m_requestSent; }

    static bool isWebAddress(const QUrl &url);

    // The most requests sent by fireAndForget() that are under way at once:
    // the connections a host gets, so none waits unseen behind stuck ones.
    static constexpr int kMaxLooseRequests = 6;

    // Sends one request on a socket of its own whose reply nobody reads, over
    // the Notices connections. The socket lives until its exchange ends. A
    // request made for `replacing` abandons the one made for it still under
    // way: only the latest of its notices says how things stand.
    static void fireAndForget(Method method, const QUrl &url, QObject *replacing = nullptr);

    // The manager that carries the exchanges of a kind; created on first use,
    // owned by the application object. None for Messages.
    static QNetworkAccessManager *network(Network kind);
    static QNetworkAccessManager *looseNetwork() { return network(Network::Notices); }
    // The manager that carries this socket's exchanges; none for Messages.
    QNetworkAccessManager *network() const { return m_network; }

signals:
    // A completed exchange: the body whatever the HTTP status.
    void pageReceived(const QByteArray &content, int status);
    // The exchange failed before a whole reply came (no connection, timed out,
    // cut short, too long, an address not fetched). Never raised for an
    // abandoned exchange.
    void error();

private:
    void sendOnce(Method method, const QUrl &url);
    void ended();
    bool take(QNetworkReply *reply);
    void finished(QNetworkReply *reply);
    void abandon();
    void fail();

    QNetworkAccessManager *m_network;
    QTimer *m_deadlineTimer;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QPointer<QNetworkReply> m_reply;
    QPointer<HttpExchange> m_exchange;
    QByteArrayList m_body;
    qint64 m_bodySize = 0;
    bool m_refused = false;
    bool m_requestSent = false;
    QPointer<QObject> m_replacing; // what a fireAndForget() request was made for
    std::chrono::milliseconds m_timeout{30000};
    std::chrono::milliseconds m_deadline{60000};
};

} // namespace vexa
