/*
 * Tests the XML wrapper: XmlDocument::parse builds a tree from bytes, and XmlNode reads it by
 * child position, by index paths and by attribute name. Text and CDATA nodes count as children
 * just as elements do, and the preserve flag decides whether whitespace-only text nodes are kept.
 * Every read of a missing step throws ReplyError, and so does a failed parse, which also leaves
 * the document holding nothing. The checks also cover writing a tree back to text and parsing it
 * again, and trees 100000 levels deep.
 */
#include "clientharness.h"

#include "app/app.h"
#include "platform/handler.h"
#include "platform/xmldocument.h"

#include <QTest>

#include <functional>

using vexa::ReplyError;
using vexa::XmlDocument;
using vexa::XmlNode;

namespace {

// A printable outline of a node and everything under it: element names,
// text values in quotes, one node per line with its depth.
QString outline(const XmlNode &node, int depth = 0)
{
    QString out;
    const pugi::xml_node_type type = node.raw().type();
    const QString pad(depth * 2, u' ');
    // Any node other than an element, such as text or CDATA, prints as its quoted value with
    // newlines and tabs escaped, so each node stays on one line and whitespace-only nodes stay
    // visible and comparable.
    if (type == pugi::node_element)
        out += pad + u'<' + node.name() + u'>';
    else
        out +=
            pad + u'"' + node.value().replace(u'\n', QLatin1String("\\n")).replace(u'\t', QLatin1String("\\t")) + u'"';
    out += u'\n';
    for (XmlNode c : node.children())
        out += outline(c, depth + 1);
    return out;
}

// Builds depth nested <a> elements around the text x, leaving every one unclosed when closed is
// false; depth 2 closed gives <a><a>x</a></a>, seven bytes of tags per level, within the reserve
// of eight.
QByteArray nested(int depth, bool closed)
{
    QByteArray xml;
    xml.reserve(depth * 8);
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    xml += "x";
    if (closed)
        for (int i = 0; i < depth; ++i)
            xml += "</a>";
    return xml;
}

// With whitespace dropped, the root has two children, statusCode and data, so the path {1, 0}
// reaches group and {1, 0, 1, 0} reaches the name of the second buddy.
const QByteArray kBuddyList = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<response xmlns:d3p1=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                              "  <statusCode>200</statusCode>\n"
                              "  <data>\n"
                              "    <group name=\"Buddies\" d3p1:type=\"Group\">\n"
                              "      <buddy><name>bob</name><state>online</state></buddy>\n"
                              "      <buddy><name>Ann</name><state>away</state></buddy>\n"
                              "    </group>\n"
                              "  </data>\n"
                              "</response>";

} // namespace

// Each slot ending in _data fills rows that QFETCH reads in the slot of the same name, which runs
// once per row.
class PlatformXmlTest : public QObject {
    Q_OBJECT

private slots:
    void childByPosition_data();
    void childByPosition();
    void attributes();
    void pathsAndText();
    void missingStepThrows();
    void textFormParsesBack_data();
    void textFormParsesBack();
    void badContentThrowsAndKeepsNothing_data();
    void badContentThrowsAndKeepsNothing();
    void deepNesting_data();
    void deepNesting();
};

void PlatformXmlTest::childByPosition_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("preserve");
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // count is the childCount of the node the path reaches.
    QTest::addColumn<int>("count");

    // The root of mixed has four children in order: a, the text node, b and the CDATA node; a
    // itself holds one text child.
    const QByteArray mixed = "<r><a>1</a>text<b x=\"y\"/><![CDATA[<raw>]]></r>";
    const QByteArray spaced = "<r>\n  <a>1</a>\n  <b> </b>\n</r>";
    using P = QList<int>;
    // clang-format off
    QTest::newRow("element 0")          << mixed << false << P{0} << "a" << "" << 1;
    QTest::newRow("text counts")        << mixed << false << P{1} << "" << "text" << 0;
    QTest::newRow("element after text") << mixed << false << P{2} << "b" << "" << 0;
    QTest::newRow("cdata")              << mixed << false << P{3} << "" << "<raw>" << 0;
    QTest::newRow("text of element")    << mixed << false << P{0, 0} << "" << "1" << 0;
    // Without preserve, the whitespace between elements and the lone space inside b are dropped,
    // so b is child 1 and has no children.
    QTest::newRow("whitespace dropped") << spaced << false << P{1} << "b" << "" << 0;
    QTest::newRow("dropped: count")     << spaced << false << P{} << "r" << "" << 2;
    // With preserve, the root holds five children: three whitespace runs around a and b, so a
    // moves to index 1 and b to index 3.
    QTest::newRow("whitespace kept")    << spaced << true << P{1} << "a" << "" << 1;
    QTest::newRow("kept: first")        << spaced << true << P{0} << "" << "\n  " << 0;
    QTest::newRow("kept: count")        << spaced << true << P{} << "r" << "" << 5;
    QTest::newRow("kept: inside")       << spaced << true << P{3, 0} << "" << " " << 0;
    // Text that is not all whitespace keeps its leading and trailing spaces even when preserve is
    // false.
    QTest::newRow("spaces in text")     << QByteArray("<r> hi there </r>") << false << P{0} << ""
                                        << " hi there " << 0;
    QTest::newRow("entities decoded")   << QByteArray("<r>a &amp; b &lt;3 &#233;</r>") << false << P{0} << ""
                                        << QString::fromUtf8("a & b <3 é") << 0;
    // The comment is not counted, so a is at index 0.
    QTest::newRow("comments not kept")  << QByteArray("<r><!-- note --><a/></r>") << false << P{0} << "a"
                                        << "" << 0;
    QTest::newRow("utf-8")              << QByteArray("<r><n>J\xc3\xbcrgen</n></r>") << false << P{0, 0} << ""
                                        << QString::fromUtf8("Jürgen") << 0;
    // clang-format on
}

void PlatformXmlTest::childByPosition()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, preserve);
    QFETCH(QList<int>, path);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(int, count);

    const XmlDocument doc = XmlDocument::parse(xml, preserve);
    XmlNode node = doc.documentElement();
    // An empty path leaves node at the root element.
    for (int i : path)
        node = node.child(i);
    QCOMPARE(node.name(), name);
    QCOMPARE(node.value(), value);
    QCOMPARE(node.childCount(), count);
    // Text nodes report an empty name, so nameIs must also match an empty string for them.
    QVERIFY(node.nameIs(name.toUtf8().constData()));
}

void PlatformXmlTest::attributes()
{
    const XmlDocument doc = XmlDocument::parse(kBuddyList);
    const XmlNode group = doc.documentElement().at({1, 0});
    QCOMPARE(group.name(), QStringLiteral("group"));
    QCOMPARE(group.attribute("name"), QStringLiteral("Buddies"));
    // Found by the qualified name as written, whatever the prefix is bound to.
    QCOMPARE(group.attribute("d3p1:type"), QStringLiteral("Group"));
    // The local part alone does not find a prefixed attribute.
    QCOMPARE(group.attribute("type"), QString());
    QCOMPARE(group.attribute("absent"), QString());
    QCOMPARE(group.attributeRaw("absent"), "");
    // A default-built XmlNode is null, and reading an attribute from it gives an empty string
    // instead of throwing.
    QCOMPARE(XmlNode().attribute("name"), QString());
}

void PlatformXmlTest::pathsAndText()
{
    const XmlDocument doc = XmlDocument::parse(kBuddyList);
    const XmlNode root = doc.documentElement();
    QCOMPARE(root.name(), QStringLiteral("response"));
    // parse without the flag drops the indentation text, so only the two elements count.
    QCOMPARE(root.childCount(), 2);
    QCOMPARE(root.child(0).text(), QStringLiteral("200"));
    QCOMPARE(root.textAt({1, 0, 1, 0}), QStringLiteral("Ann"));
    QCOMPARE(root.textAt({1, 0, 0, 1}), QStringLiteral("online"));
    QCOMPARE(root.at({}).name(), QStringLiteral("response"));
    QCOMPARE(root.at({1, 0}).childCount(), 2);

    QStringList names;
    for (XmlNode buddy : root.at({1, 0}).children())
        names << buddy.textAt({0});
    QCOMPARE(names, (QStringList{"bob", "Ann"}));

    // childOrNull is the non-throwing read: out of range, negative or on a null node, it returns a
    // null node.
    QVERIFY(root.childOrNull(2).isNull());
    QVERIFY(root.childOrNull(-1).isNull());
    QVERIFY(XmlNode().childOrNull(0).isNull());
    QCOMPARE(XmlNode().childCount(), 0);

    // A missing node ends the handler reading it, there and nowhere else.
    QStringList done;
    QTest::ignoreMessage(QtWarningMsg, "reader stopped: <buddy> has no child 7");
    // The second textAt throws on buddy's child 7; runHandler catches it, logs the warning and
    // returns false, so the third line never runs.
    QVERIFY(!vexa::runHandler("reader", [&] {
        done << root.textAt({1, 0, 0, 0});
        done << root.textAt({1, 0, 1, 7});
        done << QStringLiteral("after");
    }));
    QCOMPARE(done, QStringList{"bob"});
}

void PlatformXmlTest::missingStepThrows()
{
    // c holds only whitespace, which parse drops, so c has no text child, and the root has four
    // children, indexes 0 to 3.
    const XmlDocument doc = XmlDocument::parse("<r><a/><b>x</b><c>  </c><d><e/></d></r>");
    const XmlNode root = doc.documentElement();
    // clang-format off
    const std::pair<const char *, std::function<void()>> reads[] = {
        {"child past the end",                  [&] { root.child(4); }},
        {"negative child",                      [&] { root.child(-1); }},
        {"path step missing",                   [&] { root.at({3, 0, 0}); }},
        {"path past the end",                   [&] { root.at({9}); }},
        {"text of an empty element",            [&] { root.child(0).text(); }},
        {"text of an empty element on a path",  [&] { root.textAt({3, 0}); }},
        {"textAt below a text node",            [&] { root.textAt({1, 0}); }},
        {"whitespace-only text is not there",   [&] { root.textAt({2}); }},
        {"null node",                           [] { XmlNode().child(0); }},
    };
    // clang-format on
    for (const auto &[what, read] : reads) {
        bool threw = false;
        try {
            read();
        } catch (const ReplyError &) {
            threw = true;
        }
        // Only ReplyError is caught, so any other exception escapes and fails the test, while a
        // read that returns normally fails here with its label.
        QVERIFY2(threw, what);
    }
}

void PlatformXmlTest::textFormParsesBack_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("preserve");
    QTest::newRow("reply") << kBuddyList << false;
    QTest::newRow("reply, whitespace kept") << kBuddyList << true;
    // Text between and around elements checks that the writer keeps mixed content in order.
    QTest::newRow("mixed content") << QByteArray("<r>a<b>c</b>d<e/> f <g>h<i/></g></r>") << false;
    // With preserve, any indentation added when writing would show up as extra text nodes, so the
    // outlines would no longer match.
    QTest::newRow("mixed content, whitespace kept") << QByteArray("<r> a <b> </b>\n<e/>\t</r>") << true;
    QTest::newRow("markup in text and attributes")
        << QByteArray(R"(<r t="a &amp; &quot;b&quot; &lt;c&gt;"><m>&lt;b&gt;hi&lt;/b&gt; &amp;amp;</m></r>)") << false;
    QTest::newRow("cdata") << QByteArray("<r><m><![CDATA[<font>x</font>]]></m></r>") << false;
}

void PlatformXmlTest::textFormParsesBack()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, preserve);
    const XmlDocument doc = XmlDocument::parse(xml, preserve);
    // The outline is the reference: the node's text form and the whole document's text form must
    // both parse back to the same tree.
    const QString expected = outline(doc.documentElement());

    const XmlDocument fromNode = XmlDocument::parse(doc.documentElement().toString().toUtf8(), preserve);
    QCOMPARE(outline(fromNode.documentElement()), expected);
    const XmlDocument fromDocument = XmlDocument::parse(doc.toString().toUtf8(), preserve);
    QCOMPARE(outline(fromDocument.documentElement()), expected);
    QCOMPARE(fromNode.documentElement().at({0}).attribute("t"), doc.documentElement().at({0}).attribute("t"));
}

void PlatformXmlTest::badContentThrowsAndKeepsNothing_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("whitespace") << QByteArray(" \r\n ");
    QTest::newRow("declaration only") << QByteArray("<?xml version=\"1.0\"?>");
    QTest::newRow("plain text") << QByteArray("Service Unavailable");
    // Half of the buddy list stops partway through the markup, with elements left open.
    QTest::newRow("truncated") << kBuddyList.left(kBuddyList.size() / 2);
    QTest::newRow("unclosed root") << QByteArray("<r><a>x</a>");
    QTest::newRow("mismatched end") << QByteArray("<r><a></b></r>");
    QTest::newRow("bad attribute") << QByteArray("<r a='1></r>");
    QTest::newRow("two roots") << QByteArray("<r/><s/>");
    QTest::newRow("text after root") << QByteArray("<r/>junk");
    QTest::newRow("text before root") << QByteArray("Warning: x<r/>");
    QTest::newRow("cdata after root") << QByteArray("<r/><![CDATA[x]]>");
    // The explicit length keeps the NUL and the bytes after it; built from the literal alone, the
    // array would end at the NUL.
    QTest::newRow("nul inside") << QByteArray("<r>a\0b</r>", 10);
}

void PlatformXmlTest::badContentThrowsAndKeepsNothing()
{
    QFETCH(QByteArray, xml);
    QVERIFY_THROWS_EXCEPTION(ReplyError, XmlDocument::parse(xml));

    // Loading over a good tree leaves nothing of either behind.
    XmlDocument doc = XmlDocument::parse("<old><a/></old>");
    // A failed load also drops the tree that was loaded before it.
    QVERIFY_THROWS_EXCEPTION(ReplyError, doc.loadXml(xml));
    // With no tree left, asking for the root throws instead of returning a null node.
    QVERIFY_THROWS_EXCEPTION(ReplyError, doc.documentElement());
    // trimmed allows the empty document to write out as whitespace or a line break.
    QCOMPARE(doc.toString().trimmed(), QString());
    // The document can still load after a failed load.
    doc.loadXml("<new/>");
    QCOMPARE(doc.documentElement().name(), QStringLiteral("new"));
}

void PlatformXmlTest::deepNesting_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("well formed") << true;
    QTest::newRow("never closed") << false;
}

void PlatformXmlTest::deepNesting()
{
    QFETCH(bool, closed);
    constexpr int depth = 100000;
    const QByteArray xml = nested(depth, closed);
    if (!closed) {
        // Unclosed nesting must be rejected at this depth, both by parse and by loadXml over a
        // deep tree that loaded well.
        QVERIFY_THROWS_EXCEPTION(ReplyError, XmlDocument::parse(xml));
        XmlDocument doc = XmlDocument::parse(nested(depth, true));
        QVERIFY_THROWS_EXCEPTION(ReplyError, doc.loadXml(xml));
        QVERIFY_THROWS_EXCEPTION(ReplyError, doc.documentElement());
        return;
    }
    {
        const XmlDocument doc = XmlDocument::parse(xml);
        XmlNode node = doc.documentElement();
        // The root element is level 1.
        int levels = 1;
        // The innermost a holds the text x as child 0, and its empty name fails nameIs, ending the
        // walk at depth 100000.
        while (node.child(0).nameIs("a")) {
            node = node.child(0);
            ++levels;
        }
        QCOMPARE(levels, depth);
        QCOMPARE(node.text(), QStringLiteral("x"));
    }
    {
        // The text forms stay proportional to the content: indenting every level
        // would make this one about 50 MB, and the one above 20 GB.
        const QByteArray smaller = nested(5000, true);
        const XmlDocument doc = XmlDocument::parse(smaller);
        QVERIFY(doc.toString().size() < 2 * smaller.size());
        QVERIFY(doc.documentElement().toString().size() < 2 * smaller.size());
    }
    // Replacing a deep tree by another document.
    XmlDocument doc = XmlDocument::parse(xml);
    // Loading a small document over the 100000-level tree must replace it.
    doc.loadXml("<small/>");
    QCOMPARE(doc.documentElement().name(), QStringLiteral("small"));
}

VEXA_TEST_MAIN(PlatformXmlTest)

#include "platform_xml_test.moc"
