#pragma once

#include <QApplication>

namespace vexa {

class MenuBar;

// The application object: version 0.0.4, the application's menu bar.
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
