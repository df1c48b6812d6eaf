#pragma once

#include <QApplication>

#include <chrono>

namespace vexa {

class MenuBar;

// The application object: Qt's, told the program's name and version. The menu
// bar that windows take by default is MenuBar1(), handed to Window at start-up.
class App : public QApplication {
    Q_OBJECT
public:
    App(int &argc, char **argv);
};

// The application's menu bar, built once from its design table.
const MenuBar &MenuBar1();

// Everything start-up does before the event loop: the menu bar in place, then
// the sign-in window as the first and only window.
void startClient();

// The whole program: the application object, start-up, the event loop and its end.
int runClient(int argc, char **argv);

// The end of the program once its event loop has returned: every window goes at
// once, nothing new is sent, and the messages already shown as said are given
// until limit to go out or fail, with nothing told of them; what is left then
// is abandoned. Last, a session still open is ended, its reply awaited for a
// few seconds at most.
void finishClient(std::chrono::milliseconds limit);

} // namespace vexa
