#pragma once

#include "platform/handler.h"

#include <QByteArray>

#include <optional>
#include <utility>

namespace vexa {

class XmlNode;

// Where a reader stopped: a reply that gives out part way keeps the values read
// before the break and nothing after it. Empty when the whole reply was read.
using ReadBreak = std::optional<ReplyError>;

// Runs a reading body; a node missing at its position ends it there.
template <class F> ReadBreak readUntilBreak(F &&read)
{
    try {
        std::forward<F>(read)();
        return std::nullopt;
    } catch (const ReplyError &e) {
        return e;
    }
}

// Ends the handler applying a reply at the reply's break, once what was read
// before it has been applied.
inline void stopAtBreak(const ReadBreak &broke)
{
    if (broke)
        throw *broke;
}

// How a reader matches element names: as written, or whatever their namespace prefix.
enum class ElementNames { Exact, AnyPrefix };

// The status code the root of a service reply names in its first child called
// "statusCode"; none when there is no such child or its text is no number.
std::optional<int> statusCodeOf(const XmlNode &root, ElementNames names = ElementNames::Exact);

// The status code a reply names in its body, as in
// "<response><statusCode>461</statusCode>...": the root "response" and its
// child "statusCode", in any namespace. None when the body is no such reply:
// not XML, cut short, an HTML error page, a code that is no number.
std::optional<int> readStatusCode(const QByteArray &content);

// The status code of a reply that is the service's own answer: one naming its
// status code under an HTTP status below 500. None for anything else, which
// may come from whatever stands on the way (a gateway's 5xx page, a network's
// sign-in page, an empty or cut-short body) and says nothing of the request.
std::optional<int> serviceStatusCode(const QByteArray &content, int status);

} // namespace vexa
