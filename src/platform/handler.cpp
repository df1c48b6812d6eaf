#include "platform/handler.h"

#include <QLoggingCategory>

namespace vexa::detail {

Q_LOGGING_CATEGORY(lcHandler, "vexa.handler", QtWarningMsg)

void reportHandlerStop(const char *handler, const char *why) noexcept
{
    // Only the handler's name and the reader's own text: never an address,
    // which may carry credentials.
    qCWarning(lcHandler, "%s stopped: %s", handler, why);
}

} // namespace vexa::detail
