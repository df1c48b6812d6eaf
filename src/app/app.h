#pragma once

#include <QApplication>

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

// The whole program: the application object, start-up and the event loop.
int runClient(int argc, char **argv);

} // namespace vexa
