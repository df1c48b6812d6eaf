#pragma once

#include "platform/stylerun.h"

#include <QColor>
#include <QList>
#include <QString>

// Text helpers for the small HTML texts that messages travel as. None of them
// touches a widget, so the message windows only append the runs they return.
namespace vexa {

// "#RRGGBB" in upper case.
QString colortohex(const QColor &c);

// Reads "RRGGBB" (no "#", either case, anything after the sixth character
// ignored). A pair that is not two hex digits gives the value of its leading
// hex digits, or 0 when it has none.
QColor tocolor(const QString &s);

// Escapes & < > and " for the HTML envelope of an outgoing message and for
// the sender's name in a queued row.
QString escapeHtml(const QString &text);

// Decodes &amp; &lt; &gt; &quot; &apos; &nbsp; and &#NNN; / &#xHH; references.
// Anything it cannot decode (unknown names, code point 0, surrogates, values past
// U+10FFFF) stays as typed.
QString decodeEntities(const QString &text);

// The HTML envelope sent for a message typed by the user. The font element is
// left open: that is the form the other clients expect.
QString outgoingMessageHtml(const QString &text, const QColor &color, bool bold, bool italic, bool underline);

// The row queued for an incoming message: the sender in red, shown as the
// characters it has, then the message as markup.
QString queuedMessageRow(const QString &sender, const QString &message);

// Renders one queued row into the runs to append to the history pane, in order.
// The last run is always the row's own "\n".
QList<StyleRun> parsehtml(const QString &row);

} // namespace vexa
