#pragma once

#include <QColor>
#include <QString>

namespace vexa {

// A modal message box over the active window.
void MsgBox(const QString &text);
// The modal colour dialog, starting from colour; true when the user confirmed
// a colour, which is then left in colour.
bool SelectColor(QColor &colour, const QString &prompt);

} // namespace vexa
