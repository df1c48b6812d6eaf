#include "wire/sessionreplies.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Sign-in replies come from the network: any bytes may arrive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const vexa::SignInReply reply = vexa::readSignInReply(bytes, 200);
    // Without the marker nothing past the status code is read; with it, nothing is refused.
    if ((!reply.accepted && (!reply.tokens.isEmpty() || reply.broke)) || (reply.accepted && reply.refused))
        std::abort();
    return 0;
}
