/*
 * Starts a local development server binary as a child process for tests, learns the port it picked
 * from its first stdout line, and talks to it over HTTP or HTTPS through a blocking wrapper around
 * QNetworkAccessManager. The `/_test/...` helpers script responses, read back recorded requests
 * and change session state. Each of them goes through send, which prefixes baseUrl, and then
 * sendTo, which runs a local event loop until the reply finishes or a timer aborts it.
 * LoopbackCertificate creates a self-signed loopback certificate with the openssl tool and can
 * install it into Qt's default SSL configuration for its lifetime. RefusingPort binds a loopback
 * socket but never listens, so connections to its port are refused.
 */
#include "devservice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace {

// Used both for process start and for waiting on the port line; the second wait gets its own fresh
// deadline, so startup can take up to twice this.
constexpr int kStartTimeoutMs = 10000;

// Returns the first case-insensitive match; an absent header and a header with an empty value both
// give an empty QByteArray.
QByteArray findHeader(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Expects an array of two-element arrays; a shorter inner array yields null strings for the
// missing items.
QList<QPair<QString, QString>> readPairs(const QJsonValue &value)
{
    QList<QPair<QString, QString>> pairs;
    for (const QJsonValue &pair : value.toArray()) {
        const QJsonArray items = pair.toArray();
        pairs.append({items.at(0).toString(), items.at(1).toString()});
    }
    return pairs;
}

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

// The first match wins. A key that is present maps to a non-null string, empty if its stored value
// is null, while an absent key gives a null QString, so callers can tell them apart with isNull().
QString RecordedRequest::value(const QString &key) const
{
    for (const auto &[k, v] : query) {
        if (k == key)
            return v.isNull() ? QStringLiteral("") : v;
    }
    return {};
}

bool RecordedRequest::has(const QString &key) const
{
    for (const auto &item : query) {
        if (item.first == key)
            return true;
    }
    return false;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

QByteArray ServiceAnswer::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

DevService::DevService() : DevService(Options{}) {}

DevService::DevService(const QString &certFile, const QString &keyFile) : DevService(Options{certFile, keyFile, 0}) {}

// Startup happens inside the constructor; failures are recorded in m_error rather than thrown, and
// m_port is then not set from the server.
DevService::DevService(const Options &options)
    : m_process(new QProcess(this)), m_network(new QNetworkAccessManager(this))
{
    start(options);
}

// Asks the server to stop, waits up to 5 s, then kills it and waits 2 s more; nothing is done if
// it never started or already exited.
DevService::~DevService()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

void DevService::start(const Options &options)
{
    // Port 0 lets the server choose a free port, which it reports on stdout.
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--scripted")};
    if (!options.certFile.isEmpty()) {
        m_tls = true;
        arguments << QStringLiteral("--tls-cert") << options.certFile << QStringLiteral("--tls-key") << options.keyFile;
        // The certificate is kept so sendTo can accept exactly this peer; if the file cannot be
        // read, m_certificate stays null and no SSL errors are ignored.
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(options.certFile);
        if (!certificates.isEmpty())
            m_certificate = certificates.first();
    }
    if (options.sessionTimeoutSeconds > 0)
        arguments << QStringLiteral("--session-timeout") << QString::number(options.sessionTimeoutSeconds);

    // Only stderr is forwarded, so stdout stays readable for the port line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral(VEXA_DEVSERVER_PATH), arguments);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("cannot start the service: ") + m_process->errorString();
        return;
    }
    // The loop body is empty because the condition does the work: it stops once a full line is
    // buffered, the deadline passes, or waitForReadyRead fails, for example when the process
    // exits.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!m_process->canReadLine() && !deadline.hasExpired() &&
           m_process->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    }
    const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
    static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
    const QRegularExpressionMatch match = listening.match(line);
    if (!match.hasMatch()) {
        m_error = QStringLiteral("the service did not report its port: ") + line;
        return;
    }
    m_port = match.captured(1).toInt();
}

QString DevService::baseUrl() const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(m_port);
}

// A failed request or a body that is not a JSON array gives an empty list.
QList<RecordedRequest> DevService::requests()
{
    const ServiceAnswer answer = send("GET", QStringLiteral("/_test/requests"));
    QList<RecordedRequest> requests;
    for (const QJsonValue &item : QJsonDocument::fromJson(answer.body).array()) {
        const QJsonObject object = item.toObject();
        RecordedRequest request;
        request.method = object.value(QStringLiteral("method")).toString();
        request.path = object.value(QStringLiteral("path")).toString();
        request.target = object.value(QStringLiteral("target")).toString();
        request.query = readPairs(object.value(QStringLiteral("query")));
        for (const auto &[name, value] : readPairs(object.value(QStringLiteral("headers"))))
            request.headers.append({name.toUtf8(), value.toUtf8()});
        request.body = object.value(QStringLiteral("body")).toString().toUtf8();
        requests.append(request);
    }
    return requests;
}

bool DevService::script(const QString &path, const QByteArray &body, int status, int delayMs, const QString &mode,
                        int count, const QString &withKey)
{
    // One arg() call: the encoded path holds "%2F", which a second call would take for a marker.
    QString query = QStringLiteral("/_test/script?path=%1&status=%2&delayMs=%3&mode=%4&count=%5")
                        .arg(encoded(path), QString::number(status), QString::number(delayMs), encoded(mode),
                             QString::number(count));
    // Example: path "/a b", status 200 produces "path=%2Fa%20b&status=200…"; withKey is added only
    // when non-empty.
    if (!withKey.isEmpty())
        query += QStringLiteral("&withKey=") + encoded(withKey);
    return send("POST", query, body).ok();
}

bool DevService::refuse(int ms)
{
    return send("GET", QStringLiteral("/_test/refuse?ms=%1").arg(ms)).ok();
}

bool DevService::forget(const QString &aimsid)
{
    return send("GET", QStringLiteral("/_test/forget?aimsid=") + encoded(aimsid)).ok();
}

bool DevService::queueRaw(const QString &aimsid, const QByteArray &eventsXml)
{
    return send("POST", QStringLiteral("/_test/queue?aimsid=") + encoded(aimsid), eventsXml).ok();
}

// Failure returns a null QString and success with an empty body returns an empty non-null one, so
// callers can tell the two apart.
QString DevService::statusMessage(const QString &aimsid)
{
    const ServiceAnswer answer = send("GET", QStringLiteral("/_test/status?aimsid=") + encoded(aimsid));
    if (!answer.ok())
        return {};
    const QString status = QString::fromUtf8(answer.body);
    return status.isNull() ? QStringLiteral("") : status;
}

bool DevService::userLeft(const QString &room, const QString &user)
{
    return send("GET", QStringLiteral("/_test/userLeft?room=%1&user=%2").arg(encoded(room), encoded(user))).ok();
}

// pathAndQuery must already be percent-encoded; fromEncoded keeps sequences like "%2F" instead of
// encoding them again.
ServiceAnswer DevService::send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                               const HeaderList &headers, int timeoutMs)
{
    return sendTo(method, QUrl::fromEncoded((baseUrl() + pathAndQuery).toUtf8()), body, headers, timeoutMs);
}

ServiceAnswer DevService::sendTo(const QByteArray &method, const QUrl &url, const QByteArray &body,
                                 const HeaderList &headers, int timeoutMs)
{
    QNetworkRequest request(url);
    // Redirects are not followed, so tests see the 3xx status and its headers directly.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (method == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    // The unique_ptr deletes the reply on return, after its data has been copied into the answer.
    std::unique_ptr<QNetworkReply> reply(m_network->sendCustomRequest(request, method, body));
    // The test's own certificate is trusted here whatever the client is told.
    const QSslCertificate ours = m_certificate;
    // Errors are ignored only when the peer presents the very certificate loaded in start; the
    // lambda holds its own copy, and the reply as context ends the connection with it.
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                     [raw = reply.get(), ours](const QList<QSslError> &errors) {
                         if (!ours.isNull() && raw->sslConfiguration().peerCertificate() == ours)
                             raw->ignoreSslErrors(errors);
                     });
    // A reply that has already finished will not emit finished again, so the loop is entered only
    // while it is still pending.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // On timeout, abort makes the reply finish with OperationCanceledError, which emits
        // finished and ends the loop.
        QObject::connect(&limit, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
        limit.start(timeoutMs);
        loop.exec();
    }

    ServiceAnswer answer;
    answer.error = reply->error();
    // Stays 0 when no HTTP response arrived, since the attribute is then invalid.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply is closed, so the body is read only while it is still open.
    if (reply->isOpen())
        answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    return answer;
}

// Keeps only exact path matches, in the order the server recorded them.
QList<RecordedRequest> requestsTo(DevService &service, const QString &path)
{
    QList<RecordedRequest> found;
    for (const RecordedRequest &r : service.requests())
        if (r.path == path)
            found.append(r);
    return found;
}

bool makeLoopbackCertificate(const QString &dir, QString *certFile, QString *keyFile, QString *error,
                             const QString &hostName)
{
    QString names = QStringLiteral("subjectAltName=IP:127.0.0.1");
    if (!hostName.isEmpty())
        names += QStringLiteral(",DNS:") + hostName;
    *certFile = dir + QStringLiteral("/cert.pem");
    *keyFile = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                   "-subj", "/CN=127.0.0.1", "-addext", names, "-keyout", *keyFile, "-out", *certFile});
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0) {
        *error = QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    return true;
}

// The current default is saved first so the destructor can restore it; with trusted false the
// files are created but nothing is installed.
LoopbackCertificate::LoopbackCertificate(bool trusted, const QString &hostName)
    : m_original(QSslConfiguration::defaultConfiguration())
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    if (!makeLoopbackCertificate(m_dir.path(), &m_cert, &m_key, &m_error, hostName) || !trusted)
        return;
    QSslConfiguration withOurs = m_original;
    if (!withOurs.addCaCertificates(m_cert))
        m_error = QStringLiteral("the certificate could not be read back");
    else
        QSslConfiguration::setDefaultConfiguration(withOurs);
}

LoopbackCertificate::~LoopbackCertificate()
{
    // Restores unconditionally, which is harmless when the default was never changed.
    QSslConfiguration::setDefaultConfiguration(m_original);
}

// Binding to port 0 gets an ephemeral port, and holding the descriptor keeps it reserved; if
// socket, bind or getsockname fails, m_port keeps its default.
RefusingPort::RefusingPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString RefusingPort::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path;
}
