/*
 * Shows progress while the session starts: on opening it requests the session start with the
 * sign-in token, then copies the reply's values into the sign-in window. An unbroken reply emits
 * sessionStarted and hides the window; a broken reply or a socket error returns the user to
 * signing in with a message.
 */
#include "signin/frmauth.h"

#include "platform/controls.h"
#include "platform/handler.h"
#include "platform/httpsocket.h"
#include "platform/pictures.h"
#include "signin/frmlogin.h"
#include "wire/requests.h"
#include "wire/sessionreplies.h"

#include <QProgressBar>

namespace vexa {

namespace {

Window::Design design()
{
    Window::Design d;
    d.size = {173, 321};
    d.title = QStringLiteral("Vexa");
    return d;
}

} // namespace

frmAuth::frmAuth() : Window(design())
{
    ProgressBar1 = new QProgressBar(area());
    place(ProgressBar1, "ProgressBar1", 28, 206, 117, 12);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    cnvLogo = new Canvas(area());
    cnvLogo->setBackdrop(Pictures::_x_vexasmpng3());
    place(cnvLogo, "cnvLogo", 15, 14, 135, 174);

    StaticText1 = new Label(QStringLiteral("Doing Auth Stuff"), area());
    place(StaticText1, "StaticText1", 36, 230, 100, 20);
    StaticText1->setStyleSheet(QStringLiteral("color: #BB56C3;"));

    sock = new HttpSocket(this);
    sock->setObjectName(QStringLiteral("sock"));
    connect(sock, &HttpSocket::pageReceived, this,
            [this](const QByteArray &content, int status) { sock_PageReceived(content, status); });
    connect(sock, &HttpSocket::error, this, [this] { sock_Error(); });
}

QString frmAuth::noSessionText()
{
    return QStringLiteral("The Vexa service did not start a session. Please sign in again.");
}

void frmAuth::eventOpen()
{
    sock->get(sessionStartUrl(session()->token));
    // Half the bar marks the request as sent.
    ProgressBar1->setValue(50);
}

void frmAuth::sock_PageReceived(const QByteArray &content, int status)
{
    runHandler("session-start reply", [&] {
        const SessionStartReply reply = readSessionStartReply(content, status);
        frmLogin *login = session();
        // The values read before a break are kept.
        if (reply.fetchbaseurl)
            login->fetchbaseurl = *reply.fetchbaseurl;
        if (reply.aimsid)
            login->aimsid = *reply.aimsid;
        if (reply.myusername)
            login->myusername = *reply.myusername;
        // A refusal, an error page or a reply cut short: there is no session
        // to wait for. Only the service's own answer says it started none.
        if (reply.broke) {
            // The return keeps sessionStarted from firing, and signInAgain closes this window, so
            // the next sign-in starts a new session-start request.
            login->signInAgain(reply.fromService ? noSessionText() : frmLogin::unreachableText());
            return;
        }
        // Emitted only for an unbroken reply, after the values are stored in the sign-in window,
        // where its handlers read them through session().
        emit sessionStarted();
        hide();
    });
}

void frmAuth::sock_Error()
{
    // A transport failure has no reply to judge, so it is reported as unreachable whatever its
    // cause.
    session()->signInAgain(frmLogin::unreachableText());
}

} // namespace vexa
