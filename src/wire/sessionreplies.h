#pragma once

#include "wire/reading.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexa {

// The sign-in reply, with the HTTP status it came with.
struct SignInReply {
    // The body holds "<statusText>OK</statusText>".
    bool accepted = false;
    // Not accepted, and the service itself said so: the reply names one of its
    // status codes other than 200, under a status below 500. A body without
    // one (empty, an HTML page, cut short) or a 5xx may come from anything on
    // the way, which never judged the credentials.
    bool refused = false;
    // The token of each child of the root named "data", in order.
    QStringList tokens;
    ReadBreak broke;
};
SignInReply readSignInReply(const QByteArray &content, int status);

// The session-start reply: the event address, the session id and the user's own
// screen name, each present once read.
struct SessionStartReply {
    std::optional<QString> fetchbaseurl;
    std::optional<QString> aimsid;
    std::optional<QString> myusername;
    ReadBreak broke;
    // The reply is the service's own answer (see serviceStatusCode): when it
    // gives no session, the service has said so; otherwise nothing has.
    bool fromService = false;
};
SessionStartReply readSessionStartReply(const QByteArray &content, int status);

} // namespace vexa
