// The reply readers on their own: bytes in, plain values out, with no window
// and no service. Each case prints what was read in one line, so a failing row
// shows all of it.

#include "buddyhelpers.h"
#include "signinhelpers.h"

#include "wire/delivery.h"
#include "wire/events.h"
#include "wire/sessionreplies.h"

#include <QTest>

using namespace buddytest;
using namespace signintest;

namespace {

// The next address handed to eventsReply in the event rows. describeReply prints "next" when the
// reader returns exactly this address, so expected lines start with "next" and any other address
// shows up verbatim.
const QString kAddress = QStringLiteral("http://127.0.0.1:1/aim/fetchEvents?aimsid=s1&seqNum=2");

// Pages that come from something between the client and the service.
const QByteArray kGatewayPage("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>"
                              "502 Bad Gateway</h1></center>\r\n<hr><center>gateway</center>\r\n</body>\r\n"
                              "</html>\r\n");
// An HTML sign-in form of the kind a network shows first; rows pair it with a 200 status to check
// that a successful HTTP status around a body that is not the service's XML is never taken as the
// service's answer.
const QByteArray kPortalPage("<!DOCTYPE html>\r\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>WLAN-Anmeldung"
                             "</title></head><body><form method=\"post\" action=\"/login\"><p>Bitte melden Sie sich "
                             "an, um fortzufahren.<br><input type=\"submit\" value=\"Zustimmen &amp; verbinden\"></p>"
                             "</form></body></html>\r\n");

// Renders a set ReadBreak as a trailing " !", so an expected line such as "presence[CarolVexa=] !"
// marks an event that was read only up to a break.
QString brokeMark(const vexa::ReadBreak &broke)
{
    return broke ? QStringLiteral(" !") : QString();
}

// Prints a chat event as "chat[sid kind dataType action", then any users, sender and text, then
// "]", so one row's line holds every field that was read.
QString describe(const vexa::ChatEvent &c)
{
    // The action name is looked up by int(c.action) in this four-entry table, so the entries have
    // to follow the enum's order.
    static const char *const actions[] = {"none", "add", "remove", "message"};
    QString out =
        QStringLiteral("chat[%1 %2 %3 %4").arg(c.sid, c.kind, c.dataType, QLatin1String(actions[int(c.action)]));
    // Users appear only when some were read, comma-joined, e.g. "add Carol,Dave".
    if (!c.users.isEmpty())
        out += u' ' + c.users.join(u',');
    // Sender and text are printed for a Message action and also whenever text was read under
    // another action. This is how "chat message without a sender" shows "none :yo": the text
    // survived while the action stayed none.
    if (c.action == vexa::ChatEvent::Action::Message || !c.text.isEmpty())
        out += u' ' + c.sender + u':' + c.text;
    return out + u']';
}

// The first three alternatives are tested with get_if. The last branch takes the ChatEvent with
// std::get, which throws std::bad_variant_access if data holds any other alternative.
QString describe(const vexa::Event &e)
{
    QString out;
    if (const auto *list = std::get_if<vexa::BuddyListEvent>(&e.data)) {
        QStringList groups;
        // Each group prints as name=buddies, with "..." when the group was not fully listed.
        // "Empty=" is a group whose buddies element is empty, "A=..." lacks that element, and
        // "G=Ann..." stopped at a buddy without a name.
        for (const vexa::BuddyGroup &g : list->groups)
            groups << g.name + u'=' + g.buddies.join(u',') + (g.listed ? QString() : QStringLiteral("..."));
        out = QStringLiteral("buddylist[") + groups.join(u'|') + u']';
    } else if (const auto *p = std::get_if<vexa::PresenceEvent>(&e.data)) {
        out = QStringLiteral("presence[") + p->name + u'=' + p->state + u']';
    } else if (const auto *im = std::get_if<vexa::IMEvent>(&e.data)) {
        out = QStringLiteral("im[") + im->sender + u':' + im->message + u']';
    } else {
        out = describe(std::get<vexa::ChatEvent>(e.data));
    }
    return out + brokeMark(e.broke);
}

// Reads the reply as the client does: one event at a time into the same Event.
QString describeReply(const QByteArray &body)
{
    vexa::EventsReader r(body);
    vexa::Event e;
    // A reply that breaks before its events prints "broke". It adds ", session ended" when the
    // reader says the session is over, and " with values" if it still hands out an address or an
    // event. No row expects " with values", so a broken reply must yield nothing. Because of the
    // && short-circuit, next(e) is tried only when the address is empty.
    if (r.broke())
        return QStringLiteral("broke") + (r.endsSession() ? QStringLiteral(", session ended") : QString()) +
               (r.fetchbaseurl().isEmpty() && !r.next(e) ? QString() : QStringLiteral(" with values"));
    // The first part is "next" for the expected address, otherwise the address as read.
    QStringList parts{r.fetchbaseurl() == kAddress ? QStringLiteral("next") : r.fetchbaseurl()};
    // One Event is reused for every call to next, so the rows also check that nothing carries
    // over. In "event without data" the presence line after the broken IM has no " !" of its own.
    while (r.next(e))
        parts << describe(e);
    return parts.join(QStringLiteral("; "));
}

// Builds a ChatEvent for room sid1 with the kind in its own element and the data type in the data
// element's d3p1:type attribute. Rows can then set the two apart to test that they must agree.
QByteArray chatXml(const QByteArray &kind, const QByteArray &dataType, const QByteArray &entries)
{
    return eventXml("ChatEvent", "chat",
                    "<chatSid>sid1</chatSid><kind>" + kind + "</kind><data d3p1:type=\"" + dataType + "\">" + entries +
                        "</data>");
}

} // namespace

// Each slot ending in _data fills a table of rows, and QtTest runs the slot of the same name once
// per row, fetching the columns with QFETCH.
class ReadersTest : public QObject {
    Q_OBJECT

private slots:
    void signInReply_data();
    void signInReply();
    void signInRefusal_data();
    void signInRefusal();
    void sessionStartFromService_data();
    void sessionStartFromService();
    void sessionStartReply_data();
    void sessionStartReply();
    void events_data();
    void events();
    void messageReply_data();
    void messageReply();
};

// Every row here is read with status 200, so only the body decides accepted, tokens and the break.
void ReadersTest::signInReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<bool>("broke");

    QTest::newRow("accepted") << response(signInData("t1")) << true << QStringList{"t1"} << false;
    QTest::newRow("two data children") << response(signInData("t1") + "<other/>" + signInData("t2")) << true
                                       << QStringList{"t1", "t2"} << false;
    // The short data child stops the reading: t1 before it is kept, t3 after it is lost, and the
    // break is set.
    QTest::newRow("second data child short")
        << response(signInData("t1") + "<data><a/></data>" + signInData("t3")) << true << QStringList{"t1"} << true;
    // A reply with the marker but no data is accepted with no tokens and no break; absence is not
    // a break.
    QTest::newRow("marker without data") << response({}) << true << QStringList{} << false;
    // Element names are matched with their case: a Data element yields no token and no break.
    QTest::newRow("data named in another case")
        << response(signInData("t1").replace("data>", "Data>")) << true << QStringList{} << false;
    QTest::newRow("rejected") << QByteArray("<response><statusCode>401</statusCode><statusText>Auth failed"
                                            "</statusText></response>")
                              << false << QStringList{} << false;
    QTest::newRow("marker in other case")
        << QByteArray("<r><statusText>ok</statusText></r>") << false << QStringList{} << false;
    QTest::newRow("empty") << QByteArray() << false << QStringList{} << false;
    // The first 140 bytes still hold the marker, so the reply counts as accepted. No token is
    // read, and the cut sets the break.
    QTest::newRow("truncated with the marker") << response(signInData("t1")).left(140) << true << QStringList{} << true;
    // An empty token element gives no token and sets the break.
    QTest::newRow("token element empty") << response(signInData("")) << true << QStringList{} << true;
}

void ReadersTest::signInReply()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QFETCH(QStringList, tokens);
    QFETCH(bool, broke);
    const vexa::SignInReply r = vexa::readSignInReply(body, 200);
    QCOMPARE(r.accepted, accepted);
    QCOMPARE(r.tokens, tokens);
    QCOMPARE(bool(r.broke), broke);
}

void ReadersTest::signInRefusal_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("refused");

    const QByteArray badCredentials("<response><statusCode>330</statusCode><statusText>Incorrect credentials"
                                    "</statusText></response>");
    // The service's refusal counts whether it comes under 200 or 401.
    QTest::newRow("wrong password") << 200 << badCredentials << false << true;
    QTest::newRow("wrong password, 401") << 401 << badCredentials << false << true;
    QTest::newRow("accepted") << 200 << response(signInData("t1")) << true << false;
    // Nothing the service said about the credentials.
    QTest::newRow("its refusal under a 500") << 500 << badCredentials << false << false;
    QTest::newRow("its 200 without the marker")
        << 200 << QByteArray("<response><statusCode>200</statusCode><statusText>Ok</statusText></response>") << false
        << false;
    // A 500s status, or a body without the service's code, never counts as a refusal. A failing
    // gateway therefore never tells the user the password was wrong.
    QTest::newRow("gateway page, 502") << 502 << kGatewayPage << false << false;
    QTest::newRow("error page, 500")
        << 500
        << QByteArray("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<title>500 Internal "
                      "Server Error</title>\n</head><body>\n<h1>Internal Server Error</h1>\n<p>The server "
                      "encountered an internal error or\nmisconfiguration and was unable to complete\nyour request."
                      "</p>\n</body></html>\n")
        << false << false;
    QTest::newRow("empty body") << 200 << QByteArray() << false << false;
    QTest::newRow("a network's sign-in page, 200") << 200 << kPortalPage << false << false;
    // left(24) keeps "<response><statusCode>33", the first two digits of 330, so a cut-off code is
    // not read as a refusal.
    QTest::newRow("cut short inside the code") << 200 << badCredentials.left(24) << false << false;
}

// The user is told the credentials were wrong only when the service said so.
void ReadersTest::signInRefusal()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QFETCH(bool, refused);
    // Unlike signInReply, the HTTP status comes from the row, since the refusal depends on it.
    const vexa::SignInReply r = vexa::readSignInReply(body, status);
    QCOMPARE(r.accepted, accepted);
    QCOMPARE(r.refused, refused);
}

void ReadersTest::sessionStartReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("read"); // the values read, "-" for one never reached
    QTest::addColumn<bool>("broke");

    const QByteArray fetch = "<fetchBaseURL>http://h/f?a=1&amp;b=2</fetchBaseURL>";
    const QByteArray myInfo = "<myInfo><aimId>alicevexa</aimId><displayId>AliceVexa</displayId></myInfo>";
    // Entities are decoded: "&amp;" in the address reads as "&".
    QTest::newRow("whole") << response("<data>" + fetch + "<aimsid>s1</aimsid>" + myInfo + "</data>")
                           << "http://h/f?a=1&b=2 s1 AliceVexa" << false;
    // An empty myInfo leaves the name unset and sets the break, while the two values before it are
    // kept.
    QTest::newRow("no name") << response("<data>" + fetch + "<aimsid>s1</aimsid><myInfo/></data>")
                             << "http://h/f?a=1&b=2 s1 -" << true;
    // Reading stops at the first missing value: without aimsid the name is never reached either.
    QTest::newRow("no session id") << response("<data>" + fetch + "</data>") << "http://h/f?a=1&b=2 - -" << true;
    // An empty address counts as missing, so the session id s1 after it is never read.
    QTest::newRow("empty address") << response("<data><fetchBaseURL/><aimsid>s1</aimsid></data>") << "- - -" << true;
    QTest::newRow("fewer than three children")
        << QByteArray("<response><a>1</a><b>2</b></response>") << "- - -" << true;
    // Values are taken by position, not by name. They come from the root's third child: its first
    // child gives the address (1), its second the session id (2), and the second child of its
    // third child gives the name (3), as displayId is the second child of myInfo.
    QTest::newRow("values of another shape taken as they come")
        << QByteArray("<r><x/><y/><z><p>1</p><q>2</q><s><t/><u>3</u></s></z></r>") << "1 2 3" << false;
    QTest::newRow("not XML") << QByteArray("Service Unavailable") << "- - -" << true;
    // chopped(20) cuts the closing tags. Even the address and session id that were whole before
    // the cut are not returned.
    QTest::newRow("truncated") << response("<data>" + fetch + "<aimsid>s1</aimsid>" + myInfo).chopped(20) << "- - -"
                               << true;
}

void ReadersTest::sessionStartReply()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, read);
    QFETCH(bool, broke);
    // Status 200 again; the three optionals are printed in the order address, session id, name.
    const vexa::SessionStartReply r = vexa::readSessionStartReply(body, 200);
    QStringList values;
    for (const std::optional<QString> &v : {r.fetchbaseurl, r.aimsid, r.myusername})
        values << v.value_or(QStringLiteral("-"));
    QCOMPARE(values.join(u' '), read);
    QCOMPARE(bool(r.broke), broke);
}

void ReadersTest::sessionStartFromService_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fromService");

    const QByteArray tokenRefused("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response xmlns=\"http://example.net/"
                                  "session\"><statusCode>401</statusCode><statusText>Authentication required"
                                  "</statusText></response>");
    // A refusal under 200 or 401, or the service's reply without data, counts as the service's own
    // answer.
    QTest::newRow("its refusal") << 200 << tokenRefused << true;
    QTest::newRow("its refusal, 401") << 401 << tokenRefused << true;
    QTest::newRow("its reply without data") << 200 << response({}) << true;
    // The same refusal under 503 does not count, nor does any body that is not the service's whole
    // XML.
    QTest::newRow("its refusal under a 503") << 503 << tokenRefused << false;
    QTest::newRow("gateway page, 502") << 502 << kGatewayPage << false;
    QTest::newRow("a network's sign-in page, 200") << 200 << kPortalPage << false;
    QTest::newRow("empty body") << 200 << QByteArray() << false;
    // left(100) ends after the digits 401 and the first byte of their closing tag. The code
    // element never closes, so the reply is not taken as the service's.
    QTest::newRow("cut short inside the code") << 200 << tokenRefused.left(100) << false;
}

// Only the service's own answer tells that it started no session.
void ReadersTest::sessionStartFromService()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, fromService);
    QCOMPARE(vexa::readSessionStartReply(body, status).fromService, fromService);
}

void ReadersTest::events_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("read");

    const QByteArray bobAway = presenceXml("BobVexa", "away");
    const QByteArray listAndBob = buddyListXml({{"Friends", {"BobVexa"}}}) + bobAway;
    auto reply = [](const QByteArray &events) { return eventsReply(kAddress, events); };

    // What a well-formed reply holds.
    QTest::newRow("no events") << reply({}) << "next";
    // The four types come out in the order they stand. "Empty=" is a group whose buddies element
    // is present but empty, which still counts as fully listed.
    QTest::newRow("all four types in order")
        << reply(buddyListXml({{"Work", {"ALICEVEXA", "DaveVexa"}}, {"Empty", {}}}) + bobAway +
                 imXml("BobVexa", "<b>hi</b> &amp;") +
                 chatXml("message", "MessageChatEventData", "<message>yo</message><sender>carol</sender>"))
        << "next; buddylist[Work=ALICEVEXA,DaveVexa|Empty=]; presence[BobVexa=away]; im[BobVexa:<b>hi</b> &amp;]; "
           "chat[sid1 message MessageChatEventData message carol:yo]";
    // The state text is kept as sent, trailing space included.
    QTest::newRow("any state text as it comes")
        << reply(presenceXml("BobVexa", "Busy ")) << "next; presence[BobVexa=Busy ]";
    // An event counts only under an element named events whose d3p1:type is a known type with its
    // exact case. The four others here are skipped without a break mark, leaving Bob's presence
    // alone.
    QTest::newRow("children not named events, and unknown or missing types")
        << reply("<notevents d3p1:type=\"PresenceEvent\"><a/><b><c/><aimId>X</aimId></b></notevents>" +
                 eventXml("TypingEvent", "typing", "<a/>") +
                 eventXml("presenceEvent", "presence", "<a>x</a><b>Zed</b><c/><d>idle</d>") +
                 QByteArray(presenceXml("CarolVexa", "online")).replace(" d3p1:type=\"PresenceEvent\"", "") + bobAway)
        << "next; presence[BobVexa=away]";

    // Chat: the data type must match the kind, and each kind reads its own places.
    QTest::newRow("chat users in room and entering")
        << reply(chatXml("userInRoom", "UserInRoomChatEventData",
                         "<u><t>aim</t><n>Carol</n></u><u><t>aim</t><n>Dave</n></u>") +
                 chatXml("userEntered", "UserEnteredChatEventData", "<u><t>aim</t><n>Eve</n></u>"))
        << "next; chat[sid1 userInRoom UserInRoomChatEventData add Carol,Dave]; "
           "chat[sid1 userEntered UserEnteredChatEventData add Eve]";
    // For userLeft each u element's own text is the name, while userInRoom and userEntered take
    // its n child.
    QTest::newRow("chat user left") << reply(chatXml("userLeft", "UserLeftChatEventData", "<u>Carol</u><u>Dave</u>"))
                                    << "next; chat[sid1 userLeft UserLeftChatEventData remove Carol,Dave]";
    // A data type belonging to another kind leaves the action none and reads no users or text.
    QTest::newRow("chat data type of another kind")
        << reply(chatXml("userInRoom", "UserLeftChatEventData", "<u><t/><n>Carol</n></u>") +
                 chatXml("message", "ChatMessage", "<m>hi</m><s>x</s>"))
        << "next; chat[sid1 userInRoom UserLeftChatEventData none]; chat[sid1 message ChatMessage none]";
    // An unknown kind is read with action none, and its data type is not kept, which leaves two
    // spaces in the line.
    QTest::newRow("chat kind outside the table")
        << reply(chatXml("topicChanged", "TopicChatEventData", "<t>x</t>")) << "next; chat[sid1 topicChanged  none]";

    // A break inside an event keeps what was read before it; the events after it still count.
    QTest::newRow("presence without a state")
        << reply(eventXml("PresenceEvent", "presence", "<userType>aim</userType><aimId>CarolVexa</aimId>") + bobAway)
        << "next; presence[CarolVexa=] !; presence[BobVexa=away]";
    // The first event is whole. In the second, group A lacks its buddies element, so it prints
    // "..." with the break, and group B after it is not read.
    QTest::newRow("group without buddies element")
        << reply(buddyListXml({{"Friends", {"BobVexa"}}}) +
                 eventXml("BuddyListEvent", "buddylist",
                          "<group><name>A</name><b/></group><group><name>B</name></group>"))
        << "next; buddylist[Friends=BobVexa]; buddylist[A=...] !";
    // The nameless second buddy stops the group: Ann is kept, Cy is lost.
    QTest::newRow("buddy without a name")
        << reply(eventXml("BuddyListEvent", "buddylist",
                          "<group><name>G</name><a/><b/><c/><d/><e/><buddies><buddy><s/><n>Ann</n></buddy>"
                          "<buddy><s/></buddy><buddy><s/><n>Cy</n></buddy></buddies></group>"))
        << "next; buddylist[G=Ann...] !";
    // Likewise in a chat: Carol is read, the u without n breaks, and Eve is dropped.
    QTest::newRow("chat users cut short") << reply(chatXml("userInRoom", "UserInRoomChatEventData",
                                                           "<u><t/><n>Carol</n></u><u><t/></u><u><t/><n>Eve</n></u>"))
                                          << "next; chat[sid1 userInRoom UserInRoomChatEventData add Carol] !";
    QTest::newRow("chat message without a sender")
        << reply(chatXml("message", "MessageChatEventData", "<message>yo</message>"))
        << "next; chat[sid1 message MessageChatEventData none :yo] !";
    // The sender comes from n inside source; the missing message leaves the text empty and sets
    // the break.
    QTest::newRow("IM without a message")
        << reply(eventXml("IMEvent", "im", "<source><t/><n>Bob</n></source>")) << "next; im[Bob:] !";
    // An event holding only its type gives an empty IM with the break, and the event after it is
    // still read.
    QTest::newRow("event without data") << reply("<events d3p1:type=\"IMEvent\"><type>im</type></events>" + bobAway)
                                        << "next; im[:] !; presence[BobVexa=away]";

    // A reply that breaks before its events gives nothing at all.
    QTest::newRow("truncated") << reply(listAndBob).chopped(30) << "broke";
    QTest::newRow("not XML") << QByteArray("Service Unavailable") << "broke";
    QTest::newRow("empty") << QByteArray() << "broke";
    // Two whole replies back to back make a document with two roots, which breaks.
    QTest::newRow("two roots") << reply(listAndBob) + reply({}) << "broke";

    // Only the service's own error reply, whole and with a 400s code, says the session is gone.
    const QByteArray expired =
        "<response><statusCode>461</statusCode><statusText>Invalid or expired session</statusText></response>";
    QTest::newRow("session expired") << expired << "broke, session ended";
    // A 400s code ends the session even when the reply also carries events.
    QTest::newRow("400s code beside events")
        << QByteArray(reply(bobAway)).replace("<statusCode>200<", "<statusCode>400<") << "broke, session ended";
    // A 500s code breaks without ending the session.
    QTest::newRow("500s error reply")
        << QByteArray("<response><statusCode>503</statusCode><statusText>Service busy</statusText></response>")
        << "broke";
    // Cut short, the expired reply no longer proves the session ended.
    QTest::newRow("expired reply cut short") << expired.chopped(12) << "broke";
    QTest::newRow("403 page") << QByteArray("<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1>"
                                            "</body></html>")
                              << "broke";
    // Without a fetchBaseURL the reply breaks, and its buddy list and presence are not read.
    QTest::newRow("no next address")
        << QByteArray("<response xmlns:d3p1=\"x\"><statusCode>200</statusCode><statusText>OK</statusText><data>"
                      "<timeToNextFetch>500</timeToNextFetch>" +
                      listAndBob + "</data></response>")
        << "broke";
    QTest::newRow("empty next address") << eventsReply(QString(), listAndBob) << "broke";
}

void ReadersTest::events()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, read);
    QCOMPARE(describeReply(body), read);
}

void ReadersTest::messageReply_data()
{
    QTest::addColumn<int>("status"); // 0: no whole reply came
    QTest::addColumn<bool>("sent");  // without a reply: whether the request had left
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code"); // the status code read; -1 for none
    QTest::addColumn<int>("delivery");

    const int ok = int(vexa::Delivery::Sent);
    const int notSent = int(vexa::Delivery::NotSent);
    const int maybe = int(vexa::Delivery::MaybeNotSent);
    // A whole service reply naming 200, reused under other statuses to show how the status
    // outweighs the body.
    const QByteArray delivered("<response><statusCode>200</statusCode><statusText>OK</statusText><data><msgId>"
                               "4f1c</msgId><state>delivered</state></data></response>");
    const QByteArray expired("<response><statusCode>461</statusCode><statusText>Invalid or expired session"
                             "</statusText></response>");
    QTest::newRow("taken") << 200 << true << delivered << 200 << ok;
    QTest::newRow("taken, declaration and line breaks")
        << 200 << true
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response>\r\n\t<statusCode> 200 </statusCode>"
                      "\r\n\t<statusText>OK</statusText>\r\n</response>\r\n")
        << 200 << ok;
    QTest::newRow("taken, namespace declared on the root")
        << 200 << true
        << QByteArray("<response xmlns:d3p1=\"http://www.w3.org/2001/XMLSchema-instance\"><statusCode>200"
                      "</statusCode><statusText>OK</statusText><data><msgId>9a0e</msgId></data></response>")
        << 200 << ok;
    QTest::newRow("taken, prefixed names")
        << 200 << true << QByteArray("<r:response xmlns:r=\"urn:im:v1\"><r:statusCode>200</r:statusCode></r:response>")
        << 200 << ok;
    QTest::newRow("taken, with a 201") << 201 << true << delivered << 200 << ok;
    // The service's own 4xx code inside a 2xx reply proves the message was turned away.
    QTest::newRow("session expired") << 200 << true << expired << 461 << notSent;
    QTest::newRow("not a member of the chat")
        << 200 << true
        << QByteArray("<response><statusCode>462</statusCode><statusText>Not a member of the chat</statusText>"
                      "</response>")
        << 462 << notSent;
    // Whitespace and line breaks around the code are ignored, so 460 is read.
    QTest::newRow("declaration, whitespace and line breaks")
        << 200 << true
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response>\r\n\t<statusCode>\r\n 460 \r\n"
                      "\t</statusCode>\r\n\t<statusText>Missing required parameter</statusText>\r\n</response>\r\n")
        << 460 << notSent;
    QTest::newRow("namespace declared on the root")
        << 200 << true
        << QByteArray("<response xmlns:d3p1=\"http://www.w3.org/2001/XMLSchema-instance\"><statusCode>461"
                      "</statusCode><statusText>Invalid or expired session</statusText></response>")
        << 461 << notSent;
    QTest::newRow("default namespace") << 200 << true
                                       << QByteArray(
                                              "<response xmlns=\"urn:im:v1\"><statusCode>200</statusCode></response>")
                                       << 200 << ok;
    // Prefixed names are matched by their local name: r:statusCode gives 461.
    QTest::newRow("prefixed names")
        << 200 << true << QByteArray("<r:response xmlns:r=\"urn:im:v1\"><r:statusCode>461</r:statusCode></r:response>")
        << 461 << notSent;
    // The status text plays no part: Greek text beside 462 still reads as not sent.
    QTest::newRow("status text in Greek")
        << 200 << true
        << QByteArray("<response><statusCode>462</statusCode><statusText>\xce\x94\xce\xb5\xce\xbd \xce\xb5\xce\xaf"
                      "\xcf\x83\xcf\x84\xce\xb5 \xce\xbc\xce\xad\xce\xbb\xce\xbf\xcf\x82</statusText></response>")
        << 462 << notSent;
    // A 2xx without the service's code is not its answer: whether the message
    // got through is unknown.
    QTest::newRow("cut short before the code") << 200 << true << expired.left(22) << -1 << maybe;
    // left(50) ends right after "<statusText>", with the code element whole, yet no code is read.
    // readStatusCode needs the whole document.
    QTest::newRow("cut short after the code") << 200 << true << expired.left(50) << -1 << maybe;
    // left(60) keeps a whole code of 200 yet gives maybe, for the same reason.
    QTest::newRow("cut short after a code of 200") << 200 << true << delivered.left(60) << -1 << maybe;
    QTest::newRow("empty body") << 200 << true << QByteArray() << -1 << maybe;
    QTest::newRow("empty body, 204") << 204 << true << QByteArray() << -1 << maybe;
    QTest::newRow("body that is no XML") << 200 << true << QByteArray("OK\r\n") << -1 << maybe;
    // A code that is not a number counts as no code.
    QTest::newRow("code that is no number")
        << 200 << true << QByteArray("<response><statusCode>OK</statusCode></response>") << -1 << maybe;
    // The code must be a direct child of the root; one nested under data is not read.
    QTest::newRow("code nested deeper") << 200 << true
                                        << QByteArray("<response><data><statusCode>461</statusCode></data></response>")
                                        << -1 << maybe;
    // The root must be named response; "reply" with the same child yields no code.
    QTest::newRow("another root") << 200 << true << QByteArray("<reply><statusCode>461</statusCode></reply>") << -1
                                  << maybe;
    QTest::newRow("a network's sign-in page, 200") << 200 << true << kPortalPage << -1 << maybe;
    QTest::newRow("a proxy's page with a 200 in it")
        << 200 << true << QByteArray("<html><body><h1>200 OK</h1><p>statusCode: 200</p></body></html>") << -1 << maybe;
    // A 5xx may come from a gateway that passed the message on, or from a
    // service that failed after taking it.
    QTest::newRow("gateway page, 502") << 502 << true << kGatewayPage << -1 << maybe;
    QTest::newRow("HTML error page, 503")
        << 503 << true
        << QByteArray("<!DOCTYPE html>\n<html><head><title>503 Service Unavailable</title></head><body>"
                      "<h1>Service Unavailable</h1><p>Back soon.<br></p></body></html>\n")
        << -1 << maybe;
    QTest::newRow("gateway time-out, 504, empty") << 504 << true << QByteArray() << -1 << maybe;
    // A body naming 200 under 502 is still maybe: a 5xx status outweighs the body.
    QTest::newRow("OK body with an error status") << 502 << true << delivered << 200 << maybe;
    // Under 500, even the service's 461 proves nothing, so the result is maybe.
    QTest::newRow("refusal with a 500") << 500 << true << expired << 461 << maybe;
    // Any other status proves the request was turned away.
    QTest::newRow("not found page, 404")
        << 404 << true
        << QByteArray("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head><title>404 Not Found</title>"
                      "</head><body><h1>Not Found</h1><p>The requested URL was not found on this server.</p>"
                      "</body></html>\n")
        << -1 << notSent;
    // Under a 4xx status, a body naming 200 does not count; the request was turned away.
    QTest::newRow("OK body with a 403") << 403 << true << delivered << 200 << notSent;
    QTest::newRow("redirect, 302") << 302 << true << QByteArray() << -1 << notSent;
    // With no whole reply the sent flag decides: a request that never left is not sent, while the
    // next row's, which had left, is maybe.
    QTest::newRow("no connection") << 0 << false << QByteArray() << -1 << notSent;
    QTest::newRow("no reply after the request left") << 0 << true << QByteArray() << -1 << maybe;
}

// A message reply judged: sent only when a 2xx reply names 200, not sent when
// the answer proves it, unknown otherwise.
void ReadersTest::messageReply()
{
    QFETCH(int, status);
    QFETCH(bool, sent);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(int, delivery);

    // The code read is checked apart from the verdict, with -1 standing for none.
    QCOMPARE(vexa::readStatusCode(body).value_or(-1), code);
    // The reply counts as whole when the status is non-zero, and the body is passed only then.
    // Rows with status 0 therefore carry an empty body, and the sent flag is passed last.
    const vexa::RequestEnd end{status != 0, status, status != 0 ? body : QByteArray(), sent};
    QCOMPARE(int(vexa::messageDelivery(end)), delivery);
}

// QTEST_APPLESS_MAIN creates no QApplication, since the readers need no window.
QTEST_APPLESS_MAIN(ReadersTest)
#include "readers_test.moc"
