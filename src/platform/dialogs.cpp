#include "platform/dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QMessageBox>

namespace vexa {

void MsgBox(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

bool SelectColor(QColor &colour, const QString &prompt)
{
    const QColor chosen = QColorDialog::getColor(colour, QApplication::activeWindow(), prompt);
    if (!chosen.isValid())
        return false;
    colour = chosen;
    return true;
}

} // namespace vexa
