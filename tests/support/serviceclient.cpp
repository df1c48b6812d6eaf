/*
 * Drives a second account against the development service over HTTP. signIn logs in and starts a
 * session, and it must succeed first: it stores the token, aimsid, event address and screen name
 * that later calls send back. Each method is one blocking exchange through DevService. XML replies
 * go through readOk, which parses them into a pugixml document and checks for an OK status, and
 * values are picked out by child position with xmlChildAt. fetchEvents replaces the event address
 * with the next one taken from each reply.
 */
#include "serviceclient.h"

#include "devservice.h"

#include <QUrl>

namespace {

// Sent as devId at login and as k at session start and with sendIM; setTyping, the chat calls and
// endSession send no key.
const QString kKey = QStringLiteral("Rq5VbX8mTw3HcL2z");

// Encodes the UTF-8 of every character outside the unreserved set, so a value cannot break the
// query: "a b&c" becomes "a%20b%26c".
QString enc(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// An empty string when the path is missing, since an empty node has empty text.
QString textAt(pugi::xml_node node, std::initializer_list<int> positions)
{
    return QString::fromUtf8(xmlChildAt(node, positions).text().get());
}

QString markup(pugi::xml_node node)
{
    // Collects pugixml's output chunks; format_raw means no indentation or line breaks.
    struct Writer : pugi::xml_writer {
        QByteArray out;
        void write(const void *data, size_t size) override
        {
            out.append(static_cast<const char *>(data), static_cast<qsizetype>(size));
        }
    } writer;
    node.print(writer, "", pugi::format_raw);
    return QString::fromUtf8(writer.out);
}

} // namespace

// Each position goes to the first child and then steps that many siblings: {2, 0} takes the third
// child, then its first child. Text nodes count like elements, and an empty list returns node
// itself.
pugi::xml_node xmlChildAt(pugi::xml_node node, std::initializer_list<int> positions)
{
    for (const int position : positions) {
        node = node.first_child();
        for (int i = 0; i < position && node; ++i)
            node = node.next_sibling();
        if (!node)
            return {};
    }
    return node;
}

ServiceClient::ServiceClient(DevService &service) : m_service(service) {}

bool ServiceClient::readOk(const ServiceAnswer &answer, pugi::xml_document &document)
{
    if (answer.error != QNetworkReply::NoError) {
        m_error = QStringLiteral("network error %1").arg(int(answer.error));
        return false;
    }
    // The OK test is a byte search, so the status text can match anywhere in the body; the HTTP
    // status is not checked.
    const pugi::xml_parse_result parsed = document.load_buffer(answer.body.constData(), answer.body.size());
    if (!parsed || !answer.body.contains("<statusText>OK</statusText>")) {
        m_error = QStringLiteral("not an OK reply: ") + QString::fromUtf8(answer.body.left(300));
        return false;
    }
    return true;
}

bool ServiceClient::signIn(const QString &name, const QString &password)
{
    pugi::xml_document login;
    if (!readOk(m_service.send(
                    "POST",
                    QStringLiteral("/auth/clientLogin?devId=%1&f=xml&s=%2&pwd=%3").arg(kKey, enc(name), enc(password))),
                login))
        return false;
    // A reply laid out otherwise yields an empty token, which the session start then sends as is.
    m_token = textAt(login.document_element(), {2, 3, 1});

    pugi::xml_document session;
    if (!readOk(m_service.send("GET", QStringLiteral("/aim/startSession?f=xml&k=%1&a=%2&mobile=false"
                                                     "&clientName=VexaBrindle&clientVersion=04"
                                                     "&events=myInfo,presence,buddylist,typing,im,chat")
                                          .arg(kKey, enc(m_token))),
                session))
        return false;
    const pugi::xml_node root = session.document_element();
    m_eventAddress = textAt(root, {2, 0});
    m_aimsid = textAt(root, {2, 1});
    m_screenName = textAt(root, {2, 2, 1});
    return true;
}

QList<ServiceEvent> ServiceClient::fetchEvents()
{
    pugi::xml_document reply;
    // The stored address is already encoded, so fromEncoded keeps it as is; "&f=xml" needs the
    // address to carry a query already.
    if (!readOk(m_service.sendTo("GET", QUrl::fromEncoded((m_eventAddress + QStringLiteral("&f=xml")).toUtf8())),
                reply))
        return {};
    const pugi::xml_node data = xmlChildAt(reply.document_element(), {2});
    QList<ServiceEvent> events;
    // Only children named "events" are kept, each with its d3p1:type (empty when absent) and its
    // markup; text and other nodes are skipped.
    for (pugi::xml_node event = xmlChildAt(data, {2}); event; event = event.next_sibling()) {
        if (QLatin1String(event.name()) == QLatin1String("events"))
            events.append({QString::fromUtf8(event.attribute("d3p1:type").value()), markup(event)});
    }
    // After a failed fetch the address stays, so the next call retries it.
    m_eventAddress = textAt(data, {1});
    return events;
}

bool ServiceClient::sendIM(const QString &to, const QString &html)
{
    pugi::xml_document reply;
    return readOk(m_service.send("GET", QStringLiteral("/im/sendIM?f=xml&k=%1&aimsid=%2&t=%3&message=%4")
                                            .arg(kKey, enc(m_aimsid), enc(to), enc(html))),
                  reply);
}

bool ServiceClient::setTyping(const QString &to, const QString &status)
{
    // The reply is JSON, so readOk does not apply; success needs HTTP 200, no network error and
    // "statusCode":200 in the body.
    const ServiceAnswer answer = m_service.send(
        "GET",
        QStringLiteral("/im/setTyping?f=json&aimsid=%1&typingStatus=%2&t=%3").arg(enc(m_aimsid), enc(status), enc(to)));
    if (!answer.ok() || !answer.body.contains("\"statusCode\":200")) {
        m_error = QStringLiteral("typing notice not accepted: ") + QString::fromUtf8(answer.body.left(300));
        return false;
    }
    return true;
}

QString ServiceClient::joinChat(const QString &roomName)
{
    pugi::xml_document reply;
    if (!readOk(m_service.send("GET", QStringLiteral("/chat/createAndJoinChat?f=xml&aimsid=%1&roomName=%2")
                                          .arg(enc(m_aimsid), enc(roomName))),
                reply))
        return {};
    // Empty when the node is missing, as on failure.
    return textAt(reply.document_element(), {2, 0});
}

bool ServiceClient::sendChatMessage(const QString &chatsid, const QString &html)
{
    pugi::xml_document reply;
    return readOk(m_service.send("GET", QStringLiteral("/chat/sendMessage?f=xml&aimsid=%1&chatsid=%2&message=%3")
                                            .arg(enc(m_aimsid), enc(chatsid), enc(html))),
                  reply);
}

bool ServiceClient::endSession()
{
    pugi::xml_document reply;
    // The stored session values stay after this, so aimsid() still returns the ended session's id.
    return readOk(m_service.send("GET", QStringLiteral("/aim/endSession?f=xml&aimsid=") + enc(m_aimsid)), reply);
}
