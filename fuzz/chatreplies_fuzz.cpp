#include "wire/chatreplies.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Category, room and join replies come from the network: any bytes may arrive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // A list is whole, or broke after the entries it kept.
    const vexa::ChatList list = vexa::readChatList(bytes);
    if (!list.broke && list.entries.isEmpty() && !bytes.contains('<'))
        std::abort();
    // A join reply has its chat session id exactly when it did not break.
    const vexa::JoinReply join = vexa::readJoinReply(bytes);
    if (bool(join.broke) == bool(join.chatsid))
        std::abort();
    return 0;
}
