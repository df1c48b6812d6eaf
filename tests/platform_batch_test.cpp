// What the chat-room window leans on in the platform layer: rows removed by the
// thousand within a batch, rows added in one step, and transcript lines that
// carry their reading direction.

#include "platform/controls.h"
#include "platform/listbox.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

using vexa::Listbox;
using vexa::ListModel;

namespace {

QStringList texts(const Listbox &list)
{
    QStringList out;
    for (int i = 0; i < list.listCount(); ++i)
        out << list.list(i);
    return out;
}

} // namespace

class PlatformBatchTest : public QObject {
    Q_OBJECT

private slots:
    void removalBatch_data();
    void removalBatch();
    void appendRows();
    void removeRowsWithText();
    void rowsFoundByFold_data();
    void rowsFoundByFold();
    void transcriptFollowsItsEnd();
    void lineDirections_data();
    void lineDirections();
};

void PlatformBatchTest::removalBatch_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("removed");
    QTest::newRow("none") << 5 << QList<int>{};
    QTest::newRow("a few runs") << 6 << QList<int>{0, 2, 3, 5};
    QTest::newRow("all") << 4 << QList<int>{3, 1, 0, 2};
    QTest::newRow("scattered: the list is made anew") << 40 << QList<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21};
}

void PlatformBatchTest::removalBatch()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, removed);
    Listbox list(nullptr, false);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    Listbox other(nullptr, false);
    other.addRows({"ann", "bob"});
    QStringList all, kept;
    for (int i = 0; i < rows; ++i)
        all << QStringLiteral("Name%1").arg(i);
    list.addRows(all);
    QList<Listbox::Row *> doomed;
    for (int i : removed)
        doomed << list.row(i);
    for (int i = 0; i < rows; ++i)
        if (!removed.contains(i))
            kept << all[i];
    {
        const Listbox::RemovalBatch outer(&list);
        {
            const Listbox::RemovalBatch inner(&list);
            for (Listbox::Row *row : doomed) {
                list.removeRow(row);
                list.removeRow(row); // twice is once
            }
        }
        // Gone from lookups at once; still counted until the outer batch ends.
        for (int i : removed)
            QVERIFY(list.rowsWithText(all[i].toUpper()).isEmpty());
        QCOMPARE(list.listCount(), rows);
        list.addRow(QStringLiteral("late"));
        // Another list is not held.
        other.removeRow(other.row(0));
        QCOMPARE(texts(other), QStringList{"bob"});
    }
    QCOMPARE(texts(list), kept + QStringList{"late"});
    for (int i = 0; i < list.listCount(); ++i)
        QCOMPARE(list.listModel()->indexOf(list.row(i)).row(), i);
    // Outside a batch a removal is immediate.
    list.removeRow(list.row(0));
    QCOMPARE(list.listCount(), kept.size());
}

void PlatformBatchTest::appendRows()
{
    Listbox list(nullptr, false);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.addRow(QStringLiteral("first"));
    list.addRows({});
    list.addRows({"Ann", "bob", "Ann"});
    QCOMPARE(texts(list), QStringList({"first", "Ann", "bob", "Ann"}));
    QCOMPARE(list.rowsWithText(QStringLiteral("ANN")).size(), 2);
    QCOMPARE(list.listModel()->indexOf(list.rowsWithText(QStringLiteral("BOB")).first()).row(), 2);
}

void PlatformBatchTest::removeRowsWithText()
{
    Listbox list(nullptr, false);
    QAbstractItemModelTester tester(list.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.addRows({"Ann", "ANN", "bob", "ann", "carl"});
    // Every row found letter case aside leaves, wherever it stands.
    list.removeRowsWithText(QStringLiteral("cARL"));
    QCOMPARE(texts(list), QStringList({"Ann", "ANN", "bob", "ann"}));
    list.removeRowsWithText(QStringLiteral("dave"));
    QCOMPARE(list.listCount(), 4);
    {
        const Listbox::RemovalBatch batch(&list);
        list.removeRowsWithText(QStringLiteral("aNn"));
        QVERIFY(list.rowsWithText(QStringLiteral("ann")).isEmpty());
        QCOMPARE(list.listCount(), 4);
    }
    QCOMPARE(texts(list), QStringList{"bob"});
    QCOMPARE(list.listModel()->indexOf(list.rowsWithText(QStringLiteral("BOB")).first()).row(), 0);

    // A list that goes within its batch is let go.
    {
        auto gone = std::make_unique<Listbox>(nullptr, false);
        gone->addRow(QStringLiteral("ann"));
        const Listbox::RemovalBatch batch(gone.get());
        gone->removeRow(gone->row(0));
        gone.reset();
    }
}

void PlatformBatchTest::rowsFoundByFold_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("leaving");
    QTest::addColumn<QStringList>("kept");
    // U+0130 lower-cases to "i" and a combining dot, one longer; it folds to itself.
    const QString ibo = QChar(0x130) + QStringLiteral("bo");
    const QString strasse = QStringLiteral("Stra") + QChar(0xDF) + u'e';
    QTest::newRow("dotted capital I") << QStringList{ibo, "Last"} << ibo.toUpper() << QStringList{"Last"};
    QTest::newRow("its lower case is another name") << QStringList{ibo} << ibo.toLower() << QStringList{ibo};
    QTest::newRow("sharp s against capital sharp s")
        << QStringList{strasse, "Last"} << QStringLiteral("STRA") + QChar(0x1E9E) + u'E' << QStringList{"Last"};
    // "STRASSE" is as well the capitals of "Strasse": only that one leaves.
    QTest::newRow("sharp s against double s")
        << QStringList{strasse, "Strasse"} << QStringLiteral("STRASSE") << QStringList{strasse};
}

void PlatformBatchTest::rowsFoundByFold()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, leaving);
    QFETCH(QStringList, kept);
    Listbox list(nullptr, false);
    list.addRows(rows);
    list.removeRowsWithText(leaving);
    QCOMPARE(texts(list), kept);
}

void PlatformBatchTest::transcriptFollowsItsEnd()
{
    vexa::TextArea area(nullptr);
    area.resize(200, 80);
    area.show();
    connect(&area, &QPlainTextEdit::textChanged, &area, &vexa::TextArea::moveToEnd);
    const auto addRow = [&](int i) {
        area.appendStyleRuns({{QStringLiteral("row %1\n").arg(i), QColor(0, 0, 0), false, false, false, 0}});
    };
    QScrollBar *bar = area.verticalScrollBar();
    for (int i = 0; i < 40; ++i)
        addRow(i);
    // The end is in view, the first rows scrolled out of it.
    const auto endShown = [&] { return area.viewport()->rect().contains(area.cursorRect()) && bar->value() > 0; };
    QVERIFY(bar->maximum() > 0);
    QVERIFY(endShown());
    QVERIFY(area.textCursor().atEnd());
    // A selection made higher up, scrolled to, is left for the end at the next row.
    QTextCursor picked = area.textCursor();
    picked.setPosition(2);
    picked.setPosition(5, QTextCursor::KeepAnchor);
    area.setTextCursor(picked);
    bar->setValue(0);
    addRow(40);
    QVERIFY(area.textCursor().atEnd());
    QVERIFY(!area.textCursor().hasSelection());
    QVERIFY(endShown());
}

void PlatformBatchTest::lineDirections_data()
{
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QString>("lines"); // one letter per line of the area: l or r

    const QString hebrew = QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    QTest::newRow("plain row") << QStringList{" Ann : ", " hi", "\n"} << "ll";
    QTest::newRow("right to left from its first strong letter") << QStringList{" 12 ", hebrew + " ok", "\n"} << "rl";
    QTest::newRow("lines inside a run, \\r\\n as one")
        << QStringList{"a\r\n" + hebrew + "\rb" + QChar(QChar::ParagraphSeparator) + hebrew, "\n"} << "lrlrl";
    QTest::newRow("a run that starts a line") << QStringList{"x", "\n" + hebrew, " y\n"} << "lrl";
    QTest::newRow("no letters") << QStringList{" 1 : ", "\n"} << "ll";
}

void PlatformBatchTest::lineDirections()
{
    QFETCH(QStringList, runs);
    QFETCH(QString, lines);
    vexa::TextArea area(nullptr);
    QList<vexa::StyleRun> styled;
    for (const QString &text : runs)
        styled.append({text, QColor(0, 0, 0), false, false, false, 0});
    area.appendStyleRuns(styled);
    QString joined;
    for (const QString &text : runs)
        joined += text;
    QString seen;
    for (QTextBlock b = area.document()->begin(); b.isValid(); b = b.next())
        seen += b.textDirection() == Qt::RightToLeft ? u'r' : u'l';
    QCOMPARE(seen, lines);
    // The text is the runs' own, line breaks as lines.
    joined.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    joined.replace(QChar(QChar::ParagraphSeparator), u'\n');
    QCOMPARE(area.toPlainText(), joined);
    // A second row goes on the line the first left open, with its own direction.
    area.appendStyleRuns({{QString::fromUtf8("\xD7\xA9 second"), QColor(0, 0, 0), false, false, false, 0}});
    QCOMPARE(area.document()->lastBlock().textDirection(), Qt::RightToLeft);
}

QTEST_MAIN(PlatformBatchTest)
#include "platform_batch_test.moc"
