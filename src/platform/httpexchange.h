#pragma once

#include "platform/httpreply.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QTcpSocket;
class QTimer;

namespace vexa {

// One HTTP/1.1 request and its reply, on a connection of its own that closes
// after it. The request is written once: whatever becomes of the connection,
// it is never sent again, and the caller alone decides what a lost reply
// means. (Qt's HTTP client sends a request again, unasked, when the connection
// closes before the reply begins.) No redirect, no compression.
//
// An exchange takes the route Qt's client would take to the same address: the
// proxy that the system's settings give for it (no_proxy and the like as Qt
// reads them), or none.
//
// The exchanges of the process share a host's connections, at most
// kMaxPerHost under way at once; the others wait for one in the order made.
// An exchange goes by itself once it has ended or been abandoned.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    static constexpr int kMaxPerHost = 6;

    // How a request reaches its host.
    struct Route {
        enum class Kind {
            Direct,  // a connection to the host itself
            Forward, // the whole address, in the request line, to an HTTP proxy
            Tunnel,  // a connection through the proxy (CONNECT or SOCKS5) to the host
        };
        Kind kind = Kind::Direct;
        QNetworkProxy proxy; // the proxy of a Forward or Tunnel route
    };

    // The route to url through the first of proxies (as the system's proxy
    // lookup lists them) that can carry it, picked as Qt's client picks it: an
    // HTTP proxy takes a plain http address whole, while https goes only
    // through a tunnel, so that the certificate is checked against the host.
    // None when no proxy of the list can carry it.
    static std::optional<Route> route(const QUrl &url, const QList<QNetworkProxy> &proxies);

    // Sends method (GET or POST, with no content) to an http or https url.
    // idle: how long the exchange may go without a byte moving, waiting for a
    // connection included; maxBodyBytes: the longest body taken as a reply.
    static HttpExchange *send(const QByteArray &method, const QUrl &url, const Headers &headers,
                              std::chrono::milliseconds idle, qint64 maxBodyBytes);

    // The request line's target, as Qt's HTTP client writes it for the same url:
    // the path and query, or the whole address for a Forward route.
    static QByteArray target(const QUrl &url, Route::Kind kind);

    // Deleting an exchange abandons it.
    ~HttpExchange() override;

    // Ends the exchange without a word: its connection closes, or its place in
    // the line goes, and nothing is signalled after it.
    void abandon();

signals:
    // The whole request is on the connection, encrypted bytes included.
    void sent();
    // A whole reply, whatever its status.
    void replied(const QByteArray &body, int status);
    // No whole reply: no connection, cut short, timed out, malformed, too long.
    void failed();

private:
    friend class HttpLines;
    enum class Stage { Waiting, Open, Ended };

    HttpExchange(QObject *parent, const QUrl &url, const std::optional<Route> &route, QByteArray request,
                 std::chrono::milliseconds idle, qint64 maxBodyBytes);

    void open();
    void write();
    void written();
    void read();
    void closed();
    void end(bool whole);
    void leaveLine();

    const QUrl m_url;
    const std::optional<Route> m_route;
    const QString m_host; // scheme, host and port: the connections it shares
    QByteArray m_request;
    HttpReplyReader m_reader;
    QTimer *m_idle;
    QTcpSocket *m_socket = nullptr;
    Stage m_stage = Stage::Waiting;
    bool m_written = false;
    bool m_sent = false;
};

} // namespace vexa
