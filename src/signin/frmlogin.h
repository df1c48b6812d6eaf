#pragma once

#include "platform/window.h"

#include <QByteArray>

namespace vexa {

class Canvas;
class HttpSocket;
class Label;
class RectangleShape;
class TextField;

// The sign-in window, and the keeper of the session values of the whole run.
class frmLogin : public Window {
    Q_OBJECT
public:
    frmLogin();

    // The session values: empty until written, then kept, except that the
    // session id and the event address go when the service ends the session.
    QString token;
    QString aimsid;
    QString fetchbaseurl;
    QString myusername;

    // False before the first session and between one the service ended and the
    // next: nothing can be sent then.
    bool hasSession() const { return !aimsid.isEmpty(); }

    // Shown when the service cannot be reached.
    static QString unreachableText();

    // Back to signing in, with what was typed still in the fields, once a
    // session failed to start or the service ended it: the window comes back,
    // then the message box says why. The next sign-in opens a new session-start
    // window, which sends a new request.
    void signInAgain(const QString &why);

    Canvas *cnvLogo;
    TextField *txtUsername;
    TextField *txtPassword;
    RectangleShape *Rectangle1;
    Label *StaticText1;
    HttpSocket *sock;

signals:
    // Passed on from each session-start window this window opens.
    void sessionStarted();

private:
    bool txtUsername_KeyDown(const QString &key);
    bool txtPassword_KeyDown(const QString &key);
    bool StaticText1_MouseDown();
    void sock_PageReceived(const QByteArray &content, int status);
    void sock_Error();
    void signIn();
};

// The sign-in window, through which every other window reaches the session values.
inline frmLogin *session()
{
    return Window::instance<frmLogin>();
}

} // namespace vexa
