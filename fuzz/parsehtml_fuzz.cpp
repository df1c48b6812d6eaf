#include "conversation/markup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Rows come from other people's clients, so any bytes may arrive. Beyond not
// crashing, check the few properties the message windows rely on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const QList<vexa::StyleRun> runs = vexa::parsehtml(text);
    if (runs.isEmpty() || runs.last().text != QLatin1String("\n"))
        std::abort();
    qsizetype shown = 0;
    for (const vexa::StyleRun &run : runs)
        shown += run.text.size();
    // Each piece gains one blank and a decoded reference is never longer than
    // what was typed; anything more means text is being repeated.
    if (shown > 2 * text.size() + 1)
        std::abort();

    if (vexa::decodeEntities(text).size() > text.size())
        std::abort();
    if (vexa::decodeEntities(vexa::escapeHtml(text)) != text)
        std::abort();

    const QColor color = vexa::tocolor(text);
    if (!color.isValid() || vexa::tocolor(vexa::colortohex(color).mid(1)) != color)
        std::abort();

    // What one client sends must render as the same text on the other.
    if (!text.isEmpty()) {
        const QString row =
            vexa::queuedMessageRow(QStringLiteral("ann"), vexa::outgoingMessageHtml(text, color, false, false, false));
        const QList<vexa::StyleRun> back = vexa::parsehtml(row);
        if (back.size() != 4 || back[1].text != u' ' + text || back[1].textColor != color)
            std::abort();
    }
    return 0;
}
