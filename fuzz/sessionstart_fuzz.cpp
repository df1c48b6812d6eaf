#include "wire/sessionreplies.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Session-start replies come from the network: any bytes may arrive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const vexa::SessionStartReply reply = vexa::readSessionStartReply(bytes, 200);
    // The values are read in order and nothing after a break: the session id
    // never without the address, the name never without both.
    if ((reply.aimsid && !reply.fetchbaseurl) || (reply.myusername && !reply.aimsid))
        std::abort();
    // Whole exactly when the last value was reached.
    if (bool(reply.broke) == bool(reply.myusername))
        std::abort();
    // Under a 5xx nothing is the service's own answer.
    if (vexa::readSessionStartReply(bytes, 502).fromService)
        std::abort();
    return 0;
}
