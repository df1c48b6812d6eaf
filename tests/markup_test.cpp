/*
 * Pins down the conversation code's text conversions: percent-encoding and decoding, colours to
 * and from hex, HTML escaping and entity decoding, the HTML an outgoing message is wrapped in, the
 * row a queued message is stored as, and how parsehtml splits a row into style runs. Data-driven
 * slots pair each input with its expected output. Run lists are compared through describe, so a
 * mismatch shows run by run. Later tests chain the functions, passing outgoingMessageHtml through
 * queuedMessageRow into parsehtml, so a change to any one of them shows up in those round trips.
 */
#include "conversation/markup.h"
#include "wire/url.h"

#include <QElapsedTimer>
#include <QTest>

using vexa::StyleRun;

namespace {

// Black is run's default colour, the colour parsehtml gives text after any tag.
const QColor black(0, 0, 0);
const QColor red(255, 0, 0);
const QColor green(0, 255, 0);

// flags: any of "b", "i", "u".
StyleRun run(const QString &text, const QColor &color = black, const QString &flags = {}, int size = 0)
{
    StyleRun r;
    r.text = text;
    r.textColor = color;
    r.bold = flags.contains(u'b');
    r.italic = flags.contains(u'i');
    r.underline = flags.contains(u'u');
    // Size 0 means no size was set; rows carrying ptsize=10 expect 12 instead.
    r.size = size;
    return r;
}

// One line per run, so a failing comparison shows where the lists part.
QString describe(const QList<StyleRun> &runs)
{
    QStringList lines;
    for (const StyleRun &r : runs) {
        QString text = r.text;
        // Line ends are shown as \n so each run stays on one line of the comparison output.
        text.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
        QString flags;
        flags += r.bold ? u'b' : u'-';
        flags += r.italic ? u'i' : u'-';
        flags += r.underline ? u'u' : u'-';
        // The int size needs its own arg call, since the first arg takes only strings; the colour
        // prints as lower-case #rrggbb.
        lines << QStringLiteral("\"%1\" %2 %3 %4").arg(text, r.textColor.name(), flags).arg(r.size);
    }
    return lines.join(u'\n');
}

} // namespace

class MarkupTest : public QObject {
    Q_OBJECT

private slots:
    void encodeurl_data();
    void encodeurl();
    void decodeurl_data();
    void decodeurl();
    void colortohex_data();
    void colortohex();
    void tocolor_data();
    void tocolor();
    void colorRoundTrip();
    void escapeHtml_data();
    void escapeHtml();
    void decodeEntities_data();
    void decodeEntities();
    void outgoingMessageHtml_data();
    void outgoingMessageHtml();
    void outgoingEnvelopeEncoded();
    void queuedMessageRow();
    void parsehtml_data();
    void parsehtml();
    void messageSurvivesBothClients_data();
    void messageSurvivesBothClients();
    void parsehtmlIsLinear();
    void senderShownAsText_data();
    void senderShownAsText();
};

void MarkupTest::encodeurl_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // clang-format off
    QTest::newRow("empty") << "" << "";
    // Only ASCII letters and digits pass unchanged; everything else, even the unreserved marks
    // -_.~, becomes %XX of its UTF-8 bytes in upper-case hex.
    QTest::newRow("letters and digits stay") << "AZaz09" << "AZaz09";
    QTest::newRow("blank") << "a b" << "a%20b";
    QTest::newRow("query characters") << "a&b=c" << "a%26b%3Dc";
    QTest::newRow("plus") << "+" << "%2B";
    QTest::newRow("unreserved marks too") << "-_.~" << "%2D%5F%2E%7E";
    QTest::newRow("line end") << "\n" << "%0A";
    QTest::newRow("two-byte character") << QStringLiteral("é") << "%C3%A9";
    QTest::newRow("three of them") << QStringLiteral("ééé") << "%C3%A9%C3%A9%C3%A9";
    // A surrogate pair encodes as the four UTF-8 bytes of its single code point.
    QTest::newRow("outside the basic plane") << QStringLiteral("\U0001F600") << "%F0%9F%98%80";
    // clang-format on
}

void MarkupTest::encodeurl()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(vexa::encodeurl(in), out);
    // Every encoded form must decode back to its input, so these rows test decodeurl too; this
    // holds because encodeurl never leaves a plus unescaped.
    QCOMPARE(vexa::decodeurl(out), in);
}

void MarkupTest::decodeurl_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // clang-format off
    QTest::newRow("plus is a blank") << "a+b" << "a b";
    QTest::newRow("lower-case hex") << "%c3%a9" << QStringLiteral("é");
    QTest::newRow("lone percent") << "100%" << "100%";
    QTest::newRow("one digit at the end") << "%4" << "%4";
    QTest::newRow("not hex") << "%zz%4g" << "%zz%4g";
    // In "%%41" the first percent is followed by "%4", which is not a hex pair, so it stays; the
    // second percent then decodes 41 to A.
    QTest::newRow("percent before a good pair") << "%%41" << "%A";
    // Characters outside ASCII pass through unchanged; only escapes and plus are decoded.
    QTest::newRow("non-ASCII left alone") << QStringLiteral("é+%21") << QStringLiteral("é !");
    // clang-format on
}

void MarkupTest::decodeurl()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(vexa::decodeurl(in), out);
}

void MarkupTest::colortohex_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("hex");
    // clang-format off
    QTest::newRow("black") << QColor(0, 0, 0) << "#000000";
    QTest::newRow("single digits padded") << QColor(10, 11, 12) << "#0A0B0C";
    QTest::newRow("white") << QColor(255, 255, 255) << "#FFFFFF";
    QTest::newRow("mixed") << QColor(255, 0, 128) << "#FF0080";
    // Alpha is dropped: only red, green and blue, each as two upper-case digits.
    QTest::newRow("alpha ignored") << QColor(1, 2, 3, 4) << "#010203";
    // clang-format on
}

void MarkupTest::colortohex()
{
    QFETCH(QColor, color);
    QFETCH(QString, hex);
    QCOMPARE(vexa::colortohex(color), hex);
}

void MarkupTest::tocolor_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QColor>("color");
    // clang-format off
    QTest::newRow("lower case") << "ff0000" << red;
    QTest::newRow("upper case") << "FF0000" << red;
    QTest::newRow("mixed case") << "aBcDeF" << QColor(0xAB, 0xCD, 0xEF);
    QTest::newRow("rest ignored") << "00ff00zzzz" << green;
    // tocolor reads the first six characters as three pairs and does not skip a hash: "#0" gives
    // 0, "0f" gives 15 and "f0" gives 240.
    QTest::newRow("with a hash it is off by one") << "#00ff00" << QColor(0, 0x0F, 0xF0);
    // In "1g" a bad second digit leaves the first digit's value, 1; "2h" and "3i" give 2 and 3 the
    // same way.
    QTest::newRow("bad second digit keeps the first") << "1g2h3i" << QColor(1, 2, 3);
    // "g1" gives 0 because its first digit is bad; "ff" gives 255 and "0x" gives 0.
    QTest::newRow("bad first digit gives 0") << "g1ff0x" << QColor(0, 255, 0);
    QTest::newRow("empty") << "" << black;
    // A pair cut short by the end of the string acts like a bad second digit: "f" gives 15, and
    // "fff" gives 255, 15, 0.
    QTest::newRow("one digit") << "f" << QColor(15, 0, 0);
    QTest::newRow("three digits") << "fff" << QColor(255, 15, 0);
    // Arabic-Indic digits are not hex, so their pair gives 0; "ff" fills green and blue stays 0.
    QTest::newRow("non-ASCII digits are not hex") << QStringLiteral("١٢ff") << QColor(0, 255, 0);
    // clang-format on
}

void MarkupTest::tocolor()
{
    QFETCH(QString, in);
    QFETCH(QColor, color);
    QCOMPARE(vexa::tocolor(in), color);
}

void MarkupTest::colorRoundTrip()
{
    // The steps 15, 51 and 17 each divide 255, so every channel is tried at 0 and 255. mid(1)
    // strips the hash that tocolor would misread, and the lower-case pass checks that case does
    // not matter.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 51) {
            for (int b = 0; b < 256; b += 17) {
                const QColor c(r, g, b);
                QCOMPARE(vexa::tocolor(vexa::colortohex(c).mid(1)), c);
                QCOMPARE(vexa::tocolor(vexa::colortohex(c).mid(1).toLower()), c);
            }
        }
    }
}

void MarkupTest::escapeHtml_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // clang-format off
    QTest::newRow("plain") << "hello" << "hello";
    // Only &, <, > and the double quote are escaped.
    QTest::newRow("all four") << "<a href=\"x\">&</a>" << "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;";
    // Escaping is not idempotent: an existing reference has its ampersand escaped again.
    QTest::newRow("already escaped is escaped again") << "&amp;" << "&amp;amp;";
    QTest::newRow("apostrophe stays") << "it's" << "it's";
    // clang-format on
}

void MarkupTest::escapeHtml()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(vexa::escapeHtml(in), out);
    // decodeEntities must undo escapeHtml exactly.
    QCOMPARE(vexa::decodeEntities(out), in);
}

void MarkupTest::decodeEntities_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    // clang-format off
    QTest::newRow("named") << "&amp;&lt;&gt;&quot;&apos;" << "&<>\"'";
    QTest::newRow("nbsp") << "a&nbsp;b" << QStringLiteral("a\u00A0b");
    QTest::newRow("decimal") << "&#65;&#0066;" << "AB";
    QTest::newRow("hex either case") << "&#x41;&#X42;&#x6a;" << "ABj";
    QTest::newRow("outside the basic plane")
        << "&#x1F600;&#128512;" << QStringLiteral("\U0001F600\U0001F600");
    // One pass only: the decoded text is not scanned again.
    QTest::newRow("decoded once only") << "&amp;lt;" << "&lt;";
    // An ampersand followed by another ampersand stays literal, and scanning resumes at the second
    // one.
    QTest::newRow("ampersand before a reference") << "&&lt;" << "&<";
    QTest::newRow("no semicolon") << "&amp &lt" << "&amp &lt";
    QTest::newRow("names are case-sensitive") << "&AMP;&Lt;" << "&AMP;&Lt;";
    QTest::newRow("unknown name") << "&copy;&foo;" << "&copy;&foo;";
    QTest::newRow("no digits") << "&#;&#x;&#a;" << "&#;&#x;&#a;";
    // Zero, surrogates and values past U+10FFFF are left as written.
    QTest::newRow("zero") << "&#0;&#x0;" << "&#0;&#x0;";
    QTest::newRow("surrogates") << "&#xD800;&#57343;" << "&#xD800;&#57343;";
    QTest::newRow("past the last code point") << "&#x110000;&#1114112;" << "&#x110000;&#1114112;";
    QTest::newRow("last code point") << "&#x10FFFF;" << QString::fromUcs4(U"\U0010FFFF");
    // A value past 32 bits is rejected rather than wrapped; 4294967361 is 2^32 + 65 and would
    // otherwise wrap to A.
    QTest::newRow("would wrap a 32-bit value")
        << "&#4294967361;&#x100000041;" << "&#4294967361;&#x100000041;";
    // A decimal reference containing a hex letter is not a reference.
    QTest::newRow("hex digits in a decimal reference") << "&#6a;" << "&#6a;";
    QTest::newRow("lone ampersand at the end") << "a &" << "a &";
    QTest::newRow("line ends kept") << "a\n&lt;\n" << "a\n<\n";
    // clang-format on
}

void MarkupTest::decodeEntities()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(vexa::decodeEntities(in), out);
}

void MarkupTest::outgoingMessageHtml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("html");
    // clang-format off
    QTest::newRow("plain") << "hi" << red << ""
                           << "<html><body><font color=\"#FF0000\">hi</body></html>";
    QTest::newRow("bold") << "hi" << QColor(0, 0, 1) << "b"
                          << "<html><body><font color=\"#000001\"><b>hi</b></body></html>";
    // Styles nest with b innermost, then i, then u.
    QTest::newRow("underline is outermost") << "hi" << black << "biu"
                                            << "<html><body><font color=\"#000000\"><u><i><b>hi</b></i></u>"
                                               "</body></html>";
    QTest::newRow("italic and underline") << "hi" << black << "iu"
                                          << "<html><body><font color=\"#000000\"><u><i>hi</i></u>"
                                             "</body></html>";
    QTest::newRow("text escaped") << "a & b <3" << black << ""
                                  << "<html><body><font color=\"#000000\">a &amp; b &lt;3</body></html>";
    // Empty text still gets its style tags.
    QTest::newRow("empty text")
        << "" << black << "b" << "<html><body><font color=\"#000000\"><b></b></body></html>";
    // clang-format on
}

void MarkupTest::outgoingMessageHtml()
{
    QFETCH(QString, text);
    QFETCH(QColor, color);
    QFETCH(QString, flags);
    QFETCH(QString, html);
    QCOMPARE(vexa::outgoingMessageHtml(text, color, flags.contains(u'b'), flags.contains(u'i'), flags.contains(u'u')),
             html);
}

void MarkupTest::outgoingEnvelopeEncoded()
{
    // The envelope is the whole HTML, percent-encoded as one string.
    QCOMPARE(vexa::encodeurl(vexa::outgoingMessageHtml("hi", red, false, false, false)),
             "%3Chtml%3E%3Cbody%3E%3Cfont%20color%3D%22%23FF0000%22%3Ehi%3C%2Fbody%3E%3C%2Fhtml%3E");
}

void MarkupTest::queuedMessageRow()
{
    const QString row = vexa::queuedMessageRow("bob", "hi");
    // Sender in a red font element with SIZE=3 and PTSIZE=10 and two blanks before COLOR, then " :
    // ", then body and html closed before the message and its line end.
    QCOMPARE(row, "<html><BODY><FONT  COLOR=\"#FF0000\" SIZE=3 PTSIZE=10>bob : </body></html>hi\n");
    // 52 is the length of the prefix: 6 + 6 + 5 + 2 + 15 + 1 + 6 + 1 + 9 + 1 characters.
    QCOMPARE(row.indexOf("bob"), 52);
}

void MarkupTest::parsehtml_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QList<StyleRun>>("runs");

    // clang-format off
    QTest::newRow("empty row") << "" << QList{run("\n")};
    QTest::newRow("queued row")
        << vexa::queuedMessageRow("bob", "hi")
        << QList{run(" bob : ", red, "", 12), run(" hi\n", black, "", 12), run("\n", black, "", 12)};
    QTest::newRow("plain text") << "hello" << QList{run(" hello"), run("\n")};
    QTest::newRow("line ends inside a piece") << "a\nb" << QList{run(" a\nb"), run("\n")};

    QTest::newRow("bold") << "<b>x</b>" << QList{run(" x", black, "b"), run("\n")};
    QTest::newRow("upper-case tags") << "<B>y</B>" << QList{run(" y", black, "b"), run("\n")};
    // Only a bare tag name counts: with an attribute the tag is ignored, and its text is not bold.
    QTest::newRow("attributes make another tag") << "<b class=\"x\">y" << QList{run(" y"), run("\n")};
    // Each opening or closing tag switches its own flag alone, so crossed nesting gives i, then i
    // and u, then u.
    QTest::newRow("crossed nesting")
        << "<i>a<u>b</i>c</u>"
        << QList{run(" a", black, "i"), run(" b", black, "iu"), run(" c", black, "u"), run("\n")};
    QTest::newRow("style kept to the line end")
        << "<u>a" << QList{run(" a", black, "u"), run("\n", black, "u")};

    QTest::newRow("unquoted colour")
        << "<font color=#00ff00>g</font>" << QList{run(" g", green), run("\n")};
    QTest::newRow("quoted colour")
        << "<FONT COLOR=\"#00FF00\">g" << QList{run(" g", green), run("\n", green)};
    // Every tag resets the colour to black, even a bold tag, while style flags carry on.
    QTest::newRow("every tag resets the colour")
        << "<font color=#ff0000>a<b>b" << QList{run(" a", red), run(" b", black, "b"), run("\n", black, "b")};
    // tocolor reads "f00>x": "f0" gives 240, "0>" keeps 0, "x" gives 0, so the colour is 240, 0,
    // 0.
    QTest::newRow("short colour reads past the value")
        << "<font color=#f00>x" << QList{run(" x", QColor(240, 0, 0)), run("\n", QColor(240, 0, 0))};
    // The first color= found wins, even inside bgcolor, so the colour is blue.
    QTest::newRow("first color= is read even inside bgcolor")
        << "<font bgcolor=#0000ff color=#ff0000>x"
        << QList{run(" x", QColor(0, 0, 255)), run("\n", QColor(0, 0, 255))};

    // Only a point size of 10 maps to 12; a blank after the sign or a leading zero still reads as
    // 10.
    QTest::newRow("ptsize 10 shows at 12")
        << "<font ptsize=10>a" << QList{run(" a", black, "", 12), run("\n", black, "", 12)};
    QTest::newRow("ptsize with a blank")
        << "<font ptsize= 10>a" << QList{run(" a", black, "", 12), run("\n", black, "", 12)};
    QTest::newRow("ptsize leading zero")
        << "<font ptsize=010 x>a" << QList{run(" a", black, "", 12), run("\n", black, "", 12)};
    QTest::newRow("ptsize 12 unchanged") << "<font ptsize=12>a" << QList{run(" a"), run("\n")};
    QTest::newRow("ptsize 9 unchanged") << "<font ptsize=9>a" << QList{run(" a"), run("\n")};
    QTest::newRow("ptsize 100 unchanged") << "<font ptsize=100>a" << QList{run(" a"), run("\n")};
    // Once the size is 12 it stays 12, even after a tag with ptsize=9.
    QTest::newRow("size stays 12")
        << "<font ptsize=10>a</font><font ptsize=9>b"
        << QList{run(" a", black, "", 12), run(" b", black, "", 12), run("\n", black, "", 12)};

    // A < with no later > is plain text.
    QTest::newRow("heart with no closing bracket") << "<3 and &lt;3" << QList{run(" <3 and <3"), run("\n")};
    QTest::newRow("heart after text") << "a <3" << QList{run(" a "), run(" <3"), run("\n")};
    // "<3 b>" reads as one tag and vanishes; the next piece keeps its own blank, giving two blanks
    // before c.
    QTest::newRow("heart swallowed by a later bracket")
        << "a <3 b> c" << QList{run(" a "), run("  c"), run("\n")};
    // An unclosed tag becomes text from the < to the end, in the current style.
    QTest::newRow("unclosed tag keeps the style")
        << "<b>bold <no end"
        << QList{run(" bold ", black, "b"), run(" <no end", black, "b"), run("\n", black, "b")};
    QTest::newRow("lone closing bracket is text") << "a > b" << QList{run(" a > b"), run("\n")};
    // "<<b>" is one tag whose name is "<b", so nothing turns bold.
    QTest::newRow("bracket inside a tag") << "<<b>x" << QList{run(" x"), run("\n")};
    // Entities are decoded once, so &amp;lt; shows as &lt;.
    QTest::newRow("entities decoded") << "&amp;lt; &#x41;" << QList{run(" &lt; A"), run("\n")};
    // clang-format on
}

void MarkupTest::parsehtml()
{
    QFETCH(QString, row);
    QFETCH(QList<StyleRun>, runs);
    QCOMPARE(describe(vexa::parsehtml(row)), describe(runs));
}

void MarkupTest::messageSurvivesBothClients_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("flags");
    // clang-format off
    QTest::newRow("escaped characters") << "a & b <3" << "";
    QTest::newRow("all styles") << "x > y \"q\"" << "biu";
    QTest::newRow("looks like a tag") << "<b>not bold</b>" << "i";
    QTest::newRow("looks like a reference") << "&lt; &#65;" << "";
    // clang-format on
}

// What one client sends, the other queues and renders: the typed text and
// style must come out again. The style tags follow the font element and, like
// every tag, reset the colour, so only an unstyled message keeps its colour.
void MarkupTest::messageSurvivesBothClients()
{
    QFETCH(QString, text);
    QFETCH(QString, flags);
    // Every component differs, so losing or swapping the colour shows in the comparison.
    const QColor color(0x12, 0x34, 0x56);
    const QString html =
        vexa::outgoingMessageHtml(text, color, flags.contains(u'b'), flags.contains(u'i'), flags.contains(u'u'));
    const QList<StyleRun> runs = vexa::parsehtml(vexa::queuedMessageRow("ann", html));
    // After the message comes " \n", the row's own line end after the message's closing tags, then
    // the final line-end run.
    QCOMPARE(describe(runs),
             describe({run(" ann : ", red, "", 12), run(" " + text, flags.isEmpty() ? color : black, flags, 12),
                       run(" \n", black, "", 12), run("\n", black, "", 12)}));
}

// Rows come from other people; a long one must not stall the window.
void MarkupTest::parsehtmlIsLinear()
{
    const QString manyTags = QString("<b>x</b>").repeated(100000);
    const QString manyReferences = QString("&#1&&lt").repeated(100000);
    const QString longText = QString("<").append(QString("a").repeated(800000));
    QElapsedTimer timer;
    timer.start();
    // Each of the 100000 bold pieces is its own run, plus the final line end.
    QCOMPARE(vexa::parsehtml(manyTags).size(), 100001);
    // Without tags, all the references make one text run.
    QCOMPARE(vexa::parsehtml(manyReferences).size(), 2);
    // A < with no closing bracket turns the rest into one text run.
    QCOMPARE(vexa::parsehtml(longText).size(), 2);
    // A quadratic walk over these takes minutes; the linear one milliseconds.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void MarkupTest::senderShownAsText_data()
{
    QTest::addColumn<QString>("sender");
    // clang-format off
    QTest::newRow("a tag in the name") << "Ann<b>";
    QTest::newRow("a heart in the name") << "Tom<3";
    QTest::newRow("references and quotes") << "R&amp;D \"Q\" &#65; &nbsp;";
    QTest::newRow("another script") << QStringLiteral("\u0396\u03c9\u03ae<i> \u0416\u0435\u043d\u044f &lt;");
    // A name carrying a copy of the row's own prefix must still come out as one red run and must
    // not start a second sender.
    QTest::newRow("a name made to look like another sender")
        << "x : ok</font><html><BODY><FONT  COLOR=\"#FF0000\" SIZE=3 PTSIZE=10>BobVexa";
    // clang-format on
}

// A queued row shows the sender's name as the characters it has; the message
// after it is still read as markup.
void MarkupTest::senderShownAsText()
{
    QFETCH(QString, sender);
    const QList<StyleRun> runs = vexa::parsehtml(vexa::queuedMessageRow(sender, "<i>said</i>"));
    // The name must come back character for character, references and tags included, while the
    // message's i tag still styles "said".
    QCOMPARE(describe(runs), describe({run(" " + sender + " : ", red, "", 12), run(" said", black, "i", 12),
                                       run(" \n", black, "", 12), run("\n", black, "", 12)}));
}

QTEST_GUILESS_MAIN(MarkupTest)
#include "markup_test.moc"
