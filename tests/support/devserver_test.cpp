// The development service's contract, read by child position exactly as the
// client reads replies (pugixml defaults: whitespace-only text dropped).

#include "devservice.h"
#include "serviceclient.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <pugixml.hpp>
#include <zlib.h>

#include <memory>

namespace {

// The marker every success reply carries; tests treat a body that contains it as the service's own
// OK answer, and one that lacks it as an error reply or a scripted body.
const QByteArray kOk = "<statusText>OK</statusText>";
// The developer key the service accepts. The "wrong developer key" row differs from it only in the
// case of its last letter, so the key is compared case-sensitively.
const QString kKey = QStringLiteral("Rq5VbX8mTw3HcL2z");

// Percent-encodes every byte outside the unreserved set, so "&", "+", "#", "%" and blanks cannot
// split or alter a query value. For example, "p&ss word#1+%" becomes "p%26ss%20word%231%2B%25".
QString enc(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Each number picks a child by position, one level per number, through xmlChildAt. If the path
// leads nowhere, the result is the empty text of pugixml's null node, so a missing element reads
// as "".
QString textAt(pugi::xml_node node, std::initializer_list<int> positions)
{
    return QString::fromUtf8(xmlChildAt(node, positions).text().get());
}

// Uses pugixml's default options, the same ones the client uses, so text made only of whitespace
// is dropped and positions count elements as the client counts them. Returns false when the body
// is not well-formed XML.
bool parse(pugi::xml_document &document, const QByteArray &body)
{
    return document.load_buffer(body.constData(), body.size());
}

QByteArray gunzip(const QByteArray &data)
{
    // Zero-initialised, so the allocator fields are null and zlib uses its own allocator.
    z_stream stream{};
    // Window bits of 16 plus MAX_WBITS accept only a gzip wrapper. A raw deflate stream or a zlib
    // stream fails here and yields an empty array.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    // The output is capped at 64 KiB. Any body that inflates to more than this cannot reach
    // Z_STREAM_END in the single call below, so it yields an empty array.
    QByteArray out(64 * 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // A single Z_FINISH call with all input and the whole output buffer at once; no loop is needed
    // because only small replies are decoded here.
    const int result = inflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes actually written before the result is checked.
    out.resize(static_cast<qsizetype>(stream.total_out));
    inflateEnd(&stream);
    // Anything short of a complete gzip member, whether it is truncated, corrupt or larger than
    // the buffer, comes back as an empty array rather than a partial body.
    return result == Z_STREAM_END ? out : QByteArray();
}

// The size a gzip member inflates to, counted without holding it; -1 when
// the member is not whole and sound (its check sum and length included).
qint64 gunzippedSize(const QByteArray &data)
{
    // Same gzip-only window bits as gunzip.
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return -1;
    // A single 1 MiB scratch buffer is reused for every round and overwritten each time, so a body
    // that inflates to a gibibyte is counted without being held.
    QByteArray out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    // Each pass resets the output window and inflates more. The loop ends on Z_STREAM_END, on an
    // error, or on Z_BUF_ERROR when the input runs out before the member ends.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
    }
    // total_out counts every byte produced across all passes, not just the last buffer's worth.
    const qint64 total = static_cast<qint64>(stream.total_out);
    inflateEnd(&stream);
    // Requires the member to end cleanly and every input byte to be consumed. Trailing data after
    // the member, or a member cut short, gives -1.
    return result == Z_STREAM_END && stream.avail_in == 0 ? total : -1;
}

// One events reply, read the way the client reads it.
struct Fetched {
    // True only when the transport succeeded, the body parsed, and it contains the OK marker; when
    // false, all other fields are left empty.
    bool ok = false;
    // Whether the root declares the d3p1 prefix as the XML Schema instance namespace, which gives
    // meaning to the d3p1:type attributes read below.
    bool declaresSchemaPrefix = false;
    // The address for the next fetch, taken from the root's child at {2, 1}.
    QString next;
    // The d3p1:type of every event, in reply order.
    QStringList types;
    // The verbatim text of each events element, cut from the body rather than re-serialised, so
    // two replies can be compared byte for byte.
    QStringList xml;
};

// The address is used as the service gave it: "&f=xml" is appended, which assumes it already has a
// query, and QUrl::fromEncoded keeps its percent-encoding exactly as it was sent.
Fetched fetchAt(DevService &service, const QString &address)
{
    Fetched fetched;
    const ServiceAnswer answer =
        service.sendTo("GET", QUrl::fromEncoded((address + QStringLiteral("&f=xml")).toUtf8()));
    pugi::xml_document document;
    // A transport failure, unparsable XML or a missing OK marker all return the default Fetched,
    // with ok false and every list empty.
    if (!answer.ok() || !parse(document, answer.body) || !answer.body.contains(kOk))
        return fetched;
    const pugi::xml_node root = document.document_element();
    fetched.ok = true;
    fetched.declaresSchemaPrefix =
        QByteArray(root.attribute("xmlns:d3p1").value()) == "http://www.w3.org/2001/XMLSchema-instance";
    // In the events reply, {2} is the data element; its child {1} holds the next address and its
    // child {2} the first event.
    fetched.next = textAt(root, {2, 1});
    // Events are the data element's children from position 2 on; following siblings walks them to
    // the end.
    for (pugi::xml_node event = xmlChildAt(root, {2, 2}); event; event = event.next_sibling())
        fetched.types << QString::fromUtf8(event.attribute("d3p1:type").value());
    // The raw text of each event, for comparing replies byte for byte.
    const QByteArray &body = answer.body;
    // The trailing blank in "<events " keeps the search from matching longer tag names that begin
    // with "events".
    const QByteArray open = "<events ", close = "</events>";
    // Each match runs from its "<events " to the first "</events>" after it. The search resumes
    // one byte past the last start, so each events element is taken once, in order.
    for (qsizetype from = body.indexOf(open); from >= 0; from = body.indexOf(open, from + 1))
        fetched.xml << QString::fromUtf8(body.mid(from, body.indexOf(close, from) + close.size() - from));
    return fetched;
}

// The event's data element, from the text of an "events" element.
struct EventData {
    // Owns the parsed tree. It is kept beside data, and the pair is returned on the heap, because
    // data points into this document and must not outlive it.
    pugi::xml_document document;
    // The events element's child at position 1. In an event such as the one queueRaw gets, that is
    // eventData, after the type element at position 0.
    pugi::xml_node data;
};

// The load result is not checked. Text that does not parse leaves data as pugixml's null node, and
// every later textAt on it reads as "".
std::unique_ptr<EventData> eventData(const QString &eventsXml)
{
    auto event = std::make_unique<EventData>();
    const QByteArray text = eventsXml.toUtf8();
    event->document.load_buffer(text.constData(), text.size());
    event->data = xmlChildAt(event->document.document_element(), {1});
    return event;
}

// Keeps the events' order and returns their raw XML text, ready for eventData.
QStringList ofType(const QList<ServiceEvent> &events, const QString &type)
{
    QStringList found;
    for (const ServiceEvent &event : events) {
        if (event.type == type)
            found << event.xml;
    }
    return found;
}

// Each chat event of a fetch, read at the positions the client reads:
// "kind DataType: items" with the members, or the text and its sender.
QStringList chatSeen(ServiceClient &client, const QString &chatsid)
{
    QStringList seen;
    // Each call runs a fetch through the client, so it reports the ChatEvents that this fetch
    // returns; events of other types in the same fetch are dropped.
    for (const QString &xml : ofType(client.fetchEvents(), QStringLiteral("ChatEvent"))) {
        const auto event = eventData(xml);
        // In chat event data, {0} is the room's chatsid, {1} the kind, and {2} the element whose
        // d3p1:type and children are listed.
        const pugi::xml_node data = xmlChildAt(event->data, {2});
        const QString kind = textAt(event->data, {1});
        QStringList items;
        if (kind == QLatin1String("message")) {
            items << textAt(data, {0}) << textAt(data, {1});
        } else {
            // A userLeft entry is itself the member's name. The other member kinds nest the name
            // at position 1 of each entry.
            const bool left = kind == QLatin1String("userLeft");
            for (pugi::xml_node entry = data.first_child(); entry; entry = entry.next_sibling())
                items << (left ? QString::fromUtf8(entry.text().get()) : textAt(entry, {1}));
        }
        // Events from a room other than the one asked about are kept, but they are marked, so a
        // stray event makes the comparison fail visibly. For example, Bob's message in the asked
        // room reads "message MessageChatEventData: <text>,BobVexa", and an empty member list
        // leaves the line ending in ": ".
        seen << (textAt(event->data, {0}) == chatsid ? QString() : QStringLiteral("(other room) ")) + kind + u' ' +
                    QString::fromUtf8(data.attribute("d3p1:type").value()) + QStringLiteral(": ") + items.join(u',');
    }
    return seen;
}

// A script as a test queues it: the query key a request needs to take it
// (empty: any request takes it) and its reply.
struct Scripted {
    // Passed as the last argument of DevService::script. The rows key on names such as "message"
    // or "typingStatus", which appear as query items in the requests.
    QString withKey;
    // The reply a matching request takes in place of the service's own answer.
    QByteArray body;
    // How many requests this script answers before it is used up. The default of one lets a row
    // write {key, body} alone.
    int count = 1;
};

} // namespace

// Registers the list with Qt's meta-type system, which QTest::addColumn needs to carry it as a
// data-driven column.
Q_DECLARE_METATYPE(QList<Scripted>)

class DevServerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signIn_data();
    void signIn();
    void signInCompressedWhenScripted();
    void sessionValues();
    void errorReplies_data();
    void errorReplies();
    void firstFetchListsGroupsThenOnlineBuddies();
    void presenceFollowsSessions();
    void imDelivered_data();
    void imDelivered();
    void imWaitsForOfflineAccount();
    void refetchRepeatsEvents();
    void addBuddyResendsList();
    void typingNotices();
    void chatCategories();
    void chatRooms_data();
    void chatRooms();
    void chatMembersAndMessages();
    void statusMessageKeptPerSession();
    void scriptModes_data();
    void scriptModes();
    void scriptsQueueInOrder();
    void keyedScriptsTakeOnlyRequestsWithTheKey_data();
    void keyedScriptsTakeOnlyRequestsWithTheKey();
    void endlessBodyStreamsUntilClientCloses();
    void lateReplyHandledOnArrival();
    void gatewayReplyAfterTheServiceTookIt();
    void trickleSendsOneByteAtATime();
    void gzipBombInflatesToAGibibyte();
    void refuseThenListenAgain();
    void queueRawAppendsVerbatim();
    void requestsRecorded();
    void idleSessionEnds();
    void forgetEndsOneSession();
    void plainServiceStopsPromptly();
    void tls();
    void longRequestLinesAnswered_data();
    void longRequestLinesAnswered();
    void roomNamesMatchInEveryScript_data();
    void roomNamesMatchInEveryScript();

private:
    // A fresh service for each test function, made by init and destroyed by cleanup.
    // idleSessionEnds replaces it with one built from its own options.
    std::unique_ptr<DevService> m_service;
};

// Runs before every test function and every data row, so no sessions, scripts or recorded requests
// carry over from one test to the next.
void DevServerTest::init()
{
    m_service = std::make_unique<DevService>();
    // A service that failed to start fails the test at once, with the service's own error text as
    // the message.
    QVERIFY2(m_service->isRunning(), qPrintable(m_service->errorString()));
}

void DevServerTest::cleanup()
{
    // Destroys the service before the next init makes a new one.
    m_service.reset();
}

void DevServerTest::signIn_data()
{
    // The account name as typed; the test percent-encodes it.
    QTest::addColumn<QString>("name");
    // The password exactly as it goes into the query. The test does not encode it, so a row can
    // send a raw "+" on purpose.
    QTest::addColumn<QString>("encodedPassword");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("statusCode");
    // The spelling the service returns on success; empty for rows that fail.
    QTest::addColumn<QString>("screenName");

    QTest::newRow("own spelling") << "AliceVexa"
                                  << "wonderland" << kKey << "200"
                                  << "AliceVexa";
    // Names match regardless of letter case, and the reply always gives the account's own
    // spelling.
    QTest::newRow("name in other case") << "aLICEvexa"
                                        << "wonderland" << kKey << "200"
                                        << "AliceVexa";
    QTest::newRow("reserved characters in password")
        << "CarolVexa" << enc(QStringLiteral("p&ss word#1+%")) << kKey << "200"
        << "CarolVexa";
    // The same password as the row above, except that "+" is left raw. The service decodes a raw
    // plus as a blank, so the password no longer matches and sign-in fails with 330.
    QTest::newRow("raw plus reads as a blank") << "CarolVexa"
                                               << "p%26ss%20word%231+%25" << kKey << "330"
                                               << "";
    // Only the case of the first letter differs from the right password, "builder", so passwords
    // are compared case-sensitively.
    QTest::newRow("wrong password") << "BobVexa"
                                    << "Builder" << kKey << "330"
                                    << "";
    QTest::newRow("unknown name") << "EveVexa"
                                  << "builder" << kKey << "330"
                                  << "";
    QTest::newRow("wrong developer key") << "BobVexa"
                                         << "builder"
                                         << "Rq5VbX8mTw3HcL2Z"
                                         << "400"
                                         << "";
}

// Sends a clientLogin with the row's values and reads the reply by position.
void DevServerTest::signIn()
{
    QFETCH(QString, name);
    QFETCH(QString, encodedPassword);
    QFETCH(QString, key);
    QFETCH(QString, statusCode);
    QFETCH(QString, screenName);

    const ServiceAnswer answer = m_service->send(
        "POST",
        QStringLiteral("/auth/clientLogin?devId=%1&f=xml&s=%2&pwd=%3").arg(enc(key), enc(name), encodedPassword));
    // The HTTP status is 200 even when sign-in fails; the outcome travels in the body's status
    // code at {0}.
    QCOMPARE(answer.status, 200);
    pugi::xml_document reply;
    QVERIFY(parse(reply, answer.body));
    const pugi::xml_node root = reply.document_element();
    QCOMPARE(textAt(root, {0}), statusCode);
    const bool success = statusCode == QLatin1String("200");
    QCOMPARE(answer.body.contains(kOk), success);
    // A null node's name is "", so this checks that the data element at {2} is present exactly
    // when sign-in succeeds.
    QCOMPARE(QLatin1String(xmlChildAt(root, {2}).name()), success ? QLatin1String("data") : QLatin1String(""));
    if (success) {
        // Within the data element, {1} is the screen name and {3, 1} the token. Only the token's
        // length is checked, since its value is the service's own.
        QCOMPARE(textAt(root, {2, 1}), screenName);
        QVERIFY(textAt(root, {2, 3, 1}).size() >= 16);
    }
}

void DevServerTest::signInCompressedWhenScripted()
{
    // Tests that the service compresses a reply only when a script asks for it, and only for a
    // client that accepts gzip.
    const QString path = QStringLiteral("/auth/clientLogin");
    const QString query = path + QStringLiteral("?devId=%1&f=xml&s=DaveVexa&pwd=dave").arg(kKey);
    // Unasked, the reply goes out as written whatever the client offers.
    const ServiceAnswer plain = m_service->send("POST", query, {}, {{"Accept-Encoding", "br, gzip"}});
    QCOMPARE(plain.header("Content-Encoding"), QByteArray());
    QVERIFY(plain.body.contains(kOk));

    // Given an empty body, the "compressed" script serves the service's own sign-in reply,
    // gzipped. A count of 2 covers this request and the one Qt makes at the end.
    QVERIFY(m_service->script(path, {}, 200, 0, QStringLiteral("compressed"), 2));
    // Setting Accept-Encoding by hand keeps Qt from decoding the body, so the raw gzip bytes can
    // be checked.
    const ServiceAnswer raw = m_service->send("POST", query, {}, {{"Accept-Encoding", "gzip"}});
    QCOMPARE(raw.header("Content-Encoding"), QByteArray("gzip"));
    QVERIFY(!raw.body.contains(kOk));
    // gunzip gives an empty array for anything but a whole gzip member, so this also shows the
    // body is one complete member.
    QVERIFY(gunzip(raw.body).contains(kOk));

    // Left to Qt, the header is Qt's own and the body arrives decoded.
    QVERIFY(m_service->send("POST", query).body.contains(kOk));
}

void DevServerTest::sessionValues()
{
    // The probe's sign-in gives the token used below; the probe's own session is kept, to show
    // that a second one differs from it.
    ServiceClient probe(*m_service);
    QVERIFY2(probe.signIn(QStringLiteral("alicevexa"), QStringLiteral("wonderland")), qPrintable(probe.errorString()));

    const ServiceAnswer answer =
        m_service->send("GET", QStringLiteral("/aim/startSession?f=xml&k=%1&a=%2&mobile=false&clientName=VexaBrindle"
                                              "&clientVersion=04&events=myInfo,presence,buddylist,typing,im,chat")
                                   .arg(kKey, enc(probe.token())));
    pugi::xml_document reply;
    QVERIFY(parse(reply, answer.body));
    QVERIFY(answer.body.contains(kOk));
    const pugi::xml_node root = reply.document_element();
    // In the session reply, {2} is data; its child {0} is the first fetch address, {1} the aimsid,
    // and {2, 1} the signed-in screen name.
    const QString address = textAt(root, {2, 0});
    const QString aimsid = textAt(root, {2, 1});
    QVERIFY2(address.startsWith(m_service->baseUrl() + QStringLiteral("/aim/fetchEvents?")), qPrintable(address));
    const QUrlQuery query(QUrl(address).query());
    // The aimsid in the fetch address is percent-encoded, so it is compared only after it is fully
    // decoded.
    QCOMPARE(query.queryItemValue(QStringLiteral("aimsid"), QUrl::FullyDecoded), aimsid);
    // The first fetch always starts at sequence number 0.
    QCOMPARE(query.queryItemValue(QStringLiteral("seqNum")), QStringLiteral("0"));
    QVERIFY(!aimsid.isEmpty());
    // Each startSession makes a new session, even when its token was used before.
    QVERIFY(aimsid != probe.aimsid());
    // The name is given in the account's spelling, although the probe signed in as "alicevexa".
    QCOMPARE(textAt(root, {2, 2, 1}), QStringLiteral("AliceVexa"));
}

void DevServerTest::errorReplies_data()
{
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<QString>("statusCode");

    // A key is sent but the token is unknown: 401.
    QTest::newRow("session with unknown token") << "/aim/startSession?f=xml&k=" + kKey + "&a=nosuchtoken"
                                                << "401";
    QTest::newRow("session with wrong key") << "/aim/startSession?f=xml&k=wrong&a=TOKEN"
                                            << "400";
    QTest::newRow("events of unknown session") << "/aim/fetchEvents?aimsid=nosuch&seqNum=0&f=xml"
                                               << "461";
    QTest::newRow("message with wrong key") << "/im/sendIM?f=xml&k=wrong&aimsid=SID&t=BobVexa&message=hi"
                                            << "400";
    QTest::newRow("message without recipient") << "/im/sendIM?f=xml&k=" + kKey + "&aimsid=SID&message=hi"
                                               << "460";
    QTest::newRow("end of unknown session") << "/aim/endSession?f=xml&aimsid=nosuch"
                                            << "461";
    QTest::newRow("room list without category") << "/chat/listRooms?f=xml"
                                                << "460";
    QTest::newRow("join of unknown session") << "/chat/createAndJoinChat?f=xml&aimsid=nosuch&roomName=Lobby"
                                             << "461";
    // An empty roomName counts as missing: 460, the same code as a missing parameter in the other
    // rows.
    QTest::newRow("join without room") << "/chat/createAndJoinChat?f=xml&aimsid=SID&roomName="
                                       << "460";
    // The chatsid is well-formed, with an encoded "+", but names no room Bob has joined: 462.
    QTest::newRow("chat message to a room not joined")
        << "/chat/sendMessage?f=xml&aimsid=SID&chatsid=chat%2Bnosuch&message=hi"
        << "462";
}

void DevServerTest::errorReplies()
{
    QFETCH(QString, pathAndQuery);
    QFETCH(QString, statusCode);

    ServiceClient bob(*m_service);
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    // The token and aimsid are encoded before they are put in, because their values may hold
    // query-reserved characters.
    pathAndQuery.replace(QStringLiteral("TOKEN"), enc(bob.token())).replace(QStringLiteral("SID"), enc(bob.aimsid()));

    const ServiceAnswer answer = m_service->send("GET", pathAndQuery);
    pugi::xml_document reply;
    QVERIFY(parse(reply, answer.body));
    // An error reply keeps the status code at {0} and has no data element at {2}.
    QCOMPARE(textAt(reply.document_element(), {0}), statusCode);
    QVERIFY(!answer.body.contains(kOk));
    QVERIFY(!xmlChildAt(reply.document_element(), {2}));

    // An unknown path is the one case answered with an HTTP error (404) rather than a 200 carrying
    // a code.
    QCOMPARE(m_service->send("GET", QStringLiteral("/no/such/path")).status, 404);
}

void DevServerTest::firstFetchListsGroupsThenOnlineBuddies()
{
    // Bob signs in first, so his presence is already known when Alice's first fetch is built.
    ServiceClient bob(*m_service);
    ServiceClient alice(*m_service);
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));

    const Fetched first = fetchAt(*m_service, alice.eventAddress());
    QVERIFY(first.ok);
    QVERIFY(first.declaresSchemaPrefix);
    // Bob signed in before Alice's first fetch: his presence comes once, from the list.
    QCOMPARE(first.types, QStringList({"BuddyListEvent", "PresenceEvent", "PresenceEvent"}));
    // Three events were delivered starting from seqNum 0, so the next address asks from 3; the
    // number counts events handed out.
    QVERIFY2(first.next.endsWith(QStringLiteral("&seqNum=3")), qPrintable(first.next));

    const auto list = eventData(first.xml[0]);
    QStringList groups;
    // The buddy list event's data holds one child per group, starting at {0}; within a group, {0}
    // is its name and {6} holds its buddies.
    for (pugi::xml_node group = xmlChildAt(list->data, {0}); group; group = group.next_sibling()) {
        QStringList buddies;
        // Each buddy's name is at position 1. A group with no buddies yields an empty join, as in
        // "Family: ".
        for (pugi::xml_node buddy = xmlChildAt(group, {6, 0}); buddy; buddy = buddy.next_sibling())
            buddies << textAt(buddy, {1});
        groups << textAt(group, {0}) + QStringLiteral(": ") + buddies.join(QStringLiteral(", "));
    }
    // Alice appears in her own Work group, and the groups keep their stored order.
    QCOMPARE(groups, QStringList({"Friends: BobVexa, CarolVexa", "Work: DaveVexa, AliceVexa", "Family: "}));

    QStringList presence;
    // The events after the buddy list are presence events. In their data, {1} is the aimId and {3}
    // the state, matching the layout queueRaw builds by hand.
    for (const QString &xml : first.xml.mid(1)) {
        const auto event = eventData(xml);
        presence << textAt(event->data, {1}) + u'=' + textAt(event->data, {3});
    }
    QCOMPARE(presence, QStringList({"BobVexa=online", "AliceVexa=online"}));
}

void DevServerTest::presenceFollowsSessions()
{
    ServiceClient bob(*m_service);
    ServiceClient alice(*m_service);
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    // Drains Bob's first fetch, with his list and presence, so the lambda below sees only what
    // changes afterwards.
    bob.fetchEvents();

    auto presenceSeen = [&] {
        QStringList seen;
        for (const QString &xml : ofType(bob.fetchEvents(), QStringLiteral("PresenceEvent"))) {
            const auto event = eventData(xml);
            seen << textAt(event->data, {1}) + u'=' + textAt(event->data, {3});
        }
        return seen;
    };
    // Signing in under an all-caps name still reports presence under the account's own spelling.
    QVERIFY(alice.signIn(QStringLiteral("ALICEVEXA"), QStringLiteral("wonderland")));
    QCOMPARE(presenceSeen(), QStringList{"AliceVexa=online"});
    // Ending the session is what makes the service announce the account as offline.
    QVERIFY(alice.endSession());
    QCOMPARE(presenceSeen(), QStringList{"AliceVexa=offline"});
}

// Each message must come back exactly as it was sent: markup as text, entities unexpanded,
// reserved query characters intact, non-ASCII text and leading or trailing blanks unchanged.
void DevServerTest::imDelivered_data()
{
    QTest::addColumn<QString>("message");

    QTest::newRow("plain") << "hello";
    QTest::newRow("markup and entities") << "<html><body><font color=\"#FF0000\">a &amp; b &lt;3</font></body></html>";
    QTest::newRow("reserved characters") << "1+1=2 & 100% #x ?y=z";
    QTest::newRow("non-ASCII") << QStringLiteral("h\u00e9llo \u2713 \u65e5\u672c");
    QTest::newRow("surrounding blanks") << "  two  spaces ";
}

void DevServerTest::imDelivered()
{
    QFETCH(QString, message);

    ServiceClient bob(*m_service);
    ServiceClient alice(*m_service);
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    // The recipient is named in lower case; delivery must still reach Alice's session.
    QVERIFY(bob.sendIM(QStringLiteral("alicevexa"), message));

    const QStringList ims = ofType(alice.fetchEvents(), QStringLiteral("IMEvent"));
    QCOMPARE(ims.size(), 1);
    const auto event = eventData(ims[0]);
    // In IM event data, {0, 1} is the sender's name and {1} the message text.
    QCOMPARE(textAt(event->data, {0, 1}), QStringLiteral("BobVexa"));
    QCOMPARE(textAt(event->data, {1}), message);
}

void DevServerTest::imWaitsForOfflineAccount()
{
    ServiceClient bob(*m_service);
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    // Dave has no session yet. Two messages, with his name in different letter cases, are held for
    // him.
    QVERIFY(bob.sendIM(QStringLiteral("DaveVexa"), QStringLiteral("first")));
    QVERIFY(bob.sendIM(QStringLiteral("davevexa"), QStringLiteral("second")));

    ServiceClient dave(*m_service);
    QVERIFY(dave.signIn(QStringLiteral("DaveVexa"), QStringLiteral("dave")));
    const QList<ServiceEvent> events = dave.fetchEvents();
    QVERIFY(!events.isEmpty());
    // The held messages come after the buddy list in his first fetch, never before it.
    QCOMPARE(events.first().type, QStringLiteral("BuddyListEvent"));
    QStringList texts;
    for (const QString &xml : ofType(events, QStringLiteral("IMEvent")))
        texts << textAt(eventData(xml)->data, {1});
    // Held messages are delivered in the order they were sent.
    QCOMPARE(texts, QStringList({"first", "second"}));
}

void DevServerTest::refetchRepeatsEvents()
{
    ServiceClient bob(*m_service);
    ServiceClient alice(*m_service);
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    QVERIFY(bob.sendIM(QStringLiteral("AliceVexa"), QStringLiteral("one")));

    // fetchAt is used rather than the client, so the same address can be read twice without
    // anything moving on.
    const Fetched first = fetchAt(*m_service, alice.eventAddress());
    QVERIFY(first.types.contains(QStringLiteral("IMEvent")));
    // A lost reply loses nothing: the same address gives the same events.
    const Fetched again = fetchAt(*m_service, alice.eventAddress());
    QCOMPARE(again.xml, first.xml);
    QCOMPARE(again.next, first.next);

    // Fetching at the next address with nothing new returns an OK reply with no events, and it
    // points to the same next address, so an empty fetch does not move the sequence on.
    const Fetched after = fetchAt(*m_service, first.next);
    QVERIFY(after.ok);
    QVERIFY(after.types.isEmpty());
    QCOMPARE(after.next, first.next);

    QVERIFY(bob.sendIM(QStringLiteral("AliceVexa"), QStringLiteral("two")));
    // Events that arrive later are picked up from the unchanged next address.
    const Fetched later = fetchAt(*m_service, after.next);
    QCOMPARE(later.types, QStringList{"IMEvent"});
    QCOMPARE(textAt(eventData(later.xml[0])->data, {1}), QStringLiteral("two"));
}

void DevServerTest::addBuddyResendsList()
{
    ServiceClient alice(*m_service);
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    // Drains the first fetch, so the count below holds only the lists that addBuddy causes.
    alice.fetchEvents();

    // The first pair adds an existing account under a lower-case name; the second adds a name
    // unknown to the service, with a blank, into a new group whose name contains "&".
    for (const auto &[buddy, group] : {std::pair{"bobvexa", "Work"}, std::pair{"Eve Vexa", "Pals & Co"}}) {
        const ServiceAnswer answer =
            m_service->send("GET", QStringLiteral("/buddylist/addBuddy?f=xml&k=%1&aimsid=%2&buddy=%3&group=%4")
                                       .arg(kKey, enc(alice.aimsid()), enc(buddy), enc(group)));
        QVERIFY(answer.body.contains(kOk));
    }
    const QStringList lists = ofType(alice.fetchEvents(), QStringLiteral("BuddyListEvent"));
    // Each successful addBuddy queues a whole new buddy list, so two calls give two lists.
    QCOMPARE(lists.size(), 2);
    const auto list = eventData(lists.last());
    // In the last list, Work is group 1, and Bob is its third buddy (position 2), after DaveVexa
    // and AliceVexa, stored under his own spelling.
    QCOMPARE(textAt(list->data, {1, 0}), QStringLiteral("Work"));
    QCOMPARE(textAt(list->data, {1, 6, 2, 1}), QStringLiteral("BobVexa"));
    // The new group is appended at position 3, after Family, and the unknown buddy keeps the name
    // exactly as given.
    QCOMPARE(textAt(list->data, {3, 0}), QStringLiteral("Pals & Co"));
    QCOMPARE(textAt(list->data, {3, 6, 0, 1}), QStringLiteral("Eve Vexa"));
}

void DevServerTest::typingNotices()
{
    ServiceClient bob(*m_service);
    ServiceClient alice(*m_service);
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    alice.fetchEvents();

    QVERIFY(bob.setTyping(QStringLiteral("AliceVexa"), QStringLiteral("typing")));
    // A stop notice is sent by hand to sendIM with typingStatus and no message, showing that the
    // message path also carries typing notices.
    const ServiceAnswer stop = m_service->send(
        "POST",
        QStringLiteral("/im/sendIM?f=xml&k=%1&aimsid=%2&t=AliceVexa&typingStatus=none").arg(kKey, enc(bob.aimsid())));
    QVERIFY(stop.body.contains(kOk));

    QStringList notices;
    for (const QString &xml : ofType(alice.fetchEvents(), QStringLiteral("TypingEvent"))) {
        const auto event = eventData(xml);
        notices << textAt(event->data, {1}) + u'=' + textAt(event->data, {2});
    }
    // Both notices reach Alice in order, each read as sender ({1}) and status ({2}).
    QCOMPARE(notices, QStringList({"BobVexa=typing", "BobVexa=none"}));
}

void DevServerTest::chatCategories()
{
    const ServiceAnswer answer = m_service->send("GET", QStringLiteral("/chat/listCategories?f=xml"));
    pugi::xml_document reply;
    QVERIFY(parse(reply, answer.body));
    QVERIFY(answer.body.contains(kOk));
    QStringList categories;
    // The first category entry sits at {2, 0, 0}; in each entry, {0} is the display name and {1}
    // the id used by listRooms.
    for (pugi::xml_node entry = xmlChildAt(reply.document_element(), {2, 0, 0}); entry; entry = entry.next_sibling())
        categories << textAt(entry, {0}) + u'=' + textAt(entry, {1});
    // The ids are not derived from the names in one way: "Technology" has the id "tech", while
    // "Hobbies & Fun" has an id with "&" and blanks.
    QCOMPARE(categories, QStringList({"General=general", "Hobbies & Fun=hobbies & fun", "Technology=tech"}));
}

void DevServerTest::chatRooms_data()
{
    // Appended to the query as it stands, so a row decides its own encoding.
    QTest::addColumn<QString>("categoryId");
    QTest::addColumn<QStringList>("rooms");

    // Room entries read as name=id; the accented name has a plain ASCII id.
    QTest::newRow("plain id") << "general" << QStringList({"Lobby=lobby", QStringLiteral("Caf\u00e9 Talk=cafe-talk")});
    QTest::newRow("id with & and blanks, encoded")
        << "hobbies%20%26%20fun" << QStringList({"Board Games=board-games", "Knitting Circle=knitting"});
    // Unencoded, the "&" ends the categoryId value, so the id no longer matches and the list comes
    // back empty.
    QTest::newRow("the same id unencoded") << "hobbies & fun" << QStringList();
    // An unknown id is not an error: the reply is OK with an empty room list.
    QTest::newRow("unknown id") << "nosuch" << QStringList();
}

void DevServerTest::chatRooms()
{
    QFETCH(QString, categoryId);
    QFETCH(QStringList, rooms);

    const ServiceAnswer answer =
        m_service->send("GET", QStringLiteral("/chat/listRooms?f=xml&categoryId=") + categoryId);
    pugi::xml_document reply;
    QVERIFY(parse(reply, answer.body));
    QVERIFY(answer.body.contains(kOk));
    // The room list element must be present even when it has no entries.
    const pugi::xml_node list = xmlChildAt(reply.document_element(), {2, 0});
    QVERIFY(list);
    QStringList listed;
    for (pugi::xml_node entry = list.first_child(); entry; entry = entry.next_sibling())
        listed << textAt(entry, {0}) + u'=' + textAt(entry, {1});
    QCOMPARE(listed, rooms);
}

void DevServerTest::chatMembersAndMessages()
{
    ServiceClient alice(*m_service), bob(*m_service), carol(*m_service);
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    QVERIFY(carol.signIn(QStringLiteral("CarolVexa"), QStringLiteral("p&ss word#1+%")));
    // Each client drains its first fetch, so chatSeen reports only chat events.
    for (ServiceClient *client : {&alice, &bob, &carol})
        client->fetchEvents();

    const QString room = QStringLiteral("Caf\u00e9 Talk");
    // Joined under a lower-case name; the chatsid that comes back contains a "+", which later
    // requests must encode.
    const QString sid = alice.joinChat(QStringLiteral("caf\u00e9 talk"));
    QVERIFY2(sid.contains(u'+'), qPrintable(sid));
    // The first to enter gets a userInRoom listing nobody else, hence the empty list after ": ".
    QCOMPARE(chatSeen(alice, sid), QStringList{"userInRoom UserInRoomChatEventData: "});
    // Joining by the room's own name gives the same chatsid: names match regardless of letter
    // case.
    QCOMPARE(bob.joinChat(room), sid);
    QCOMPARE(carol.joinChat(room), sid);
    QCOMPARE(chatSeen(alice, sid), QStringList({"userEntered UserEnteredChatEventData: BobVexa",
                                                "userEntered UserEnteredChatEventData: CarolVexa"}));
    // A later joiner's userInRoom lists the members already there, in the order they joined.
    QCOMPARE(chatSeen(carol, sid), QStringList{"userInRoom UserInRoomChatEventData: AliceVexa,BobVexa"});
    // Another room has its own id.
    QVERIFY(!bob.joinChat(QStringLiteral("Lobby")).isEmpty());
    // Joining Lobby a second time gives the same id again, and that id differs from the café
    // room's.
    QVERIFY(bob.joinChat(QStringLiteral("Lobby")) != sid);
    // Drains Bob's events from joining Lobby, so his chatSeen below must be empty.
    bob.fetchEvents();

    const QString html = QStringLiteral("<html><body>a & b <3 \u00e9</body></html>");
    // The markup has an unescaped "&" and "<", so it must survive as text through the request and
    // the event.
    QVERIFY(bob.sendChatMessage(sid, html));
    // A typing notice to the room adds no ChatEvent for anyone; each chatSeen below shows only the
    // message.
    QVERIFY(bob.setTyping(room, QStringLiteral("typing")));
    const QString said = QStringLiteral("message MessageChatEventData: ") + html + QStringLiteral(",BobVexa");
    QCOMPARE(chatSeen(alice, sid), QStringList{said});
    QCOMPARE(chatSeen(carol, sid), QStringList{said});
    // The sender does not receive his own message back.
    QCOMPARE(chatSeen(bob, sid), QStringList());

    // Named as the control was told; the member is out of the room.
    QVERIFY(m_service->userLeft(room, QStringLiteral("BOBVEXA")));
    QCOMPARE(chatSeen(alice, sid), QStringList{"userLeft UserLeftChatEventData: BOBVEXA"});
    // Once out of the room, Bob's message to its chatsid fails.
    QVERIFY(!bob.sendChatMessage(sid, html));
    QVERIFY(!m_service->userLeft(QStringLiteral("No Such Room"), QStringLiteral("BobVexa")));

    // Ending a session takes its account out of the rooms it had joined; the event then gives the
    // account's own spelling.
    QVERIFY(carol.endSession());
    QCOMPARE(chatSeen(alice, sid), QStringList{"userLeft UserLeftChatEventData: CarolVexa"});
}

void DevServerTest::statusMessageKeptPerSession()
{
    ServiceClient alice(*m_service), bob(*m_service);
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    // Null, not merely empty, means the session never set a status message.
    QVERIFY(m_service->statusMessage(alice.aimsid()).isNull());

    // Takes the value already encoded, so a row can send an empty statusMsg.
    auto set = [&](const ServiceClient &client, const QString &encoded) {
        return m_service
            ->send("GET", QStringLiteral("/presence/setStatus?f=xml&k=%1&aimsid=%2&statusMsg=%3")
                              .arg(kKey, enc(client.aimsid()), encoded))
            .body.contains(kOk);
    };
    // Holds ":", "&", "+" and a non-ASCII letter, and must come back exactly as it was sent.
    const QString song = QStringLiteral("Song : Art & Co - T\u00eftle+1");
    // Alice sets two messages in turn; only the last one is kept.
    QVERIFY(set(alice, enc(QStringLiteral("first"))));
    QVERIFY(set(alice, enc(song)));
    QVERIFY(set(bob, QString()));
    QCOMPARE(m_service->statusMessage(alice.aimsid()), song);
    // An empty statusMsg is kept as an empty, non-null string, which is distinct from the null of
    // a session that never set one.
    QCOMPARE(m_service->statusMessage(bob.aimsid()), QStringLiteral(""));
    QVERIFY(!m_service->statusMessage(bob.aimsid()).isNull());
    // Index 1 is Alice's second setStatus, the song. Its recorded value is fully decoded, with "+"
    // intact because enc sent it as %2B.
    QCOMPARE(requestsTo(*m_service, QStringLiteral("/presence/setStatus"))[1].value(QStringLiteral("statusMsg")), song);

    const ServiceAnswer badKey = m_service->send(
        "GET", QStringLiteral("/presence/setStatus?f=xml&k=wrong&aimsid=%1&statusMsg=x").arg(enc(alice.aimsid())));
    // A request with the wrong key is refused and leaves the stored message unchanged.
    QVERIFY(!badKey.body.contains(kOk));
    QCOMPARE(m_service->statusMessage(alice.aimsid()), song);
    QVERIFY(alice.endSession());
    // Ending the session drops its message, back to null.
    QVERIFY(m_service->statusMessage(alice.aimsid()).isNull());
}

void DevServerTest::scriptModes_data()
{
    // The path to script. Each row uses a different one, and each follows it with one unscripted
    // request.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delayMs");
    // How many requests the script answers.
    QTest::addColumn<int>("count");
    // The QNetworkReply error expected, as an int so the column can hold it.
    QTest::addColumn<int>("error");
    // The body the asking side gets.
    QTest::addColumn<QByteArray>("received");
    // The least time the request must take, in milliseconds.
    QTest::addColumn<int>("minElapsedMs");
    // How many requests the service records for this row's one send, not counting the follow-up.
    QTest::addColumn<int>("attempts");

    // Garbage for any reader of these paths.
    const QByteArray body = "<r>0123456789</r>";
    QTest::newRow("normal with status") << "/chat/listCategories"
                                        << "normal" << 503 << 0 << 1 << int(QNetworkReply::ServiceUnavailableError)
                                        << body << 0 << 1;
    // The delay holds the reply for 300 ms before it goes out whole.
    QTest::newRow("normal, delayed") << "/chat/createAndJoinChat"
                                     << "normal" << 200 << 300 << 1 << int(QNetworkReply::NoError) << body << 300 << 1;
    QTest::newRow("drop") << "/chat/listRooms"
                          << "drop" << 200 << 0 << 1 << int(QNetworkReply::RemoteHostClosedError) << body.left(8) << 0
                          << 1;
    // Qt sends a request once more when the connection closes before any
    // byte of the reply: one failure it reports takes two closes.
    QTest::newRow("close") << "/chat/sendMessage"
                           << "close" << 200 << 0 << 2 << int(QNetworkReply::RemoteHostClosedError) << QByteArray() << 0
                           << 2;
    // Whole to the asking side: nothing marks where the body should have ended.
    QTest::newRow("unsized") << "/im/sendIM"
                             << "unsized" << 200 << 0 << 1 << int(QNetworkReply::NoError) << body << 0 << 1;
    // The asking side gives up after 500 ms; the service answers nothing.
    QTest::newRow("hang") << "/im/setTyping"
                          << "hang" << 200 << 0 << 1 << int(QNetworkReply::OperationCanceledError) << QByteArray()
                          << 500 << 1;
    // A long-polling hold; the client leaving frees it.
    QTest::newRow("long hold") << "/aim/fetchEvents"
                               << "normal" << 200 << 90000 << 1 << int(QNetworkReply::OperationCanceledError)
                               << QByteArray() << 500 << 1;
}

void DevServerTest::scriptModes()
{
    QFETCH(QString, path);
    QFETCH(QString, mode);
    QFETCH(int, status);
    QFETCH(int, delayMs);
    QFETCH(int, count);
    QFETCH(int, error);
    QFETCH(QByteArray, received);
    QFETCH(int, minElapsedMs);
    QFETCH(int, attempts);

    // Queues the script with the row's mode, status, delay and count.
    QVERIFY(m_service->script(path, "<r>0123456789</r>", status, delayMs, mode, count));
    QElapsedTimer clock;
    clock.start();
    // The fifth argument, 500, is the timeout in milliseconds, after which the asking side
    // cancels. That is the source of OperationCanceledError in the hang and long hold rows.
    const ServiceAnswer answer = m_service->send("GET", path + QStringLiteral("?f=xml"), {}, {}, 500);
    QCOMPARE(int(answer.error), error);
    QCOMPARE(answer.body, received);
    // A lower bound only; the timer includes connection setup.
    QVERIFY(clock.elapsed() >= minElapsedMs);

    // Used up: the same path gets the service's own answer again.
    QVERIFY(m_service->send("GET", path + QStringLiteral("?f=xml")).body.contains("<statusCode>"));
    int seen = 0;
    for (const RecordedRequest &request : m_service->requests())
        seen += request.path == path;
    // Every recorded request is counted, including the ones Qt resends. For the close row that is
    // 2 + 1 = 3.
    QCOMPARE(seen, attempts + 1);
}

void DevServerTest::scriptsQueueInOrder()
{
    const QString path = QStringLiteral("/chat/listCategories");
    // Queued with a count of two, then a second script with the default count of one.
    QVERIFY(m_service->script(path, "<a/>", 200, 0, QStringLiteral("normal"), 2));
    QVERIFY(m_service->script(path, "<b/>"));
    QByteArrayList bodies;
    for (int i = 0; i < 4; ++i)
        bodies << m_service->send("GET", path + QStringLiteral("?f=xml")).body;
    // The scripts are used oldest first, and each one answers only as many requests as its count:
    // a, a, then b.
    QCOMPARE(bodies.mid(0, 3), QByteArrayList({"<a/>", "<a/>", "<b/>"}));
    // Once the queue is empty, the service answers for itself again.
    QVERIFY(bodies[3].contains(kOk));
    // An unknown mode is refused, and nothing is queued.
    QVERIFY(!m_service->script(path, "<c/>", 200, 0, QStringLiteral("sideways")));
}

void DevServerTest::keyedScriptsTakeOnlyRequestsWithTheKey_data()
{
    QTest::addColumn<QList<Scripted>>("scripts");
    QTest::addColumn<QStringList>("sent");        // "message" or "typing", in turn, to /im/sendIM
    QTest::addColumn<QByteArrayList>("answered"); // each reply's body; "service" for the service's own

    const QString message = QStringLiteral("message"), typing = QStringLiteral("typing");
    // A keyless script takes any request, so the typing notice uses it up and the message that
    // follows gets the service's answer.
    QTest::newRow("a typing notice takes a script with no key")
        << QList<Scripted>{{{}, "<a/>"}} << QStringList{typing, message} << QByteArrayList{"<a/>", "service"};
    // The typing notice has no message item, so it passes over the keyed script; the message takes
    // it, and the last notice finds the queue empty.
    QTest::newRow("a typing notice passes by a script keyed on the message")
        << QList<Scripted>{{message, "<a/>"}} << QStringList{typing, message, typing}
        << QByteArrayList{"service", "<a/>", "service"};
    // Trace: typing skips the keyed script and takes <b/>; message takes <a/>; typing finds only
    // the keyed one, so the service answers; message takes <a/> again, using it up; the last
    // message gets the service.
    QTest::newRow("a typing notice takes the script with no key behind a keyed one")
        << QList<Scripted>{{message, "<a/>", 2}, {{}, "<b/>"}} << QStringList{typing, message, typing, message, message}
        << QByteArrayList{"<b/>", "<a/>", "service", "<a/>", "service"};
    // Trace: the first message takes the older keyless <a/>; the second takes <b/>; typing matches
    // only keyed scripts, so the service answers; the last message takes <c/>.
    QTest::newRow("the oldest script a request matches goes first")
        << QList<Scripted>{{{}, "<a/>"}, {message, "<b/>"}, {message, "<c/>"}}
        << QStringList{message, message, typing, message} << QByteArrayList{"<a/>", "<b/>", "service", "<c/>"};
    // The key can be any query item name: only the typing notice carries typingStatus, so the
    // messages pass the script by.
    QTest::newRow("any key, not only the message")
        << QList<Scripted>{{QStringLiteral("typingStatus"), "<t/>"}} << QStringList{message, message, typing}
        << QByteArrayList{"service", "service", "<t/>"};
}

// The notice a closing window sends goes to the path its messages take; a test
// that holds back a message must not have its script taken by the notice.
void DevServerTest::keyedScriptsTakeOnlyRequestsWithTheKey()
{
    QFETCH(QList<Scripted>, scripts);
    QFETCH(QStringList, sent);
    QFETCH(QByteArrayList, answered);

    ServiceClient bob(*m_service);
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    const QString path = QStringLiteral("/im/sendIM");
    // Each script keeps its own count and key and is queued in row order.
    for (const Scripted &script : scripts)
        QVERIFY(m_service->script(path, script.body, 200, 0, QStringLiteral("normal"), script.count, script.withKey));

    const QString base = path + QStringLiteral("?f=xml&k=%1&aimsid=%2&t=AliceVexa").arg(kKey, enc(bob.aimsid()));
    // The text has markup, "&", "?" and non-Latin scripts, so once encoded the message value
    // cannot be mistaken for other query items.
    const QString text = QStringLiteral("<b>\u0412\u0441\u0442\u0440\u0435\u0447\u0430</b> at 7 & \u6771\u4eac?");
    QByteArrayList replies;
    for (const QString &kind : sent) {
        const ServiceAnswer answer =
            m_service->send("POST", base + (kind == QLatin1String("message") ? QStringLiteral("&message=") + enc(text)
                                                                             : QStringLiteral("&typingStatus=none")));
        // Every reply, scripted or not, must arrive whole with HTTP success; only its body tells
        // them apart.
        QVERIFY(answer.ok());
        // The service's replies are mapped to "service", so rows can name them without knowing
        // their body.
        replies << (answer.body.contains(kOk) ? QByteArray("service") : answer.body);
    }
    QCOMPARE(replies, answered);
}

void DevServerTest::endlessBodyStreamsUntilClientCloses()
{
    const QString path = QStringLiteral("/aim/fetchEvents");
    // An endless script sends its body and then goes on streaming; the default count of one
    // applies it to this request only.
    QVERIFY(m_service->script(path, "<response>", 200, 0, QStringLiteral("endless")));

    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(m_service->baseUrl() + path + QStringLiteral("?f=xml")))));
    // 64 MiB is enough to show the stream does not stop by itself.
    constexpr qint64 kEnough = 64 << 20;
    QByteArray head;
    qint64 received = 0;
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
        const QByteArray chunk = reply->readAll();
        // Only the first 16 bytes are kept; everything else is just counted, so memory stays flat.
        if (head.size() < 16)
            head += chunk.left(16);
        received += chunk.size();
        // The client leaves by aborting the reply, which ends the stream.
        if (received >= kEnough)
            reply->abort();
    });
    // Waits at most 60 s for the abort to finish the reply.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
    QVERIFY2(received >= kEnough, qPrintable(QString::number(received)));
    // The stream starts with the scripted body and goes on with "x" filler, as the first 13 bytes
    // show.
    QCOMPARE(head.left(13), QByteArray("<response>xxx"));
    // The response is chunked because it has no length that could be declared up front.
    QCOMPARE(reply->rawHeader("Transfer-Encoding"), QByteArray("chunked"));

    // The stream ends with the client, and the service goes on as before.
    QVERIFY(m_service->send("GET", path + QStringLiteral("?f=xml")).body.contains("<statusCode>461"));
}

void DevServerTest::lateReplyHandledOnArrival()
{
    ServiceClient alice(*m_service), bob(*m_service);
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    // Both members join Lobby, so Bob's messages reach Alice.
    const QString sid = alice.joinChat(QStringLiteral("Lobby"));
    QCOMPARE(bob.joinChat(QStringLiteral("Lobby")), sid);
    // Drains Alice's join events, so chatSeen below reports only the messages.
    alice.fetchEvents();

    const QString path = QStringLiteral("/chat/sendMessage");
    // In the late mode, the service acts on the request at once but holds the reply for 3000 ms.
    // The body is unused; the reply still carries the service's OK.
    QVERIFY(m_service->script(path, "ignored", 200, 3000, QStringLiteral("late")));
    QNetworkAccessManager network;
    QElapsedTimer clock;
    clock.start();
    // Sent with a bare QNetworkAccessManager, so the test can go on while the reply is held.
    std::unique_ptr<QNetworkReply> first(network.get(QNetworkRequest(
        QUrl::fromEncoded((m_service->baseUrl() + path +
                           QStringLiteral("?f=xml&aimsid=%1&chatsid=%2&message=one").arg(enc(bob.aimsid()), enc(sid)))
                              .toUtf8()))));
    // Waits until the service has recorded the first request. Only then is the second sent, so the
    // order of arrival is fixed.
    QTRY_COMPARE(requestsTo(*m_service, path).size(), 1);
    QVERIFY(bob.sendChatMessage(sid, QStringLiteral("two")));
    // The first reply is still held when the second message has already been answered.
    QVERIFY(!first->isFinished());

    // Delivered in the order sent, while the first reply is still held.
    QCOMPARE(chatSeen(alice, sid),
             QStringList({"message MessageChatEventData: one,BobVexa", "message MessageChatEventData: two,BobVexa"}));
    QTRY_VERIFY_WITH_TIMEOUT(first->isFinished(), 10000);
    // The held reply is not sent before its 3000 ms delay.
    QVERIFY(clock.elapsed() >= 3000);
    // The late reply is the service's own OK, not the "ignored" text from the script.
    QVERIFY(first->readAll().contains(kOk));
}

// A gateway's error page stands in for the service's reply, yet the service
// has done what was asked.
void DevServerTest::gatewayReplyAfterTheServiceTookIt()
{
    ServiceClient alice(*m_service), bob(*m_service);
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    const QByteArray page = "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>"
                            "</body></html>";
    // The gateway mode answers with the page and status 502. The key "message" keeps the script
    // for the IM itself, not for any typing notice the client might send.
    QVERIFY(m_service->script(QStringLiteral("/im/sendIM"), page, 502, 0, QStringLiteral("gateway"), 1,
                              QStringLiteral("message")));
    const QString text = QStringLiteral("<html><body>\u0393\u03b5\u03b9\u03b1 &amp; \u3053\u3093\u306b\u3061\u306f"
                                        "</body></html>");
    // The asking side sees the gateway's page, not the service's OK.
    QVERIFY(!alice.sendIM(QStringLiteral("BobVexa"), text));
    // One recorded request means the client did not resend after the gateway error.
    QCOMPARE(requestsTo(*m_service, QStringLiteral("/im/sendIM")).size(), 1);

    // The service delivered the IM although the asking side saw an error.
    const QStringList ims = ofType(bob.fetchEvents(), QStringLiteral("IMEvent"));
    QCOMPARE(ims.size(), 1);
    QCOMPARE(textAt(eventData(ims[0])->data, {1}), text);
}

void DevServerTest::trickleSendsOneByteAtATime()
{
    const QString path = QStringLiteral("/im/sendIM");
    const QByteArray body = "<response><statusCode>200</statusCode></response>";
    // In the trickle mode, the delay is the pause between single bytes. Two scripts are queued: a
    // fast one for the first request and a very slow one for the second.
    QVERIFY(m_service->script(path, body, 200, 20, QStringLiteral("trickle")));
    QVERIFY(m_service->script(path, body, 200, 60000, QStringLiteral("trickle")));

    QNetworkAccessManager network;
    const QUrl url(m_service->baseUrl() + path + QStringLiteral("?f=xml"));
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QByteArrayList pieces;
    // Each readyRead may bring one byte or several that have built up, so the pieces are joined
    // before they are compared.
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] { pieces << reply->readAll(); });
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(pieces.join(), body);
    // At least half as many pieces as bytes shows the body really came in small parts, with some
    // slack for bytes Qt merges.
    QVERIFY2(pieces.size() >= body.size() / 2, qPrintable(QString::number(pieces.size())));
    // n bytes with a 20 ms pause between each pair take at least 20 × (n − 1) ms. This 49-byte
    // body takes at least 960 ms.
    QVERIFY2(clock.elapsed() >= 20 * (body.size() - 1), qPrintable(QString::number(clock.elapsed())));

    // A client that leaves a slow trickle frees it: the service goes on at once.
    std::unique_ptr<QNetworkReply> slow(network.get(QNetworkRequest(url)));
    // The abort comes only after the service has recorded the request, so the script really is in
    // use when the client leaves.
    QTRY_COMPARE(requestsTo(*m_service, path).size(), 2);
    slow->abort();
    // A 2000 ms limit shows the service answers at once once the slow trickle is abandoned, and
    // the script is used up.
    const ServiceAnswer after = m_service->send("GET", path + QStringLiteral("?f=xml"), {}, {}, 2000);
    QVERIFY(after.body.contains("<statusCode>"));
}

void DevServerTest::gzipBombInflatesToAGibibyte()
{
    const QString path = QStringLiteral("/aim/fetchEvents");
    // A count of two covers both requests below; the script body is unused.
    QVERIFY(m_service->script(path, "ignored", 200, 0, QStringLiteral("gzipbomb"), 2));
    // With its own Accept-Encoding, Qt hands the body over as it came.
    const ServiceAnswer raw = m_service->send("GET", path, {}, {{"Accept-Encoding", "gzip"}});
    QVERIFY(raw.ok());
    QCOMPARE(raw.header("Content-Encoding"), QByteArray("gzip"));
    // Under 2 MiB on the wire.
    QVERIFY2(raw.body.size() < (2 << 20), qPrintable(QString::number(raw.body.size())));
    // gunzip stops at 64 KiB, so gunzippedSize counts the inflated bytes without holding them. The
    // result must be exactly 1 << 30 = 1 GiB, from a whole member with nothing after it.
    QCOMPARE(gunzippedSize(raw.body), qint64(1) << 30);
    // Built once: the second serving is the same bytes.
    QCOMPARE(m_service->send("GET", path, {}, {{"Accept-Encoding", "gzip"}}).body, raw.body);
}

void DevServerTest::refuseThenListenAgain()
{
    ServiceClient alice(*m_service);
    // The session is made before the outage, to show that it survives.
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));

    QElapsedTimer clock;
    clock.start();
    // The service stops accepting connections for 700 ms.
    QVERIFY(m_service->refuse(700));
    QCOMPARE(m_service->send("GET", QStringLiteral("/chat/listRooms?f=xml")).error,
             QNetworkReply::ConnectionRefusedError);
    // Retries until a request succeeds, at most for 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_service->send("GET", QStringLiteral("/chat/listRooms?f=xml")).ok(), 5000);
    // 600 ms rather than 700 leaves room for timer slack between refuse and the first refused
    // connection.
    QVERIFY(clock.elapsed() >= 600);

    // The session lived through it.
    const QList<ServiceEvent> events = alice.fetchEvents();
    QVERIFY2(!events.isEmpty(), qPrintable(alice.errorString()));
    QCOMPARE(events.first().type, QStringLiteral("BuddyListEvent"));
}

void DevServerTest::queueRawAppendsVerbatim()
{
    ServiceClient alice(*m_service);
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    // Drains the first fetch, so the next fetch holds only the queued events.
    alice.fetchEvents();

    const QByteArray made = "<events d3p1:type=\"PresenceEvent\"><type>presence</type><eventData><userType>aim"
                            "</userType><aimId>CarolVexa</aimId><displayId>CarolVexa</displayId><state>away"
                            "</state></eventData></events>";
    // The text is put into Alice's queue exactly as given. Two events joined together are taken as
    // two separate events.
    QVERIFY(m_service->queueRaw(alice.aimsid(), made + made));
    const QList<ServiceEvent> events = alice.fetchEvents();
    QCOMPARE(events.size(), 2);
    // The second event's text must come back byte for byte.
    QCOMPARE(events[1].xml.toUtf8(), made);
    // An unknown session is refused.
    QVERIFY(!m_service->queueRaw(QStringLiteral("nosuch"), made));
}

void DevServerTest::requestsRecorded()
{
    // The query has a repeated key, an encoded "+" and blank, an empty value and a bare key with
    // no "=".
    m_service->send("GET", QStringLiteral("/chat/listCategories?a=1&b=x%2By%20z&a=2&c=&d"), {}, {{"X-Probe", "on"}});
    m_service->send("POST", QStringLiteral("/nowhere?e=%26"));
    const QList<RecordedRequest> requests = m_service->requests();
    // The service is new for each test, so only these two requests are recorded; one to an unknown
    // path counts too.
    QCOMPARE(requests.size(), 2);

    const RecordedRequest &get = requests[0];
    QCOMPARE(get.method, QStringLiteral("GET"));
    QCOMPARE(get.path, QStringLiteral("/chat/listCategories"));
    // The target is recorded exactly as sent, still encoded.
    QCOMPARE(get.target, QStringLiteral("/chat/listCategories?a=1&b=x%2By%20z&a=2&c=&d"));
    // Query items are decoded and kept in order, repeats included. "c=" and the bare "d" both give
    // empty values.
    const QList<QPair<QString, QString>> query{{"a", "1"}, {"b", "x+y z"}, {"a", "2"}, {"c", ""}, {"d", ""}};
    QCOMPARE(get.query, query);
    // value returns the first occurrence of a repeated key.
    QCOMPARE(get.value(QStringLiteral("a")), QStringLiteral("1"));
    // An empty value is non-null, while a key that is absent gives a null string.
    QVERIFY(!get.value(QStringLiteral("c")).isNull());
    QVERIFY(get.value(QStringLiteral("zz")).isNull());
    // Header names are matched regardless of case.
    QCOMPARE(get.header("x-probe"), QByteArray("on"));

    QCOMPARE(requests[1].method, QStringLiteral("POST"));
    QCOMPARE(requests[1].value(QStringLiteral("e")), QStringLiteral("&"));
    // A POST with no body is recorded with a Content-Length of 0.
    QCOMPARE(requests[1].header("Content-Length"), QByteArray("0"));
}

void DevServerTest::idleSessionEnds()
{
    DevService::Options options;
    // Sessions that go one second without a fetch are ended.
    options.sessionTimeoutSeconds = 1;
    m_service = std::make_unique<DevService>(options);
    QVERIFY(m_service->isRunning());

    ServiceClient alice(*m_service);
    ServiceClient bob(*m_service);
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    // Drains Bob's first fetch, so only Alice's later offline presence is counted.
    bob.fetchEvents();

    // Bob keeps fetching; Alice never does.
    QStringList seen;
    // QTRY re-evaluates the expression until it passes. Each pass fetches again, which keeps Bob's
    // session alive, and adds any presence events to seen, so none is lost between passes.
    QTRY_VERIFY_WITH_TIMEOUT((seen += ofType(bob.fetchEvents(), QStringLiteral("PresenceEvent"))).size() >= 1, 5000);
    QCOMPARE(textAt(eventData(seen[0])->data, {1}), QStringLiteral("AliceVexa"));
    QCOMPARE(textAt(eventData(seen[0])->data, {3}), QStringLiteral("offline"));
    // Alice never fetched, so her session is gone and her address is refused.
    QVERIFY(!fetchAt(*m_service, alice.eventAddress()).ok);
    QVERIFY(fetchAt(*m_service, bob.eventAddress()).ok);
}

// As a restart would: the forgotten session gets the service's error reply,
// the other goes on and hears that its buddy went offline.
void DevServerTest::forgetEndsOneSession()
{
    ServiceClient alice(*m_service);
    ServiceClient bob(*m_service);
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    bob.fetchEvents();

    // forget ends a session on the service's side, without the client. A second call for the same
    // aimsid returns false.
    QVERIFY(m_service->forget(alice.aimsid()));
    QVERIFY(!m_service->forget(alice.aimsid()));
    const ServiceAnswer answer =
        m_service->sendTo("GET", QUrl::fromEncoded((alice.eventAddress() + QStringLiteral("&f=xml")).toUtf8()));
    // The forgotten session still gets HTTP 200; the error is in the body's status code, 461.
    QCOMPARE(answer.status, 200);
    QVERIFY2(answer.body.contains("<statusCode>461</statusCode>"), answer.body.constData());
    const QStringList seen = ofType(bob.fetchEvents(), QStringLiteral("PresenceEvent"));
    // Bob is told exactly once, with presence offline.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(textAt(eventData(seen[0])->data, {1}), QStringLiteral("AliceVexa"));
    QCOMPARE(textAt(eventData(seen[0])->data, {3}), QStringLiteral("offline"));
}

void DevServerTest::plainServiceStopsPromptly()
{
    QProcess process;
    // The child's stderr goes to the test's own, so its messages show when it fails.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system choose a free port; the server reports the one it got on its first
    // line of output.
    process.start(QStringLiteral(VEXA_DEVSERVER_PATH), {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(process.waitForStarted(5000));
    QVERIFY(process.waitForReadyRead(5000));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    QVERIFY2(line.startsWith(QStringLiteral("listening on 127.0.0.1:")), qPrintable(line));
    const QString base = QStringLiteral("http://") + line.section(u' ', 2);

    // This manager keeps its connection open after each answer.
    QNetworkAccessManager network;
    // Returns the HTTP status, or -1 if no reply arrives within 5 s.
    auto get = [&](const QString &path) {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(base + path))));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
            return -1;
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    QCOMPARE(get(QStringLiteral("/chat/listRooms?f=xml")), 200);
    // The test-only control paths are not served by the plain service; they give 404.
    QCOMPARE(get(QStringLiteral("/_test/requests")), 404);

    QElapsedTimer clock;
    clock.start();
    // Stopping must not wait on the connection the manager still holds open.
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // A clean exit within 2 s, with status 0.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void DevServerTest::tls()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString cert, key, error;
    // Writes a certificate and key for the loopback address into the temporary directory; the call
    // reports failure through error.
    QVERIFY2(makeLoopbackCertificate(dir.path(), &cert, &key, &error), qPrintable(error));

    // Given a certificate and key, the service listens over TLS instead of plain HTTP.
    DevService secure(cert, key);
    QVERIFY2(secure.isRunning(), qPrintable(secure.errorString()));
    QCOMPARE(secure.baseUrl(), QStringLiteral("https://127.0.0.1:%1").arg(secure.port()));
    // The ServiceClient gets through the TLS handshake with this certificate, as its successful
    // sign-in shows.
    ServiceClient alice(secure);
    QVERIFY2(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")), qPrintable(alice.errorString()));
    // The fetch addresses the service gives out use its https base.
    QVERIFY(alice.eventAddress().startsWith(secure.baseUrl() + u'/'));
    QCOMPARE(alice.fetchEvents().first().type, QStringLiteral("BuddyListEvent"));

    // Nobody else trusts the certificate.
    QNetworkAccessManager plain;
    // A manager with default settings rejects the certificate, so the handshake fails.
    std::unique_ptr<QNetworkReply> reply(plain.get(QNetworkRequest(QUrl(secure.baseUrl() + "/chat/listRooms"))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
}

void DevServerTest::longRequestLinesAnswered_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("tls");

    // Each is well past 8 KiB once percent-encoded into the address.
    const QString lines = QStringLiteral("ok, see you at 9 & bring the map\n").repeated(200);
    // Each character takes three UTF-8 bytes, nine characters once percent-encoded, so 900 of them
    // make 8100 characters before the rest of the target is counted.
    QTest::newRow("900 Chinese characters") << QStringLiteral("\u6211\u4eec\u660e\u5929\u89c1").repeated(180) << false;
    QTest::newRow("3000 Cyrillic letters")
        << QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442").repeated(500) << false;
    QTest::newRow("200 short lines") << lines << false;
    // Each emoji takes four UTF-8 bytes, twelve encoded characters, so 1500 of them make 18 000.
    QTest::newRow("1500 emoji") << QStringLiteral("\U0001F600\U0001F44D\U0001F3B5").repeated(500) << false;
    // Eight letters repeated 188 times makes 1504, close to the row's 1500.
    QTest::newRow("1500 Greek letters")
        << QStringLiteral("\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1").repeated(188) << false;
    // A line of more than a mebibyte, in several scripts.
    const QString mixed = QStringLiteral("\u65e5\u672c \u0416\u0438\u0437\u043d\u044c \u0396\u03c9\u03ae "
                                         "\U0001F600 a&b=c+d%20 <b>\"q\"</b>\n");
    QTest::newRow("a mebibyte line") << mixed.repeated(9000) << false;
    // The same line over TLS, so a long request line is also read whole through an encrypted
    // connection.
    QTest::newRow("a mebibyte line over TLS") << mixed.repeated(9000) << true;
}

void DevServerTest::longRequestLinesAnswered()
{
    QFETCH(QString, status);
    QFETCH(bool, tls);

    // Used only by the TLS row, for its certificate files.
    QTemporaryDir dir;
    std::unique_ptr<DevService> secure;
    if (tls) {
        QString cert, key, error;
        QVERIFY2(makeLoopbackCertificate(dir.path(), &cert, &key, &error), qPrintable(error));
        secure = std::make_unique<DevService>(cert, key);
        QVERIFY2(secure->isRunning(), qPrintable(secure->errorString()));
    }
    // The TLS rows use their own secure service; the others use the shared one from init.
    DevService &service = tls ? *secure : *m_service;
    ServiceClient alice(service);
    QVERIFY2(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")), qPrintable(alice.errorString()));

    const QString target = QStringLiteral("/presence/setStatus?f=xml&k=%1&aimsid=%2&statusMsg=%3")
                               .arg(kKey, enc(alice.aimsid()), enc(status));
    // Makes sure each row really exceeds 8 KiB.
    QVERIFY(target.size() > 8192);
    // A 30 s limit allows for the mebibyte rows.
    const ServiceAnswer answer = service.send("GET", target, {}, {}, 30000);
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.body.contains(kOk));
    // The decoded message must equal the text that was sent.
    QCOMPARE(service.statusMessage(alice.aimsid()), status);
    const QList<RecordedRequest> recorded = requestsTo(service, QStringLiteral("/presence/setStatus"));
    QCOMPARE(recorded.size(), 1);
    // The target is recorded exactly as it was sent, over its full length.
    QCOMPARE(recorded[0].target, target);

    // The connection goes on serving.
    QCOMPARE(alice.fetchEvents().first().type, QStringLiteral("BuddyListEvent"));
}

void DevServerTest::roomNamesMatchInEveryScript_data()
{
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("joinedAs");

    // Each row gives a room name and the same name in other letter cases.
    QTest::newRow("Latin with an accent") << QStringLiteral("Caf\u00e9 Talk") << QStringLiteral("CAF\u00c9 TALK");
    QTest::newRow("Greek") << QStringLiteral("\u039a\u03b1\u03c6\u03b5\u03bd\u03b5\u03af\u03bf")
                           << QStringLiteral("\u039a\u0391\u03a6\u0395\u039d\u0395\u038a\u039f");
    QTest::newRow("Cyrillic") << QStringLiteral("\u0427\u0430\u0439\u0445\u0430\u043d\u0430")
                              << QStringLiteral("\u0447\u0410\u0419\u0425\u0410\u041d\u0410");
    QTest::newRow("Armenian") << QStringLiteral("\u0544\u0561\u0580\u0564\u056b\u056f")
                              << QStringLiteral("\u0574\u0531\u0550\u0534\u053b\u053f");
}

// One room whatever the letter case of its name, in any script.
void DevServerTest::roomNamesMatchInEveryScript()
{
    QFETCH(QString, named);
    QFETCH(QString, joinedAs);

    ServiceClient alice(*m_service), bob(*m_service);
    QVERIFY(alice.signIn(QStringLiteral("AliceVexa"), QStringLiteral("wonderland")));
    QVERIFY(bob.signIn(QStringLiteral("BobVexa"), QStringLiteral("builder")));
    // Both clients drain their first fetch, so chatSeen sees only chat events.
    alice.fetchEvents();
    bob.fetchEvents();

    const QString sid = alice.joinChat(named);
    QVERIFY(!sid.isEmpty());
    // A join under the case-changed name reaches the same room.
    QCOMPARE(bob.joinChat(joinedAs), sid);
    QCOMPARE(chatSeen(alice, sid),
             QStringList({"userInRoom UserInRoomChatEventData: ", "userEntered UserEnteredChatEventData: BobVexa"}));
    // The join reply names the room as it was made.
    const ServiceAnswer again = m_service->send(
        "GET",
        QStringLiteral("/chat/createAndJoinChat?f=xml&aimsid=%1&roomName=%2").arg(enc(bob.aimsid()), enc(joinedAs)));
    pugi::xml_document reply;
    QVERIFY(parse(reply, again.body));
    // In the join reply, {2, 1} is the room's name as it was first made, whatever spelling the
    // join used.
    QCOMPARE(textAt(reply.document_element(), {2, 1}), named);
    // The control call finds the room under the other spelling too.
    QVERIFY(m_service->userLeft(joinedAs, QStringLiteral("BobVexa")));
    QCOMPARE(chatSeen(alice, sid), QStringList{"userLeft UserLeftChatEventData: BobVexa"});
}

// Runs the tests with a QCoreApplication and no GUI; the event loop it provides drives the network
// replies and the QTRY waits.
QTEST_GUILESS_MAIN(DevServerTest)
#include "devserver_test.moc"
