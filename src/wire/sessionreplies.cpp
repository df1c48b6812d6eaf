/*
 * Turns the bodies of sign-in and session-start replies into SignInReply and SessionStartReply.
 * Both readers work inside readUntilBreak: values read before a missing node keep what they got,
 * and the break is stored in broke for the caller to act on.
 */
#include "wire/sessionreplies.h"

#include "platform/xmldocument.h"

namespace vexa {

SignInReply readSignInReply(const QByteArray &content, int status)
{
    SignInReply reply;
    // A plain byte search with no parsing, so acceptance stands even when reading breaks later.
    reply.accepted = content.contains("<statusText>OK</statusText>");
    if (!reply.accepted) {
        const std::optional<int> code = serviceStatusCode(content, status);
        // A service code of 200 without the OK text does not count as refused.
        reply.refused = code && *code != 200;
        return reply;
    }
    reply.broke = readUntilBreak([&] {
        const XmlDocument doc = XmlDocument::parse(content);
        for (XmlNode child : doc.documentElement().children())
            if (child.nameIs("data"))
                reply.tokens.append(child.at({3, 1}).text());
    });
    return reply;
}

SessionStartReply readSessionStartReply(const QByteArray &content, int status)
{
    SessionStartReply reply;
    // Decided before reading, so it holds even when reading breaks.
    reply.fromService = serviceStatusCode(content, status).has_value();
    reply.broke = readUntilBreak([&] {
        const XmlDocument doc = XmlDocument::parse(content);
        // Fields are read in order. A break at the session id leaves fetchbaseurl set and the
        // other two empty.
        const XmlNode values = doc.documentElement().child(2);
        reply.fetchbaseurl = values.textAt({0});
        reply.aimsid = values.textAt({1});
        reply.myusername = values.textAt({2, 1});
    });
    return reply;
}

} // namespace vexa
