/*
 * Builds the request addresses for the service's auth, session and chat hosts, plus the sign-in
 * headers. Each builder joins a host from serviceHosts with a path and a query, and
 * percent-encodes every caller value with encodeurl. eventsUrl is the exception: it uses the fetch
 * base the service handed out as it is. The hosts live in one function-local static filled from
 * build settings. setServiceHostsForTesting overwrites that static in place, so every address
 * built afterwards uses the test hosts.
 */
#include "wire/requests.h"

#include "vexaconfig.h"
#include "wire/url.h"

#include <QHostAddress>

namespace vexa {

namespace {

// Built on first use and shared by serviceHosts and the test setter, so a change made by the
// setter is seen by all builders.
ServiceHosts &hosts()
{
    static ServiceHosts h{QStringLiteral(VEXA_AUTH_URL), QStringLiteral(VEXA_SESSION_URL),
                          QStringLiteral(VEXA_CHAT_URL)};
    return h;
}

// The developer key goes into the addresses as it is, without percent-encoding.
QString key()
{
    return QString::fromLatin1(kDeveloperKey);
}

} // namespace

const ServiceHosts &serviceHosts()
{
    return hosts();
}

void setServiceHostsForTesting(const ServiceHosts &h)
{
    hosts() = h;
}

bool isLoopbackHost(const QString &host)
{
    // "localhost" counts in any letter case. Other names are never resolved; only literal
    // addresses are checked.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl signInUrl(const QString &user, const QString &password)
{
    // The password must never cross a network in the clear: away from this
    // machine the sign-in always goes over TLS, with the certificate checked.
    QUrl base(serviceHosts().auth);
    // Loopback hosts keep their scheme. Any other non-https host is switched to https.
    if (!isLoopbackHost(base.host()) && base.scheme() != QLatin1String("https")) {
        base.setScheme(QStringLiteral("https"));
        // An explicit port 80 is dropped so that https uses its default port. Any other explicit
        // port is kept.
        if (base.port() == 80)
            base.setPort(-1);
    }
    // StripTrailingSlash avoids a double slash before "/auth". The user and password are encoded
    // so that "&" or "=" in them cannot start another query parameter.
    const QString address = base.toString(QUrl::StripTrailingSlash) + QStringLiteral("/auth/clientLogin?devId=") +
                            key() + QStringLiteral("&f=xml&s=") + encodeurl(user) + QStringLiteral("&pwd=") +
                            encodeurl(password);
    return QUrl(address);
}

QList<QPair<QByteArray, QByteArray>> signInHeaders()
{
    // No Accept-Encoding of our own: the transport then offers only what it
    // decodes, and hands over the decoded reply.
    return {
        {"Accept", "*/*"},
        {"User-Agent", "VexaPellmark Mobile"},
        {"Connection", "keep-alive"},
        {"Content-Type", "application/xml"},
        {"Content-Length", "0"},
    };
}

QUrl sessionStartUrl(const QString &token)
{
    // Only the token is encoded. The client name, the version and the list of wanted events are
    // fixed.
    return QUrl(serviceHosts().session + QStringLiteral("/aim/startSession?f=xml&k=") + key() + QStringLiteral("&a=") +
                encodeurl(token) +
                QStringLiteral("&mobile=false&clientName=VexaBrindle&clientVersion=04"
                               "&events=myInfo,presence,buddylist,typing,im,chat"));
}

QUrl endSessionUrl(const QString &aimsid)
{
    return QUrl(serviceHosts().session + QStringLiteral("/aim/endSession?f=xml&aimsid=") + encodeurl(aimsid));
}

QUrl eventsUrl(const QString &fetchbaseurl)
{
    // Appending "&f=xml" forms a parameter only if the base already carries a query.
    return QUrl(fetchbaseurl + QStringLiteral("&f=xml"));
}

QUrl addBuddyUrl(const QString &aimsid, const QString &buddy, const QString &group)
{
    return QUrl(serviceHosts().session + QStringLiteral("/buddylist/addBuddy?f=xml&k=") + key() +
                QStringLiteral("&aimsid=") + encodeurl(aimsid) + QStringLiteral("&buddy=") + encodeurl(buddy) +
                QStringLiteral("&group=") + encodeurl(group));
}

QUrl sendImUrl(const QString &aimsid, const QString &to, const QString &messageHtml)
{
    return QUrl(serviceHosts().session + QStringLiteral("/im/sendIM?f=xml&k=") + key() + QStringLiteral("&aimsid=") +
                encodeurl(aimsid) + QStringLiteral("&t=") + encodeurl(to) + QStringLiteral("&message=") +
                encodeurl(messageHtml));
}

QUrl typingStoppedUrl(const QString &aimsid, const QString &to)
{
    // The same path and keys as sendImUrl, but typingStatus=none takes the place of the message.
    return QUrl(serviceHosts().session + QStringLiteral("/im/sendIM?f=xml&k=") + key() + QStringLiteral("&aimsid=") +
                encodeurl(aimsid) + QStringLiteral("&t=") + encodeurl(to) + QStringLiteral("&typingStatus=none"));
}

QUrl setTypingUrl(const QString &aimsid, const QString &to)
{
    // This request goes to the chat host, asks for JSON, and carries no key.
    return QUrl(serviceHosts().chat + QStringLiteral("/im/setTyping?f=json&aimsid=") + encodeurl(aimsid) +
                QStringLiteral("&typingStatus=typing&t=") + encodeurl(to));
}

QUrl setStatusUrl(const QString &aimsid, const QString &statusMsg)
{
    // encodeurl turns a NUL character into "%00", so removing that text drops it. A literal "%00"
    // typed in the message has already become "%2500" and is kept.
    return QUrl(serviceHosts().chat + QStringLiteral("/presence/setStatus?f=xml&k=") + key() +
                QStringLiteral("&aimsid=") + encodeurl(aimsid) + QStringLiteral("&statusMsg=") +
                encodeurl(statusMsg).remove(QStringLiteral("%00")));
}

} // namespace vexa
