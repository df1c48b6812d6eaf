/*
 * Takes the username and password, posts the sign-in request and, for each token an accepted reply
 * carries, hides itself and shows the session-start window, forwarding its sessionStarted signal.
 * Return in the username field moves to the password field; Return in the password field or a
 * click on the Login label signs in. The same window holds the session values other windows read
 * through session(), and signInAgain brings it back with a message when a session fails or ends.
 */
#include "signin/frmlogin.h"

#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/handler.h"
#include "platform/httpsocket.h"
#include "platform/pictures.h"
#include "signin/frmauth.h"
#include "wire/requests.h"
#include "wire/sessionreplies.h"

namespace vexa {

namespace {

Window::Design design()
{
    Window::Design d;
    d.size = {177, 324};
    d.title = QStringLiteral("Vexa");
    d.resizable = false;
    d.minimizeButton = false;
    d.maximizeButton = false;
    return d;
}

} // namespace

frmLogin::frmLogin() : Window(design())
{
    cnvLogo = new Canvas(area());
    cnvLogo->setBackdrop(Pictures::_x_vexasmpng3());
    place(cnvLogo, "cnvLogo", 13, 23, 150, 165);

    txtUsername = new TextField(area());
    place(txtUsername, "txtUsername", 24, 210, 136, 22);
    setBlackOnWhite(txtUsername);

    txtPassword = new TextField(area());
    place(txtPassword, "txtPassword", 24, 254, 136, 22);
    txtPassword->setEchoMode(QLineEdit::Password);
    setBlackOnWhite(txtPassword);
    setTabOrder(txtUsername, txtPassword);

    Rectangle1 = new RectangleShape(rgb(0x000000), rgb(0xFF0004), rgb(0xFF0400), area());
    place(Rectangle1, "Rectangle1", 52, 289, 76, 20);

    StaticText1 = new Label(QStringLiteral("Login"), area());
    place(StaticText1, "StaticText1", 72, 289, 49, 19);
    StaticText1->setAlignment(Qt::AlignCenter);
    StaticText1->setStyleSheet(QStringLiteral("color: #FF0019;"));
    StaticText1->setCursor(Qt::PointingHandCursor);

    sock = new HttpSocket(this);
    sock->setObjectName(QStringLiteral("sock"));

    txtUsername->onKeyDown([this](const QString &key) { return txtUsername_KeyDown(key); });
    txtPassword->onKeyDown([this](const QString &key) { return txtPassword_KeyDown(key); });
    connect(StaticText1, &Label::mouseDown, this, [this] { StaticText1_MouseDown(); });
    connect(sock, &HttpSocket::pageReceived, this,
            [this](const QByteArray &content, int status) { sock_PageReceived(content, status); });
    connect(sock, &HttpSocket::error, this, [this] { sock_Error(); });
}

QString frmLogin::unreachableText()
{
    return QStringLiteral("The Vexa service could not be reached. Check your connection and try again.");
}

void frmLogin::signInAgain(const QString &why)
{
    // The one of the session before is hidden, and showing it again would send nothing.
    if (auto *auth = Window::find<frmAuth>())
        auth->close();
    showInFront();
    MsgBox(why);
}

bool frmLogin::txtUsername_KeyDown(const QString &key)
{
    // A key text whose first character is a carriage return (code 13) is taken as Return.
    if (key.at(0).unicode() == 13)
        txtPassword->setFocus();
    return false;
}

bool frmLogin::txtPassword_KeyDown(const QString &key)
{
    if (key.at(0).unicode() == 13)
        signIn();
    return false;
}

bool frmLogin::StaticText1_MouseDown()
{
    signIn();
    return false;
}

void frmLogin::signIn()
{
    const QString user = txtUsername->text();
    const QString password = txtPassword->text();
    // Each empty field gets its own message, so both may show before the single return below.
    if (user.isEmpty())
        MsgBox(QStringLiteral("You need to enter a username in the username box!"));
    if (password.isEmpty())
        MsgBox(QStringLiteral("You need to enter a password in the password box!"));
    if (user.isEmpty() || password.isEmpty())
        return;

    // The headers are put on the socket before each post that needs them.
    for (const auto &[name, value] : signInHeaders())
        sock->setRequestHeader(name, value);
    sock->post(signInUrl(user, password));
}

void frmLogin::sock_PageReceived(const QByteArray &content, int status)
{
    runHandler("sign-in reply", [&] {
        const SignInReply reply = readSignInReply(content, status);
        if (!reply.accepted) {
            // Only a refusal by the service reads as wrong credentials; any other unaccepted reply
            // is reported as unreachable.
            MsgBox(reply.refused ? QStringLiteral("Incorrect Username or Password") : unreachableText());
            return;
        }
        // Each token overwrites the one before, and Qt::UniqueConnection refuses a second
        // identical connection, so a reused session-start window forwards sessionStarted once.
        for (const QString &t : reply.tokens) {
            token = t;
            hide();
            // Its reply comes from the event loop, so connecting after its
            // opening has sent the request is in time.
            frmAuth *auth = Window::instance<frmAuth>();
            connect(auth, &frmAuth::sessionStarted, this, &frmLogin::sessionStarted, Qt::UniqueConnection);
            auth->show();
        }
        // The handler ends at a break only after the tokens read before it have been used.
        stopAtBreak(reply.broke);
    });
}

void frmLogin::sock_Error()
{
    // Nothing is hidden or cleared, so the typed fields stay for another try.
    MsgBox(unreachableText());
}

} // namespace vexa
