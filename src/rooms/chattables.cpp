/*
 * Returns the chat tables of the first open window holding them, else one function-local static
 * instance kept across calls.
 */
#include "rooms/chattables.h"

#include "platform/window.h"

namespace vexa {

ChatTables &ChatTables::current()
{
    for (Window *w : Window::openWindows())
        if (auto *tables = dynamic_cast<ChatTables *>(w))
            return *tables;
    static ChatTables unheld;
    return unheld;
}

} // namespace vexa
