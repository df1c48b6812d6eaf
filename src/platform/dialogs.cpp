/*
 * Wraps Qt's modal message, colour and open-file dialogs over the active window. A stored chooser
 * function, set by setOpenFileChooser, takes the open-file dialog's place whenever it is
 * non-empty.
 */
#include "platform/dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace vexa {

namespace {

std::function<QString()> &openFileChooser()
{
    // A function-local static, so the same chooser is seen by every call and exists from first
    // use.
    static std::function<QString()> chooser;
    return chooser;
}

} // namespace

void MsgBox(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Names from the service go into these texts; none is markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool SelectColor(QColor &colour, const QString &prompt)
{
    const QColor chosen = QColorDialog::getColor(colour, QApplication::activeWindow(), prompt);
    // An invalid colour means the user cancelled; colour is then left as it was.
    if (!chosen.isValid())
        return false;
    colour = chosen;
    return true;
}

QString GetOpenFolderItem()
{
    if (openFileChooser())
        return openFileChooser()();
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow());
    // An empty path, as on cancel, is returned as a null string.
    return path.isEmpty() ? QString() : path;
}

void setOpenFileChooser(std::function<QString()> chooser)
{
    openFileChooser() = std::move(chooser);
}

} // namespace vexa
