#pragma once

#include "wire/reading.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexa {

// The sign-in reply.
struct SignInReply {
    // The body holds "<statusText>OK</statusText>".
    bool accepted = false;
    // The token of each child of the root named "data", in order.
    QStringList tokens;
    ReadBreak broke;
};
SignInReply readSignInReply(const QByteArray &content);

// The session-start reply: the event address, the session id and the user's own
// screen name, each present once read.
struct SessionStartReply {
    std::optional<QString> fetchbaseurl;
    std::optional<QString> aimsid;
    std::optional<QString> myusername;
    ReadBreak broke;
};
SessionStartReply readSessionStartReply(const QByteArray &content);

} // namespace vexa
