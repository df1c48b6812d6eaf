#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class DevService;

namespace vexa {
class frmBuddy;
class frmLogin;
} // namespace vexa

// Answers the client's modal dialogs as a user would: message boxes are read
// and closed; a colour dialog gets the colour chosen in advance.
class ModalWatcher : public QObject {
    Q_OBJECT
public:
    explicit ModalWatcher(QObject *parent = nullptr);

    QStringList messages; // texts of the message boxes seen, in order
    QStringList shown;    // the same as the boxes showed them, markup read as markup
    QColor colourToPick;  // invalid: cancel the colour dialog
    int colourDialogs = 0;

private:
    void poll();
    QTimer m_timer;
};

// Runs the real client in this process against a development service of its own.
class ClientHarness {
public:
    ClientHarness();
    ~ClientHarness();

    DevService &service() { return *m_service; }

    // Start-up as the program does it: menu bar, then the sign-in window.
    void start();
    // Types name and password into the sign-in window and presses Return.
    void typeSignIn(const QString &name, const QString &password);
    // Signs in and waits for the buddy-list window; null on failure.
    vexa::frmBuddy *signIn(const QString &name, const QString &password);
    vexa::frmLogin *login();

    ModalWatcher modals;

private:
    std::unique_ptr<DevService> m_service;
};

// A test main that creates the client's application object.
#define VEXA_TEST_MAIN(TestClass)                                                                                      \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        vexa::App app(argc, argv);                                                                                     \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
