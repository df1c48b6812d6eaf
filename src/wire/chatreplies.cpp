/*
 * Parses the chat host's XML replies inside readUntilBreak, so a failure keeps what was read:
 * lists become name and id pairs, a join reply its chatsid.
 */
#include "wire/chatreplies.h"

#include "platform/xmldocument.h"

namespace vexa {

ChatList readChatList(const QByteArray &content)
{
    ChatList list;
    list.broke = readUntilBreak([&] {
        const XmlDocument doc = XmlDocument::parse(content);
        for (XmlNode entry : doc.documentElement().at({2, 0}).children()) {
            XmlNode::Cursor fields(entry);
            // Both fields are read before the append, so an entry breaking on either is dropped.
            const QString name = fields.at(0).text();
            const QString id = fields.at(1).text();
            list.entries.append({name, id});
        }
    });
    return list;
}

JoinReply readJoinReply(const QByteArray &content)
{
    JoinReply reply;
    reply.broke = readUntilBreak([&] {
        const XmlDocument doc = XmlDocument::parse(content);
        reply.chatsid = doc.documentElement().textAt({2, 0});
    });
    return reply;
}

} // namespace vexa
