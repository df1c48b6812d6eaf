/*
 * Turns a flat design table into a two-level tree of menus and their items, then builds a new
 * QMenuBar from that tree for each window that asks. The constructor must read each menu row
 * before the rows that name it. child() searches the tree by name, and createWidget() copies
 * names, texts, shortcuts and visibility onto the widgets.
 */
#include "platform/menubar.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace vexa {

MenuBar::MenuBar(std::span<const MenuItemSpec> table)
{
    for (const MenuItemSpec &row : table) {
        Item item{QString::fromUtf8(row.name),
                  QString::fromUtf8(row.text),
                  QKeySequence(QString::fromUtf8(row.shortcut)),
                  row.kind,
                  row.visible,
                  {}};
        // Items go to the menu at index menu - 1, so row.menu counts from 1 and must name a menu
        // row read earlier in the table.
        if (row.kind == MenuItemSpec::Menu)
            m_menus.append(item);
        else
            m_menus[row.menu - 1].children.append(item);
    }
}

const MenuBar::Item *MenuBar::child(const QString &name) const
{
    for (const Item &menu : m_menus) {
        // Menus are checked before their own items, and when names repeat, the first match in
        // table order wins.
        if (menu.name == name)
            return &menu;
        for (const Item &item : menu.children)
            if (item.name == name)
                return &item;
    }
    return nullptr;
}

QMenuBar *MenuBar::createWidget(QWidget *parent) const
{
    auto *bar = new QMenuBar(parent);
    for (const Item &menuItem : m_menus) {
        QMenu *menu = bar->addMenu(menuItem.text);
        menu->setObjectName(menuItem.name);
        menu->menuAction()->setObjectName(menuItem.name);
        menu->menuAction()->setVisible(menuItem.visible);
        for (const Item &item : menuItem.children) {
            QAction *action = item.text == QLatin1String("-") ? menu->addSeparator() : menu->addAction(item.text);
            action->setObjectName(item.name);
            action->setShortcut(item.shortcut);
            action->setVisible(item.visible);
            // Only quitting is live everywhere; the rest wait for a handler of the
            // window, so no item is enabled that does nothing when chosen.
            action->setEnabled(item.kind == MenuItemSpec::Quit);
            if (item.kind == MenuItemSpec::Quit)
                action->setMenuRole(QAction::QuitRole);
        }
    }
    return bar;
}

} // namespace vexa
