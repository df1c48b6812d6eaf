#pragma once

#include <QString>
#include <QUrl>

namespace vexa {

// The status-message request to the chat host. Both values are percent-encoded;
// the message goes without its zero characters.
QUrl setStatusUrl(const QString &aimsid, const QString &statusMsg);

} // namespace vexa
