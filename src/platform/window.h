#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSize>

#include <functional>

class QAction;

namespace vexa {

class MenuBar;

// A top-level window of the client. Windows find each other through the list of
// open windows: single-instance accessors by class, message windows by title.
class Window : public QMainWindow {
    Q_OBJECT
public:
    struct Design {
        QSize size;
        QString title;
        bool resizable = true;
        bool minimizeButton = true;
        bool maximizeButton = true;
        bool visible = true;
        QColor background = QColor(0, 0, 0);
        const MenuBar *menuBar = nullptr; // nullptr: the application's menu bar
    };

    ~Window() override;

    // The open window of class T, or a new one (built, opened, shown by its design).
    template <class T> static T *instance()
    {
        for (Window *w : s_open)
            if (auto *t = qobject_cast<T *>(w))
                return t;
        return create<T>();
    }

    // The first open window that is a T, or nullptr. T may be a window class
    // or a base that is no QObject (the chat tables, the style flags).
    template <class T> static T *find()
    {
        for (Window *w : s_open)
            if (auto *t = dynamic_cast<T *>(w))
                return t;
        return nullptr;
    }

    // A new window of class T, even when one is open already.
    template <class T> static T *create()
    {
        auto *w = new T; // owned by the list of open windows; deletes itself on close
        w->finishCreation(Opening::Asked);
        return w;
    }

    // A new window of class T that the client opens by itself, for something
    // that came in: shown without taking the keyboard from the window the user
    // is typing in. Once on screen it is a window like any other.
    template <class T> static T *createUnasked()
    {
        auto *w = new T; // as in create()
        w->finishCreation(Opening::Unasked);
        return w;
    }

    // Every open window of class T whose title equals t (letter case aside), in list order.
    template <class T> static QList<T *> withTitle(const QString &t)
    {
        QList<T *> found;
        forEachWithTitle<T>(t, [&](T *w) { found.append(w); });
        return found;
    }
    // Calls f on each of them, without making a list: rooms route thousands of
    // members a reply. The walk keeps to the windows open when it starts: one
    // that f closes or deletes is passed over without skipping the next, and
    // one that f opens is not visited.
    template <class T, class F> static void forEachWithTitle(const QString &t, F &&f)
    {
        const QList<Window *> open = s_open; // shared: copied only if a window opens or closes meanwhile
        const quint64 newer = s_nextSerial;  // a new window may take a deleted one's address
        for (Window *w : open) {
            if (!open.isSharedWith(s_open) && (!s_open.contains(w) || w->m_serial >= newer))
                continue;
            if (auto *m = qobject_cast<T *>(w); m && m->hasTitle(t))
                f(m);
        }
    }

    // In creation order; a window leaves the list as it closes, before it is deleted.
    static const QList<Window *> &openWindows() { return s_open; }
    // Deletes every window, open or closed and awaiting deletion (end of the program, tests).
    static void closeAll();

    static void setApplicationMenuBar(const MenuBar *bar);
    static const MenuBar *applicationMenuBar() { return s_appMenuBar; }

    // The title as set; the one shown reads the same, "[*]" included.
    QString title() const { return m_title; }
    void setTitle(const QString &t);
    bool hasTitle(const QString &t) const;

    // Shows the window in front of the others, with the focus, restored if it
    // was minimised: one shown again may lie behind them.
    void showInFront();

    // The control or menu item with this Name.
    QObject *control(const QString &name) const;
    QAction *menuItem(const QString &name) const;

    // The size of the window's content, without its menu bar.
    int contentWidth() const;
    int contentHeight() const;

protected:
    explicit Window(const Design &design);

    // The content area: controls are placed on it at their design positions.
    QWidget *area() const { return m_area; }
    // Binds a menu item of this window's bar by its Name.
    void addMenuHandler(const QString &name, std::function<bool()> handler);

    virtual void eventOpen() {}
    virtual void eventClose() {}
    virtual void eventResized() {}

    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Opening { Asked, Unasked };
    void finishCreation(Opening opening);
    void menuItemChosen(QAction *action);

    static inline QList<Window *> s_open;
    static inline QList<Window *> s_closing; // closed, their deletion not yet come
    static inline const MenuBar *s_appMenuBar = nullptr;
    static inline quint64 s_nextSerial = 0;

    const quint64 m_serial = s_nextSerial++;
    Design m_design;
    QString m_title;
    QWidget *m_area;
    QHash<QString, std::function<bool()>> m_menuHandlers;
    // The window that had the keyboard when this one was opened unasked, until
    // this one is first on screen.
    QPointer<QWidget> m_keyboardOwner;
};

} // namespace vexa
