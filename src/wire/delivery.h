#pragma once

#include "platform/requestqueue.h"

#include <QByteArray>

#include <optional>

namespace vexa {

// What became of a message, as far as the client can know.
enum class Delivery {
    Sent,         // the service took it
    NotSent,      // certainly not taken: no connection, an error status, a refusal in the reply
    MaybeNotSent, // unknown: the request left, and no whole reply came
};

// The status code a reply names in its body, as in
// "<response><statusCode>461</statusCode>...": the root "response" and its
// child "statusCode", in any namespace. None when the body is no such reply:
// not XML, cut short, an HTML error page, a code that is no number.
std::optional<int> readStatusCode(const QByteArray &content);

// Judges a message request by how it ended. The service names most refusals
// in the body of a 200 reply; a reply with no readable code counts by its HTTP
// status alone.
Delivery messageDelivery(const RequestEnd &end);

} // namespace vexa
