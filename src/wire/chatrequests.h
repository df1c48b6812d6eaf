#pragma once

#include <QString>
#include <QUrl>

// The chat host's request addresses. Every value goes in percent-encoded, so a
// category id or room name holding "&", "=" or a blank stays one value.
namespace vexa {

QUrl listCategoriesUrl();
QUrl listRoomsUrl(const QString &categoryId);
QUrl createAndJoinChatUrl(const QString &aimsid, const QString &roomName);
QUrl sendChatMessageUrl(const QString &aimsid, const QString &chatsid, const QString &messageHtml);

} // namespace vexa
