/*
 * Keeps a tree of text rows for a tree view and the widget that shows it. ListModel owns each row
 * through its parent's list (or the top list), and a row's pos must equal its place there, since
 * indexes are built from it. A second index groups rows by text key, so a picture can be given to
 * every row of a text at once; pictureOf shows whichever of the row's own picture and its text's
 * picture was set later by the picture clock. Removals of top-level rows and picture signals can
 * be held and then released in bulk. Listbox turns view expansion and clicks into row signals.
 */
#include "platform/listbox.h"

#include "platform/text.h"

#include <QAccessible>
#include <QHeaderView>

#include <utility>

namespace vexa {

namespace {

// One list for every call: a presence reply sets thousands of pictures.
const QList<int> &pictureRoles()
{
    static const QList<int> roles{Qt::DecorationRole};
    return roles;
}

} // namespace

ListModel::ListModel(QObject *parent) : QAbstractItemModel(parent) {}
ListModel::~ListModel() = default;

// Restores pos == index for every row from `from` on; after erasing index 2 of five rows, the old
// rows 3 and 4 become 2 and 3.
void ListModel::renumber(std::vector<std::unique_ptr<Row>> &list, size_t from)
{
    for (size_t i = from; i < list.size(); ++i)
        list[i]->pos = int(i);
}

void ListModel::indexRow(Row *row)
{
    // Joining its text's rows, a row keeps the picture it has.
    row->pictureSetAt = ++m_pictureClock;
    m_byText[CaseFreeKey{row->cells[0]}].rows.append(row);
}

// Must run while cells[0] still holds the text the row was indexed under, which is why setCell
// calls it before changing the text.
void ListModel::unindexRow(Row *row)
{
    auto it = m_byText.find(CaseFreeKey{row->cells[0]});
    if (it != m_byText.end()) {
        // Leaving its text's rows, a row takes the picture it shows with it.
        if (it->pictureSetAt > row->pictureSetAt)
            row->picture = it->picture;
        it->rows.removeOne(row);
        if (it->rows.isEmpty())
            m_byText.erase(it);
    }
}

// Clears the whole subtree from the text index and from the pending picture list, so neither keeps
// a pointer to rows about to be destroyed.
void ListModel::unindexTree(Row *row)
{
    if (row->childPicturesChanged)
        std::erase(m_picturesChangedUnder, row);
    unindexRow(row);
    for (auto &child : row->children)
        unindexTree(child.get());
}

// A null parent means the top list; the row goes last and its picture stamp outranks any picture
// its text already has.
ListModel::Row *ListModel::append(const QString &text, bool folder, Row *parent)
{
    auto &list = siblings(parent);
    const int at = int(list.size());
    beginInsertRows(indexOf(parent), at, at);
    auto row = std::make_unique<Row>();
    row->cells[0] = text;
    row->folder = folder;
    row->parent = parent;
    row->pos = at;
    Row *raw = row.get();
    list.push_back(std::move(row));
    indexRow(raw);
    endInsertRows();
    return raw;
}

// One insert signal covers all texts: with 10 top rows and 3 texts the view is told of rows 10 to
// 12.
void ListModel::appendRows(const QStringList &texts)
{
    if (texts.isEmpty())
        return;
    const size_t at = m_top.size();
    beginInsertRows(QModelIndex(), int(at), int(at) + int(texts.size()) - 1);
    // Reserved so neither the list nor the index grows again part way through a large batch.
    m_top.reserve(at + size_t(texts.size()));
    m_byText.reserve(m_byText.size() + texts.size());
    for (const QString &text : texts) {
        auto row = std::make_unique<Row>();
        row->cells[0] = text;
        row->pos = int(m_top.size());
        indexRow(row.get());
        m_top.push_back(std::move(row));
    }
    endInsertRows();
}

void ListModel::remove(Row *row)
{
    // A top-level row marked during a hold is still in the list; removing it twice would count it
    // twice.
    if (row->removed)
        return;
    unindexRow(row);
    removeUnindexed(row);
}

// The caller has already taken the row itself out of the text index; its children's objects go
// with it when its entry is erased from the list.
void ListModel::removeUnindexed(Row *row)
{
    if (row->childPicturesChanged)
        std::erase(m_picturesChangedUnder, row);
    for (auto &child : row->children)
        unindexTree(child.get());
    // Only top-level rows wait for the release; a child row leaves at once even during a hold.
    if (m_removalHolds > 0 && !row->parent) {
        // Nothing is signalled yet: the view learns of all of them at the release.
        if (!std::exchange(row->removed, true))
            ++m_removedRows;
        return;
    }
    auto &list = siblings(row->parent);
    const int at = row->pos;
    beginRemoveRows(indexOf(row->parent), at, at);
    list.erase(list.begin() + at);
    renumber(list, size_t(at));
    endRemoveRows();
}

// Only top-level rows with this text leave; child rows keep their place in the entry. One lookup
// serves every row instead of one unindexRow call each.
void ListModel::removeRowsWithText(const QString &text)
{
    const auto it = m_byText.find(CaseFreeKey{text});
    if (it == m_byText.end())
        return;
    QVarLengthArray<Row *, 4> leavingRows;
    it->rows.removeIf([&](Row *row) {
        if (row->parent)
            return false;
        leavingRows.append(row);
        return true;
    });
    if (it->rows.isEmpty())
        m_byText.erase(it);
    for (Row *row : leavingRows)
        removeUnindexed(row);
}

void ListModel::releaseRemovals()
{
    // Each call undoes one hold; only the last, and only when rows were marked, removes anything.
    if (--m_removalHolds > 0 || std::exchange(m_removedRows, 0) == 0)
        return;
    // Runs of removed rows, first to last.
    std::vector<std::pair<size_t, size_t>> runs;
    // For removed flags [no, yes, yes, no, yes] the runs are (1, 3) and (4, 5), end exclusive.
    for (size_t i = 0; i < m_top.size();) {
        if (!m_top[i]->removed) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < m_top.size() && m_top[end]->removed)
            ++end;
        runs.emplace_back(i, end);
        i = end;
    }
    // A few runs go one by one, last first so that earlier positions hold; many
    // scattered ones are cheaper as one new list.
    constexpr size_t kFewRuns = 8;
    if (runs.size() <= kFewRuns) {
        // Erasing (4, 5) before (1, 3) leaves positions 1 and 2 still true when the earlier run is
        // signalled.
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            beginRemoveRows(QModelIndex(), int(run->first), int(run->second) - 1);
            m_top.erase(m_top.begin() + qsizetype(run->first), m_top.begin() + qsizetype(run->second));
            renumber(m_top, run->first);
            endRemoveRows();
        }
        return;
    }
    // Past eight runs, one reset replaces a remove signal per run.
    beginResetModel();
    std::erase_if(m_top, [](const std::unique_ptr<Row> &row) { return row->removed; });
    renumber(m_top, 0);
    endResetModel();
}

void ListModel::clear()
{
    beginResetModel();
    m_removedRows = 0;
    m_top.clear();
    m_byText.clear();
    m_picturesChangedUnder.clear();
    m_topPicturesChanged = false;
    m_allPicturesChanged = false;
    endResetModel();
}

// Children are dropped and rebuilt with separate remove and insert signals; each new row's own
// picture is stamped later than any picture its text already has, so it shows.
void ListModel::replaceChildren(Row *parent, const QList<NewRow> &rows)
{
    const QModelIndex parentIndex = indexOf(parent);
    if (!parent->children.empty()) {
        beginRemoveRows(parentIndex, 0, int(parent->children.size()) - 1);
        for (auto &child : parent->children)
            unindexTree(child.get());
        parent->children.clear();
        endRemoveRows();
    }
    if (rows.isEmpty())
        return;
    beginInsertRows(parentIndex, 0, int(rows.size()) - 1);
    parent->children.reserve(size_t(rows.size()));
    for (const NewRow &newRow : rows) {
        auto row = std::make_unique<Row>();
        row->cells[0] = newRow.text;
        row->picture = newRow.picture;
        row->parent = parent;
        row->pos = int(parent->children.size());
        indexRow(row.get());
        parent->children.push_back(std::move(row));
    }
    endInsertRows();
}

void ListModel::setCell(Row *row, int column, const QString &text)
{
    // Column 0 is the index key, so the row is moved to its new text's entry before the repaint.
    if (column == 0) {
        unindexRow(row);
        row->cells[0] = text;
        indexRow(row);
        const QModelIndex i = indexOf(row);
        emit dataChanged(i, i, {Qt::DisplayRole});
    } else {
        // The second cell is never shown: no repaint.
        row->cells[1] = text;
    }
}

void ListModel::setPicture(Row *row, const QPixmap &picture)
{
    row->picture = picture;
    // The new stamp makes this picture win over any earlier one given to the row's text.
    row->pictureSetAt = ++m_pictureClock;
    // While held, only which sibling list changed is kept: the top flag, or the parent pushed once
    // thanks to its childPicturesChanged flag.
    if (m_pictureHolds > 0) {
        if (!row->parent)
            m_topPicturesChanged = true;
        else if (!std::exchange(row->parent->childPicturesChanged, true))
            m_picturesChangedUnder.push_back(row->parent);
        return;
    }
    const QModelIndex i = indexOf(row);
    emit dataChanged(i, i, pictureRoles());
}

void ListModel::setPictureOfText(const QString &text, const QPixmap &picture)
{
    auto it = m_byText.find(CaseFreeKey{text});
    if (it == m_byText.end())
        return;
    // Stored on the text's entry rather than copied into its rows; pictureOf picks it while its
    // stamp is the newer.
    it->picture = picture;
    it->pictureSetAt = ++m_pictureClock;
    if (m_pictureHolds > 0) {
        m_allPicturesChanged = true;
        return;
    }
    // A copy: a slot may change the rows.
    const Rows rows = it->rows;
    for (const Row *row : rows) {
        const QModelIndex i = indexOf(row);
        emit dataChanged(i, i, pictureRoles());
    }
}

QPixmap ListModel::pictureOf(const Row *row) const
{
    auto it = m_byText.constFind(CaseFreeKey{row->cells[0]});
    // With the text's picture stamped 7 and the row's 5, the text's picture shows; after
    // setPicture on the row stamps 8, the row's own does.
    return it != m_byText.cend() && it->pictureSetAt > row->pictureSetAt ? it->picture : row->picture;
}

void ListModel::releasePictureSignals()
{
    // Each call undoes one picture hold; only the last one signals.
    if (--m_pictureHolds > 0)
        return;
    // Taken first: a slot may change pictures again.
    const std::vector<Row *> parents = std::exchange(m_picturesChangedUnder, {});
    for (Row *parent : parents)
        parent->childPicturesChanged = false;
    const bool top = std::exchange(m_topPicturesChanged, false);
    // A picture given to a text may show in any row: every row is signalled.
    if (std::exchange(m_allPicturesChanged, false)) {
        signalAllPictures(nullptr);
        return;
    }
    if (top)
        signalPictures(nullptr);
    for (Row *parent : parents)
        signalPictures(parent);
}

// One signal spans the first to the last sibling rather than one per row.
void ListModel::signalPictures(Row *parent)
{
    const auto &list = siblings(parent);
    if (!list.empty())
        emit dataChanged(indexOf(list.front().get()), indexOf(list.back().get()), pictureRoles());
}

// Walks only rows that have children, so empty folders cost nothing past their own list.
void ListModel::signalAllPictures(Row *parent)
{
    signalPictures(parent);
    for (const auto &row : siblings(parent))
        if (!row->children.empty())
            signalAllPictures(row.get());
}

const ListModel::Rows &ListModel::rowsWithText(const QString &text) const
{
    // Unknown texts get this shared empty list so a reference can always be returned.
    static const Rows none;
    auto it = m_byText.constFind(CaseFreeKey{text});
    return it == m_byText.cend() ? none : it->rows;
}

QModelIndex ListModel::indexOf(const Row *row) const
{
    // Relies on pos being current; a row with no parent stands for the invisible root.
    return row ? createIndex(row->pos, 0, const_cast<Row *>(row)) : QModelIndex();
}

ListModel::Row *ListModel::rowAt(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Row *>(index.internalPointer()) : nullptr;
}

QModelIndex ListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    const Row *p = rowAt(parent);
    const auto &list = p ? p->children : m_top;
    if (size_t(row) >= list.size())
        return {};
    return createIndex(row, 0, list[size_t(row)].get());
}

QModelIndex ListModel::parent(const QModelIndex &child) const
{
    const Row *row = rowAt(child);
    return row ? indexOf(row->parent) : QModelIndex();
}

int ListModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children, as the item-model rules expect.
    if (parent.column() > 0)
        return 0;
    const Row *p = rowAt(parent);
    return int(p ? p->children.size() : m_top.size());
}

int ListModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool ListModel::hasChildren(const QModelIndex &parent) const
{
    const Row *p = rowAt(parent);
    // A folder reports children before any are loaded, so the view offers to open it and opened()
    // can ask for them.
    return p ? p->folder || !p->children.empty() : !m_top.empty();
}

QVariant ListModel::data(const QModelIndex &index, int role) const
{
    const Row *row = rowAt(index);
    if (!row)
        return {};
    // Rows marked during a removal hold still sit in the list until the release, and show nothing
    // meanwhile.
    if (row->removed)
        return {};
    if (role == Qt::DisplayRole)
        return row->cells[0];
    if (role == Qt::DecorationRole) {
        const QPixmap picture = pictureOf(row);
        if (!picture.isNull())
            return picture;
    }
    return {};
}

Listbox::Listbox(QWidget *parent, bool hierarchical) : QTreeView(parent), m_model(new ListModel(this))
{
    setModel(m_model);
    setHeaderHidden(true);
    setRootIsDecorated(hierarchical);
    setItemsExpandable(hierarchical);
    // Off so a double click only raises rowDoubleClicked rather than also opening a folder.
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(this, &QTreeView::expanded, this, &Listbox::opened);
    connect(this, &QTreeView::collapsed, this, &Listbox::shut);
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex &i) {
        if (Row *row = m_model->rowAt(i))
            emit rowDoubleClicked(row);
    });
    connect(this, &QTreeView::clicked, this, [this](const QModelIndex &i) {
        if (Row *row = m_model->rowAt(i))
            emit cellClicked(row);
    });
}

void Listbox::setRowExpanded(Row *row, bool expanded)
{
    // Non-folder rows are left as they are.
    if (row->folder)
        setExpanded(m_model->indexOf(row), expanded);
}

void Listbox::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // A new picture never changes a row's height, so the tree's own handling,
    // which searches its row list linearly for the index, is not needed: a
    // repaint is. Without this a presence reply costs O(rows) per event.
    if (roles.size() == 1 && roles.first() == Qt::DecorationRole && !QAccessible::isActive()) {
        viewport()->update();
        return;
    }
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

void Listbox::opened(const QModelIndex &index)
{
    Row *row = m_model->rowAt(index);
    // The expanded flag keeps a second expanded signal for an open row from asking for its
    // children again.
    if (!row || row->expanded)
        return;
    m_model->setExpandedFlag(row, true);
    emit expandRow(row);
}

void Listbox::shut(const QModelIndex &index)
{
    Row *row = m_model->rowAt(index);
    // A row the model does not hold as expanded has nothing to drop.
    if (!row || !row->expanded)
        return;
    m_model->setExpandedFlag(row, false);
    // The children of a shut folder are made anew when it opens again.
    m_model->replaceChildren(row, {});
}

} // namespace vexa
