/*
 * Lets the user add a screen name to a buddy-list group. Opening the window fills the group popup
 * from the buddy list's group names. The button hands the chosen group and the typed name to the
 * buddy list, which sends the request, and then empties the field.
 */
#include "buddies/frmaddbud.h"

#include "buddies/frmbuddy.h"
#include "platform/controls.h"
#include "signin/frmlogin.h"

namespace vexa {

namespace {

Window::Design design()
{
    Window::Design d;
    d.size = {297, 118};
    d.title = QStringLiteral("Add Buddy");
    return d;
}

} // namespace

frmAddBud::frmAddBud() : Window(design())
{
    popCatz = new PopupMenu(area());
    place(popCatz, "popCatz", 33, 14, 234, 20);
    EditField1 = new TextField(area());
    place(EditField1, "EditField1", 36, 52, 229, 22);
    btnAddFren = new PushButton(QStringLiteral("Add Friend"), area());
    place(btnAddFren, "btnAddFren", 36, 86, 229, 20);
    setTabOrder(popCatz, EditField1);
    setTabOrder(EditField1, btnAddFren);
    connect(btnAddFren, &QPushButton::clicked, this, &frmAddBud::btnAddFren_Action);
}

void frmAddBud::eventOpen()
{
    fillGroups();
}

void frmAddBud::fillGroups()
{
    // A null text marks that nothing was chosen, so the lookup below is skipped.
    const QString chosen = popCatz->currentIndex() >= 0 ? popCatz->text() : QString();
    popCatz->clear();
    for (const QString &group : Window::instance<frmBuddy>()->budcatz)
        popCatz->addRow(group);
    const int kept = chosen.isNull() ? -1 : popCatz->findText(chosen);
    // If "Work" was chosen and is still listed, it stays chosen. If it is gone, the first group is
    // chosen. With no groups, nothing is chosen.
    popCatz->setCurrentIndex(kept >= 0 ? kept : (popCatz->count() > 0 ? 0 : -1));
}

void frmAddBud::btnAddFren_Action()
{
    // With no group to add to, or no session to add with (the service ended
    // it), the typed name stays for when there is one.
    if (popCatz->currentIndex() < 0 || !session()->hasSession())
        return;
    Window::instance<frmBuddy>()->AddFren(popCatz->text(), EditField1->text());
    // The field is emptied only after the name has been handed on.
    EditField1->setText(QString());
}

} // namespace vexa
