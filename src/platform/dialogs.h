#pragma once

#include <QColor>
#include <QString>

#include <functional>

namespace vexa {

// A modal message box over the active window; the text is shown as it is.
void MsgBox(const QString &text);
// The modal colour dialog, starting from colour; true when the user confirmed
// a colour, which is then left in colour.
bool SelectColor(QColor &colour, const QString &prompt);
// The modal open-file dialog for files of any type: the chosen file's path, or
// a null string when the user cancels.
QString GetOpenFolderItem();
// Puts chooser in the dialog's place (tests pick files with it); an empty
// function brings the dialog back.
void setOpenFileChooser(std::function<QString()> chooser);

} // namespace vexa
