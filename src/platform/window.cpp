#include "platform/window.h"

#include "platform/menubar.h"
#include "platform/text.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QWindow>

#include <utility>

namespace vexa {

Window::Window(const Design &design) : m_design(design), m_area(new QWidget(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
    if (design.minimizeButton)
        flags |= Qt::WindowMinimizeButtonHint;
    if (design.maximizeButton && design.resizable)
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
    setTitle(design.title);

    const MenuBar *bar = design.menuBar ? design.menuBar : s_appMenuBar;
    if (bar) {
        QMenuBar *widget = bar->createWidget(this);
        setMenuBar(widget);
        connect(widget, &QMenuBar::triggered, this, &Window::menuItemChosen);
    }

    m_area->setObjectName(QStringLiteral("area"));
    m_area->setAutoFillBackground(true);
    QPalette palette = m_area->palette();
    palette.setColor(QPalette::Window, design.background);
    m_area->setPalette(palette);
    m_area->installEventFilter(this);
    setCentralWidget(m_area);

    const int menuHeight = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    const QSize size(design.size.width(), design.size.height() + menuHeight);
    if (design.resizable) {
        setMinimumSize(64, 64 + menuHeight);
        resize(size);
    } else {
        setFixedSize(size);
    }
    s_open.append(this);
}

Window::~Window()
{
    s_open.removeOne(this);
    s_closing.removeOne(this);
}

void Window::finishCreation(Opening opening)
{
    eventOpen();
    if (!m_design.visible)
        return;
    if (opening == Opening::Asked) {
        show();
        return;
    }
    // A window manager keeps the keyboard where it is. A platform without one
    // (the offscreen one) activates every window it shows, before the window is
    // even on screen: no user can have asked for an activation that early, and
    // it goes back to the window that had the keyboard.
    m_keyboardOwner = QApplication::activeWindow();
    setAttribute(Qt::WA_ShowWithoutActivating);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (m_keyboardOwner)
        windowHandle()->installEventFilter(this);
}

void Window::closeAll()
{
    // Deleting a window takes it out of its list.
    while (!s_open.isEmpty())
        delete s_open.last();
    while (!s_closing.isEmpty())
        delete s_closing.last();
}

void Window::setApplicationMenuBar(const MenuBar *bar)
{
    s_appMenuBar = bar;
}

void Window::setTitle(const QString &t)
{
    m_title = t;
    // Qt takes "[*]" for the modified mark and shows "[*][*]" as a plain "[*]":
    // a room's name is shown as the service sent it.
    QString shown = t;
    shown.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    setWindowTitle(shown);
}

bool Window::hasTitle(const QString &t) const
{
    return sameText(m_title, t);
}

void Window::showInFront()
{
    // A minimised window would stay an icon: raising it shows nothing.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    m_keyboardOwner = nullptr;
    show();
    raise();
    activateWindow();
}

QObject *Window::control(const QString &name) const
{
    return findChild<QObject *>(name);
}

QAction *Window::menuItem(const QString &name) const
{
    return menuWidget() ? menuWidget()->findChild<QAction *>(name) : nullptr;
}

int Window::contentWidth() const
{
    return m_area->width();
}

int Window::contentHeight() const
{
    return m_area->height();
}

void Window::addMenuHandler(const QString &name, std::function<bool()> handler)
{
    m_menuHandlers.insert(name, std::move(handler));
    if (QAction *action = menuItem(name))
        action->setEnabled(true);
}

void Window::menuItemChosen(QAction *action)
{
    if (action->menuRole() == QAction::QuitRole) {
        QCoreApplication::exit(0);
        return;
    }
    if (auto handler = m_menuHandlers.value(action->objectName()))
        handler();
}

bool Window::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate && m_keyboardOwner) {
        if (const QPointer<QWidget> owner = std::exchange(m_keyboardOwner, nullptr); owner->isVisible())
            owner->activateWindow();
    }
    return QMainWindow::event(event);
}

void Window::closeEvent(QCloseEvent *event)
{
    eventClose();
    event->accept();
    // Deletion comes later, from the event loop; until then no lookup may find
    // the closed window and hand it work.
    s_open.removeOne(this);
    s_closing.append(this);
}

bool Window::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Resize)
        eventResized();
    else if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        m_keyboardOwner = nullptr;
        watched->removeEventFilter(this);
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace vexa
