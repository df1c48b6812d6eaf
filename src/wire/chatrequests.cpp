/*
 * Builds the chat host's request addresses by appending a path and query to its base from
 * serviceHosts, each asking for an XML reply.
 */
#include "wire/chatrequests.h"

#include "wire/requests.h"
#include "wire/url.h"

namespace vexa {

namespace {

QUrl chatAddress(const QString &pathAndQuery)
{
    // The base is joined by plain concatenation, so every path passed in starts with its own
    // slash.
    return QUrl(serviceHosts().chat + pathAndQuery);
}

} // namespace

QUrl listCategoriesUrl()
{
    return chatAddress(QStringLiteral("/chat/listCategories?f=xml"));
}

QUrl listRoomsUrl(const QString &categoryId)
{
    return chatAddress(QStringLiteral("/chat/listRooms?f=xml&categoryId=") + encodeurl(categoryId));
}

QUrl createAndJoinChatUrl(const QString &aimsid, const QString &roomName)
{
    return chatAddress(QStringLiteral("/chat/createAndJoinChat?f=xml&aimsid=") + encodeurl(aimsid) +
                       QStringLiteral("&roomName=") + encodeurl(roomName));
}

QUrl sendChatMessageUrl(const QString &aimsid, const QString &chatsid, const QString &messageHtml)
{
    return chatAddress(QStringLiteral("/chat/sendMessage?f=xml&aimsid=") + encodeurl(aimsid) +
                       QStringLiteral("&chatsid=") + encodeurl(chatsid) + QStringLiteral("&message=") +
                       encodeurl(messageHtml));
}

} // namespace vexa
