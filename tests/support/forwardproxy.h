#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A forward HTTP proxy on loopback that logs the head of every request it
// receives. It passes on requests whose target is a whole http address, and
// opens CONNECT tunnels only while allowed to. A connection that begins as
// SOCKS5 does is a SOCKS5 tunnel, with no authentication, logged as a
// "SOCKS" request for "host:port". Every host name it is asked
// for resolves to 127.0.0.1, so a name such as "vexa.internal" reaches a
// local service through it and nowhere else.
class ForwardProxy : public QObject {
    Q_OBJECT
public:
    struct Seen {
        QByteArray method;
        QByteArray target;
        QByteArray authorization; // the Proxy-Authorization header; empty when absent
    };

    ForwardProxy();

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:PORT", with credentials when given; "socks5://…" for
    // the same proxy taken as SOCKS5.
    QString url(const QString &credentials = QString(), const QString &scheme = QStringLiteral("http")) const;
    // From now on every new connection is refused.
    void stop();

    bool allowConnect = false;
    // "user:password" that a request must carry, Basic; empty: none asked for.
    QByteArray credentials;
    // From now on requests are turned away with a 403, as a proxy's policy
    // does, before anything is passed on.
    bool refuse = false;
    QList<Seen> seen;

    // The requests seen whose target contains needle.
    QList<Seen> seenFor(const QByteArray &needle) const;

private:
    void accept();
    void read(QTcpSocket *client);
    void readSocks(QTcpSocket *client);
    // Connects to the local port and, once there, writes hello to the client
    // and bytes to the port, then passes on whatever either side sends.
    void pass(QTcpSocket *client, quint16 port, QByteArray bytes, QByteArray hello);

    QTcpServer m_server;
};
