#pragma once

#include "platform/text.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QTreeView>
#include <QVarLengthArray>

#include <memory>
#include <vector>

namespace vexa {

// The rows behind a Listbox: folder rows whose children exist only while the
// folder is open, a second text cell per row that is never shown, and a row
// picture. Rows are indexed by their shown text, so that finding the rows of a
// name does not depend on how many rows there are, and a picture given to every
// row of a text is held once by the index: it costs the same however many rows
// show the text, and each row takes it when it is painted.
class ListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    struct Row {
        QString cells[2];
        // The row's own picture, unless its text was given a later one.
        QPixmap picture;
        quint64 pictureSetAt = 0;
        bool folder = false;
        bool expanded = false;
        // A child's picture changed while picture signals were held.
        bool childPicturesChanged = false;
        // Removed while removals were held: no longer found, gone when they are released.
        bool removed = false;
        Row *parent = nullptr;
        int pos = 0;
        std::vector<std::unique_ptr<Row>> children;
    };
    // The rows of one text: nearly always one, held in place, so that finding
    // it does not follow a pointer more.
    using Rows = QVarLengthArray<Row *, 1>;
    struct NewRow {
        QString text;
        QPixmap picture;
    };

    explicit ListModel(QObject *parent);
    ~ListModel() override;

    Row *append(const QString &text, bool folder, Row *parent);
    // Appends a row per text at the top level, in one step.
    void appendRows(const QStringList &texts);
    void remove(Row *row);
    // Removes the top-level rows whose text equals text, letter case aside,
    // with one index lookup for all of them.
    void removeRowsWithText(const QString &text);
    void clear();
    // Replaces every child of parent by the given rows, in one step.
    void replaceChildren(Row *parent, const QList<NewRow> &rows);
    void setCell(Row *row, int column, const QString &text);
    void setPicture(Row *row, const QPixmap &picture);
    // Gives every row whose shown text equals text, letter case aside, the
    // picture; rows made later keep their own.
    void setPictureOfText(const QString &text, const QPixmap &picture);
    // The picture a row shows.
    QPixmap pictureOf(const Row *row) const;
    void setExpandedFlag(Row *row, bool expanded) { row->expanded = expanded; }
    // While held, picture changes are signalled at release, once per parent
    // row: a presence reply changes thousands of pictures. Holds nest.
    void holdPictureSignals() { ++m_pictureHolds; }
    void releasePictureSignals();
    // While held, removed top-level rows leave at release, in one step: a
    // reply can take thousands of members out of a room, and each removal
    // alone would move every row after it. Until then the rows are no longer
    // found by their text and show nothing, but still count. Holds nest.
    void holdRemovals() { ++m_removalHolds; }
    void releaseRemovals();

    int topCount() const { return int(m_top.size()); }
    Row *top(int i) const { return m_top[size_t(i)].get(); }
    const Rows &rowsWithText(const QString &text) const;
    QModelIndex indexOf(const Row *row) const;
    Row *rowAt(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<std::unique_ptr<Row>> &siblings(Row *parent) { return parent ? parent->children : m_top; }
    void indexRow(Row *row);
    void unindexRow(Row *row);
    void unindexTree(Row *row);
    // remove() of a row already taken out of the text index.
    void removeUnindexed(Row *row);
    static void renumber(std::vector<std::unique_ptr<Row>> &list, size_t from);
    void signalPictures(Row *parent);
    void signalAllPictures(Row *parent);

    // The rows of one shown text, and the picture last given to all of them.
    struct TextRows {
        Rows rows;
        QPixmap picture;
        quint64 pictureSetAt = 0;
    };

    std::vector<std::unique_ptr<Row>> m_top;
    QHash<CaseFreeKey, TextRows> m_byText;
    // Orders the pictures given to rows and to texts: the later one shows.
    quint64 m_pictureClock = 0;
    bool m_allPicturesChanged = false;
    int m_pictureHolds = 0;
    std::vector<Row *> m_picturesChangedUnder; // parents flagged childPicturesChanged
    bool m_topPicturesChanged = false;
    int m_removalHolds = 0;
    int m_removedRows = 0; // flagged, awaiting the release
};

// A list of rows in one visible column; hierarchical lists have folder rows
// that open and shut.
class Listbox : public QTreeView {
    Q_OBJECT
public:
    using Row = ListModel::Row;

    // Holds back one kind of change to the list for as long as it lives; the
    // list may go first.
    template <void (ListModel::*Hold)(), void (ListModel::*Release)()> class Batch {
    public:
        explicit Batch(Listbox *list) : m_model(list->m_model) { (m_model->*Hold)(); }
        ~Batch()
        {
            if (m_model)
                (m_model.data()->*Release)();
        }
        Q_DISABLE_COPY_MOVE(Batch)

    private:
        QPointer<ListModel> m_model;
    };
    // Picture changes made while one lives are signalled when it ends.
    using PictureBatch = Batch<&ListModel::holdPictureSignals, &ListModel::releasePictureSignals>;
    // Top-level rows removed while one lives leave the list when it ends.
    using RemovalBatch = Batch<&ListModel::holdRemovals, &ListModel::releaseRemovals>;

    Listbox(QWidget *parent, bool hierarchical);

    Row *addFolder(const QString &text) { return m_model->append(text, true, nullptr); }
    Row *addRow(const QString &text, Row *parent = nullptr) { return m_model->append(text, false, parent); }
    void addRows(const QStringList &texts) { m_model->appendRows(texts); }
    void removeRow(Row *row) { m_model->remove(row); }
    void removeRowsWithText(const QString &text) { m_model->removeRowsWithText(text); }
    void deleteAllRows() { m_model->clear(); }
    void replaceChildren(Row *folder, const QList<ListModel::NewRow> &rows) { m_model->replaceChildren(folder, rows); }

    int listCount() const { return m_model->topCount(); }
    Row *row(int i) const { return m_model->top(i); }
    QString list(int i) const { return m_model->top(i)->cells[0]; }
    QString cell(const Row *row, int column) const { return row->cells[column]; }
    void setCell(Row *row, int column, const QString &text) { m_model->setCell(row, column, text); }
    void setRowPicture(Row *row, const QPixmap &picture) { m_model->setPicture(row, picture); }
    void setPictureOfRowsWithText(const QString &text, const QPixmap &picture)
    {
        m_model->setPictureOfText(text, picture);
    }
    QPixmap rowPicture(const Row *row) const { return m_model->pictureOf(row); }
    // Rows whose shown text equals text, letter case aside.
    const ListModel::Rows &rowsWithText(const QString &text) const { return m_model->rowsWithText(text); }

    bool isExpanded(const Row *row) const { return row->expanded; }
    void setRowExpanded(Row *row, bool expanded);
    ListModel *listModel() const { return m_model; }

signals:
    // A folder row was opened: its children are to be added now.
    void expandRow(vexa::ListModel::Row *row);
    void rowDoubleClicked(vexa::ListModel::Row *row);
    void cellClicked(vexa::ListModel::Row *row);

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

private:
    void opened(const QModelIndex &index);
    void shut(const QModelIndex &index);

    ListModel *m_model;
};

} // namespace vexa
