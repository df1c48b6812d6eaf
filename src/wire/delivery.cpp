/*
 * Maps how a message request ended to a Delivery, checking the transport first, then the HTTP
 * status, then the status code named in the reply body.
 */
#include "wire/delivery.h"

#include "wire/reading.h"

namespace vexa {

Delivery messageDelivery(const RequestEnd &end)
{
    if (!end.answered)
        return end.sent ? Delivery::MaybeNotSent : Delivery::NotSent;
    if (end.status >= 500)
        return Delivery::MaybeNotSent;
    if (end.status < 200 || end.status >= 300)
        return Delivery::NotSent;
    const std::optional<int> code = readStatusCode(end.body);
    if (!code)
        return Delivery::MaybeNotSent;
    return *code == 200 ? Delivery::Sent : Delivery::NotSent;
}

} // namespace vexa
