#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class QNetworkAccessManager;
class QProcess;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the development service received it.
struct RecordedRequest {
    QString method;
    QString path;
    QString target;                       // path and query exactly as sent, still percent-encoded
    QList<QPair<QString, QString>> query; // decoded, in the order sent
    HeaderList headers;
    QByteArray body;

    // The first value of a query key; a null string when the key is absent.
    QString value(const QString &key) const;
    bool has(const QString &key) const;
    // Header names compare without regard to case; null when absent.
    QByteArray header(const QByteArray &name) const;
};

// The outcome of one blocking request to the service.
struct ServiceAnswer {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    HeaderList headers;

    bool ok() const { return error == QNetworkReply::NoError && status == 200; }
    QByteArray header(const QByteArray &name) const;
};

// A development service of a test's own: started on a free port with the
// test endpoints on, stopped when this object goes.
//
// The helpers block on a local event loop for at most their timeout, so the
// client under test keeps running meanwhile. While the service refuses
// connections they fail like any other request.
class DevService : public QObject {
public:
    struct Options {
        QString certFile; // with keyFile: serve HTTPS
        QString keyFile;
        int sessionTimeoutSeconds = 0; // 0: the service's own 60 s
    };

    DevService();
    DevService(const QString &certFile, const QString &keyFile);
    explicit DevService(const Options &options);
    ~DevService() override;

    bool isRunning() const { return m_port > 0; }
    QString errorString() const { return m_error; }
    int port() const { return m_port; }
    // "http://127.0.0.1:PORT", or https.
    QString baseUrl() const;

    // Every request so far except the test endpoints', oldest first.
    QList<RecordedRequest> requests();
    // The next `count` requests for `path` get this reply instead of the
    // normal one. mode: "normal", "drop" (half the body, then the connection
    // closes), "close" (closed with no reply), "hang" (no reply until the
    // client gives up or the service stops), "endless" (chunked: the body,
    // then filler without end until the client closes) or "gzipbomb" (about
    // 1 MiB marked Content-Encoding gzip that inflates to 1 GiB of zeros; the
    // body is not used), "late" (the service handles the request at once as
    // usual, and its own reply leaves after delayMs; the body is not used) or
    // "compressed" (as "late", and the reply is compressed in an encoding the
    // client offers; every other reply goes out as written) or "trickle" (the
    // body one byte at a time, delayMs after each, until the client goes) or
    // "gateway" (the service handles the request as usual, and this status
    // and body go out in place of its reply, as from a gateway in front of
    // it) or "unsized" (the status and body with no length, the connection
    // closing at the body's end, so a client cannot tell a body cut short).
    // Otherwise delayMs (up to 600000) holds any reply back first; a client
    // that gives up meanwhile frees the hold.
    // With withKey set, only requests whose query carries that key (such as
    // "message", which a typing notice to the same path lacks) take the
    // script; the others pass it by. A request takes the oldest script for
    // its path that it matches.
    bool script(const QString &path, const QByteArray &body, int status = 200, int delayMs = 0,
                const QString &mode = QStringLiteral("normal"), int count = 1, const QString &withKey = QString());
    // New connections are refused for `ms`, and open ones are cut; the
    // accounts and sessions stay.
    bool refuse(int ms);
    // The service forgets the session, as a restart or its idle time-out
    // does; false when there is no such session.
    bool forget(const QString &aimsid);
    // Appends ready-made "events" elements to a session's queue.
    bool queueRaw(const QString &aimsid, const QByteArray &eventsXml);
    // The latest "/presence/setStatus" message of a session, decoded; a null
    // string when it set none (or there is no such session).
    QString statusMessage(const QString &aimsid);
    // `user` (any name, in any letter case) leaves the room named `room`:
    // that account's sessions drop out of it and every member left gets a
    // "userLeft" chat event naming `user` as given. False for an unknown room.
    bool userLeft(const QString &room, const QString &user);

    // One request to this service. pathAndQuery is sent as it is, so its
    // values must be percent-encoded already.
    ServiceAnswer send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                       const HeaderList &headers = {}, int timeoutMs = 10000);
    // The same for a complete address, such as an event address.
    ServiceAnswer sendTo(const QByteArray &method, const QUrl &url, const QByteArray &body = {},
                         const HeaderList &headers = {}, int timeoutMs = 10000);

private:
    void start(const Options &options);

    QProcess *m_process = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QSslCertificate m_certificate;
    bool m_tls = false;
    int m_port = 0;
    QString m_error;
};

// The requests the service got for one path, in order.
QList<RecordedRequest> requestsTo(DevService &service, const QString &path);

// Makes a self-signed certificate for 127.0.0.1, and for hostName too when
// given, and its key in dir with the openssl command; false (with the reason
// in *error) when that fails.
bool makeLoopbackCertificate(const QString &dir, QString *certFile, QString *keyFile, QString *error,
                             const QString &hostName = QString());

// A certificate for 127.0.0.1 (and hostName when given) and its key, made in a
// folder of their own, and trusted by the process's default TLS configuration
// while the object lives when asked. error() is empty when all went well.
class LoopbackCertificate {
public:
    explicit LoopbackCertificate(bool trusted, const QString &hostName = QString());
    ~LoopbackCertificate();
    LoopbackCertificate(const LoopbackCertificate &) = delete;
    LoopbackCertificate &operator=(const LoopbackCertificate &) = delete;

    QString certFile() const { return m_cert; }
    QString keyFile() const { return m_key; }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QSslConfiguration m_original;
    QString m_cert;
    QString m_key;
    QString m_error;
};

// A loopback port that refuses connections for as long as the object lives. The
// port is bound but never listened on, so no other socket (nor a connection to
// itself) can take it in the meantime, as it could with a port merely closed.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by path.
    QString url(const QString &path = QString()) const;

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
