#pragma once

#include "platform/requestqueue.h"

namespace vexa {

// What became of a message, as far as the client can know.
enum class Delivery {
    Sent,         // the service said it took it
    NotSent,      // certainly not taken: it never left, a client error status, a refusal in the reply
    MaybeNotSent, // unknown: it left, and no reply says what became of it
};

// Judges a message request by how it ended. The service names its status in
// the body of every message reply, refusals included, so only a 2xx reply
// naming 200 counts as taken. A 5xx may come from a gateway or a service that
// failed after taking the message, and a 2xx without the service's status
// code is not the service's answer (a sign-in page, a proxy's, a body cut
// short): both leave it unknown.
Delivery messageDelivery(const RequestEnd &end);

} // namespace vexa
