/*
 * Builds the chat host's setStatus address. The session id and the message are percent-encoded,
 * and each NUL character is removed from the encoded message.
 */
#include "wire/statusrequest.h"

#include "conversation/markup.h"
#include "signin/service.h"

namespace vexa {

QUrl setStatusUrl(const QString &aimsid, const QString &statusMsg)
{
    return QUrl(serviceHosts().chat + QStringLiteral("/presence/setStatus?f=xml&k=") + QLatin1String(kDeveloperKey) +
                QStringLiteral("&aimsid=") + encodeurl(aimsid) + QStringLiteral("&statusMsg=") +
                encodeurl(statusMsg).remove(QStringLiteral("%00")));
}

} // namespace vexa
