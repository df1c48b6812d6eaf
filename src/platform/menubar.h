#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <span>

class QMenuBar;
class QWidget;

namespace vexa {

// One row of a menu bar's design table: a menu (menu index and no parent) or an item of it.
struct MenuItemSpec {
    enum Kind { Menu, Item, Quit, Apple };
    int menu; // 1-based menu the row belongs to
    Kind kind;
    const char *name;
    const char *text; // "&" marks the access key, "-" a separator line
    const char *shortcut;
    bool visible;
};

// A menu bar built once from its design table; every window that shows it gets
// its own widgets made from the same tree.
class MenuBar {
public:
    struct Item {
        QString name;
        QString text;
        QKeySequence shortcut;
        MenuItemSpec::Kind kind;
        bool visible;
        QList<Item> children;
    };

    explicit MenuBar(std::span<const MenuItemSpec> table);

    const QList<Item> &menus() const { return m_menus; }
    // The item with this Name anywhere in the tree, or nullptr.
    const Item *child(const QString &name) const;

    // Builds the widgets for one window. Actions carry the item Name as objectName.
    QMenuBar *createWidget(QWidget *parent) const;

private:
    QList<Item> m_menus;
};

} // namespace vexa
