#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace vexa {

// The service's three hosts: scheme, host and port, no trailing slash.
struct ServiceHosts {
    QString auth;
    QString session;
    QString chat;
};

// The hosts the client was built with.
const ServiceHosts &serviceHosts();
// Tests point the client at a service of their own.
void setServiceHostsForTesting(const ServiceHosts &hosts);

inline constexpr char kDeveloperKey[] = "Rq5VbX8mTw3HcL2z";

bool isLoopbackHost(const QString &host);

// The request addresses, keys in the order the service's other clients send
// them. Every value the client puts into an address is percent-encoded; the
// event address handed out by the service is used as it comes.
QUrl signInUrl(const QString &user, const QString &password);
// The sign-in's request headers, in the order they are set.
QList<QPair<QByteArray, QByteArray>> signInHeaders();
QUrl sessionStartUrl(const QString &token);
// Ends the session, so that the service no longer counts the user as present.
QUrl endSessionUrl(const QString &aimsid);
QUrl eventsUrl(const QString &fetchbaseurl);
QUrl addBuddyUrl(const QString &aimsid, const QString &buddy, const QString &group);
QUrl sendImUrl(const QString &aimsid, const QString &to, const QString &messageHtml);
QUrl typingStoppedUrl(const QString &aimsid, const QString &to);
QUrl setTypingUrl(const QString &aimsid, const QString &to);
// The status message goes without its zero characters.
QUrl setStatusUrl(const QString &aimsid, const QString &statusMsg);

} // namespace vexa
