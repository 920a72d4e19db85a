// The links editor's item views: the Qt models of the folder tree, the
// folder content, the same files, the groups by space to gain and the
// dropped pairs, each reading the explorer model on demand, and the
// delegate of the same-files list. Only the editor's own files include it.
#pragma once

#include "VXWizard/ULTWAddRemoveLinksFrame.h"

#include "Common/SysUtils.h"
#include "VXCommon/Model/ULTWSameGroups.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/Windows/VXMessage.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QBrush>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Display order of names: without case, then exactly, so that two names
// the file system tells apart always keep one order.
inline bool NameBefore(const QString& a, const QString& b)
{
    int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

inline ILTWFile* AsFile(ILTWFileSystemItem* item)
{
    return dynamic_cast<ILTWFile*>(item);
}

inline ILTWDirectory* AsDirectory(ILTWFileSystemItem* item)
{
    return dynamic_cast<ILTWDirectory*>(item);
}

// The folder that holds a drive's record is the program's, not the user's:
// the views leave out the folder the settings name for its drive, and any
// folder of the default record name.
inline bool HiddenFolder(ILTWDirectory* directory, const std::vector<std::string>& recordFolders)
{
    if (SameText(directory->GetName(), SettingsDirName)) return true;
    if (recordFolders.empty()) return false;
    std::string path = directory->GetFullPath();
    for (const std::string& folder : recordFolders)
        if (Platform::SamePath(path, folder)) return true;
    return false;
}

// Rows that are planned deletions of files that are not there are not shown.
inline bool Hidden(ILTWFile* file)
{
    // HasRelations is cheap and false for most files: only a file with a
    // mark can be a planned deletion.
    return file->HasRelations() && file->GetRelation(nullptr) == TFileRelation::DeleteFile && !file->Exists();
}

// ---------------------------------------------------------------------------
// The folder tree

struct TLTWTreeNode {
    ILTWDirectory* Directory = nullptr;
    TLTWTreeNode* Parent = nullptr;
    int Row = 0;
    QString Text;
    std::vector<std::unique_ptr<TLTWTreeNode>> Children;
};

class TLTWDiskTreeModel : public QAbstractItemModel {
public:
    explicit TLTWDiskTreeModel(QObject* parent) : QAbstractItemModel(parent), FTop(std::make_unique<TLTWTreeNode>()) {}

    // The invisible parent of the root node.
    TLTWTreeNode* Top() const { return FTop.get(); }
    TLTWTreeNode* NodeOf(const QModelIndex& index) const
    {
        return index.isValid() ? static_cast<TLTWTreeNode*>(index.internalPointer()) : nullptr;
    }
    QModelIndex IndexOf(TLTWTreeNode* node) const
    {
        if (!node || node == FTop.get()) return {};
        return createIndex(node->Row, 0, node);
    }

    void Clear()
    {
        beginResetModel();
        FTop->Children.clear();
        endResetModel();
    }

    // Adds a node for the directory among the parent's children, in name order.
    TLTWTreeNode* Add(TLTWTreeNode* parent, ILTWDirectory* directory)
    {
        auto node = std::make_unique<TLTWTreeNode>();
        node->Directory = directory;
        node->Parent = parent;
        node->Text = QStr(directory->GetName());
        auto& children = parent->Children;
        auto at =
            std::upper_bound(children.begin(), children.end(), node->Text,
                             [](const QString& text, const auto& child) { return NameBefore(text, child->Text); });
        int row = static_cast<int>(at - children.begin());
        beginInsertRows(IndexOf(parent), row, row);
        TLTWTreeNode* added = children.insert(at, std::move(node))->get();
        for (size_t i = static_cast<size_t>(row); i < children.size(); ++i) children[i]->Row = static_cast<int>(i);
        endInsertRows();
        return added;
    }

    // Adds nodes for the directories; a node without children yet gets
    // them in one insertion.
    void AddAll(TLTWTreeNode* parent, const std::vector<ILTWDirectory*>& directories)
    {
        if (directories.empty()) return;
        if (!parent->Children.empty()) {
            for (ILTWDirectory* directory : directories) Add(parent, directory);
            return;
        }
        std::vector<std::unique_ptr<TLTWTreeNode>> nodes;
        nodes.reserve(directories.size());
        for (ILTWDirectory* directory : directories) {
            auto node = std::make_unique<TLTWTreeNode>();
            node->Directory = directory;
            node->Parent = parent;
            node->Text = QStr(directory->GetName());
            nodes.push_back(std::move(node));
        }
        std::stable_sort(nodes.begin(), nodes.end(),
                         [](const auto& a, const auto& b) { return NameBefore(a->Text, b->Text); });
        for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->Row = static_cast<int>(i);
        beginInsertRows(IndexOf(parent), 0, static_cast<int>(nodes.size()) - 1);
        parent->Children = std::move(nodes);
        endInsertRows();
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        TLTWTreeNode* node = parent.isValid() ? NodeOf(parent) : FTop.get();
        if (column != 0 || row < 0 || row >= static_cast<int>(node->Children.size())) return {};
        return createIndex(row, 0, node->Children[static_cast<size_t>(row)].get());
    }
    QModelIndex parent(const QModelIndex& index) const override
    {
        TLTWTreeNode* node = NodeOf(index);
        return node ? IndexOf(node->Parent) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent) const override
    {
        if (parent.column() > 0) return 0;
        TLTWTreeNode* node = parent.isValid() ? NodeOf(parent) : FTop.get();
        return static_cast<int>(node->Children.size());
    }
    int columnCount(const QModelIndex&) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        TLTWTreeNode* node = NodeOf(index);
        if (!node) return {};
        // The node's text is the view's own; the rest is read from the model.
        if (Frozen && role != Qt::DisplayRole) return {};
        switch (role) {
        case Qt::DisplayRole: return node->Text;
        case Qt::UserRole: return node->Directory->GetId();
        case Qt::FontRole:
            if (node->Directory->HasRelations()) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        default: return {};
        }
    }

    // Set while other work uses the model: only what the view holds itself is given.
    bool Frozen = false;

private:
    std::unique_ptr<TLTWTreeNode> FTop;
};

// ---------------------------------------------------------------------------
// A table of rows under fixed column titles

class TLTWTitledTableModel : public QAbstractTableModel {
public:
    // titles: one a column.
    TLTWTitledTableModel(QObject* parent, std::vector<const char*> titles)
        : QAbstractTableModel(parent), FTitles(std::move(titles))
    {
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : RowTotal(); }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(FTitles.size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount({}))
            return QString::fromLatin1(FTitles[static_cast<size_t>(section)]);
        return {};
    }

protected:
    virtual int RowTotal() const = 0;
    // Every row's texts changed: the views ask again.
    void AllRowsChanged()
    {
        int rows = rowCount({});
        if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, columnCount({}) - 1));
    }

private:
    std::vector<const char*> FTitles;
};

// ---------------------------------------------------------------------------
// A table of rows that sorts by the text of a column

class TLTWTextTableModel : public TLTWTitledTableModel {
public:
    using TLTWTitledTableModel::TLTWTitledTableModel;
    // Set while other work uses the model: only texts made before are given.
    bool Frozen = false;

    // The column and direction the rows are sorted by (the header shows them).
    int SortColumn() const { return FSortColumn; }
    Qt::SortOrder SortOrder() const { return FSortOrder; }
    // Sorts by the values of a column; stays in effect for the rows shown
    // later.
    void Sort(int column, Qt::SortOrder order)
    {
        if (column < 0 || column >= columnCount({})) return;
        FSortColumn = column;
        FSortOrder = order;
        SortNow(true);
    }

protected:
    // Puts the rows in the order chosen; quietly while the model is being
    // reset (notify false).
    virtual void SortNow(bool notify) = 0;

    // Sorts rows by a strict order of two rows, keeping the selection on its
    // rows; quietly while the model is being reset.
    template <typename TRow, typename TBefore>
    void SortRows(std::vector<TRow>& rows, const TBefore& before, bool notify)
    {
        if (!notify) {
            std::stable_sort(rows.begin(), rows.end(), before);
            return;
        }
        emit layoutAboutToBeChanged();
        std::vector<int> order(rows.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return before(rows[static_cast<size_t>(a)], rows[static_cast<size_t>(b)]);
        });
        std::vector<int> newRowOf(rows.size());
        std::vector<TRow> sorted;
        sorted.reserve(rows.size());
        for (size_t i = 0; i < order.size(); ++i) {
            newRowOf[static_cast<size_t>(order[i])] = static_cast<int>(i);
            sorted.push_back(std::move(rows[static_cast<size_t>(order[i])]));
        }
        rows = std::move(sorted);
        QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        for (const QModelIndex& index : from)
            to << createIndex(newRowOf[static_cast<size_t>(index.row())], index.column());
        changePersistentIndexList(from, to);
        emit layoutChanged();
    }

    // Compares two values of a column in the chosen direction: -1, 0 or 1.
    template <typename T>
    static int Compare(const T& a, const T& b)
    {
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    static int CompareText(const QString& a, const QString& b)
    {
        int c = QString::localeAwareCompare(a, b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    int Directed(int comparison) const { return FSortOrder == Qt::DescendingOrder ? -comparison : comparison; }

    int FSortColumn = 0;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};

// ---------------------------------------------------------------------------
// The content of one folder

class TLTWFolderContentModel : public TLTWTextTableModel {
public:
    static constexpr int Columns = 5;

    // Two-line titles keep the value columns narrow.
    explicit TLTWFolderContentModel(QObject* parent)
        : TLTWTextTableModel(parent, {"File name", "Same\nfiles", "Linked\nfiles", "Size", "Update\ndate"})
    {
    }
    // The record folders the settings name (left out of the rows).
    std::vector<std::string> RecordFolders;

    void SetDirectory(ILTWDirectory* directory)
    {
        beginResetModel();
        FRows.clear();
        if (directory) {
            std::vector<TRow> folders, files;
            for (int i = 0; i < directory->GetDirectoryCount(); ++i) {
                ILTWDirectory* sub = directory->GetDirectory(i);
                if (!HiddenFolder(sub, RecordFolders)) folders.push_back({sub, sub, nullptr, {QStr(sub->GetName())}});
            }
            // The root has no files (and refuses to be asked for one).
            if (directory->GetParent())
                for (int i = 0; i < directory->GetFileCount(); ++i) {
                    ILTWFile* file = directory->GetFile(i);
                    if (!Hidden(file)) files.push_back({file, nullptr, file, {QStr(file->GetName())}});
                }
            auto byName = [](const TRow& a, const TRow& b) { return NameBefore(a.Texts[0], b.Texts[0]); };
            std::sort(folders.begin(), folders.end(), byName);
            std::sort(files.begin(), files.end(), byName);
            FRows = std::move(folders);
            FRows.reserve(FRows.size() + files.size());
            for (TRow& row : files) FRows.push_back(std::move(row));
            // Rows in name order need no values; any other order reads them all.
            if (!ByName()) SortNow(false);
        }
        endResetModel();
    }

    // The counts and marks changed: texts are made again when shown.
    void Invalidate()
    {
        for (TRow& row : FRows) row.TextsValid = false;
        AllRowsChanged();
    }

    // Sort: by names, counts, sizes or dates, folders always above files.
    // After the counts changed: rows sorted by a count take their new places.
    void Resort()
    {
        if (FSortColumn == 1 || FSortColumn == 2) SortNow();
    }

    ILTWFileSystemItem* Item(int row) const
    {
        return row >= 0 && row < rowCount({}) ? FRows[static_cast<size_t>(row)].Item : nullptr;
    }
    int RowOfId(int id) const
    {
        for (size_t i = 0; i < FRows.size(); ++i)
            if (FRows[i].Item->GetId() == id) return static_cast<int>(i);
        return -1;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({})) return {};
        TRow& row = const_cast<TRow&>(FRows[static_cast<size_t>(index.row())]);
        if (Frozen && (!row.TextsValid || role == Qt::UserRole)) return {};
        switch (role) {
        case Qt::DisplayRole: MakeTexts(row); return row.Texts[index.column()];
        case Qt::UserRole: return row.Item->GetId();
        case Qt::FontRole:
            MakeTexts(row);
            if (row.Bold) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::BackgroundRole:
            MakeTexts(row);
            if (row.Red) return QBrush(Qt::red);
            return {};
        default: return {};
        }
    }

private:
    struct TRow {
        ILTWFileSystemItem* Item = nullptr;
        ILTWDirectory* Directory = nullptr;
        ILTWFile* File = nullptr;
        QString Texts[Columns];
        int SameCount = 0;
        int LinkedCount = 0;
        int64_t Size = 0;
        double Date = 0;
        bool TextsValid = false;
        bool Bold = false;
        bool Red = false;
    };

    bool ByName() const { return FSortColumn == 0 && FSortOrder == Qt::AscendingOrder; }
    int RowTotal() const override { return static_cast<int>(FRows.size()); }

    void SortNow(bool notify = true) override
    {
        for (TRow& row : FRows) MakeTexts(row);
        int column = FSortColumn;
        SortRows(
            FRows,
            [this, column](const TRow& a, const TRow& b) {
                if ((a.Directory != nullptr) != (b.Directory != nullptr)) return a.Directory != nullptr;
                int c = 0;
                switch (column) {
                case 1: c = Compare(a.SameCount, b.SameCount); break;
                case 2: c = Compare(a.LinkedCount, b.LinkedCount); break;
                case 3: c = Compare(a.Size, b.Size); break;
                case 4: c = Compare(a.Date, b.Date); break;
                default: break;
                }
                // Equal values, and the name column: by name.
                if (c == 0) c = NameBefore(a.Texts[0], b.Texts[0]) ? -1 : (NameBefore(b.Texts[0], a.Texts[0]) ? 1 : 0);
                return Directed(c) < 0;
            },
            notify);
    }

    static void MakeTexts(TRow& row)
    {
        if (row.TextsValid) return;
        row.TextsValid = true;
        if (row.Directory) {
            row.Bold = row.Directory->HasRelations();
            return;
        }
        ILTWFile* file = row.File;
        row.SameCount = file->GetSameFileCount(false) - 1;
        row.LinkedCount = file->GetLinkedCount() - 1;
        row.Size = file->GetSize();
        row.Date = file->GetUpdateDate();
        // A date that is no number would break the sort's order.
        if (std::isnan(row.Date)) row.Date = -HUGE_VAL;
        row.Texts[1] = QString::number(row.SameCount);
        row.Texts[2] = QString::number(row.LinkedCount);
        row.Texts[3] = LTWSizeText(row.Size);
        row.Texts[4] = LTWDateText(row.Date);
        row.Bold = file->HasRelations();
        row.Red = row.Bold && file->GetRelation(nullptr) == TFileRelation::DeleteFile;
    }

    std::vector<TRow> FRows;
};

// ---------------------------------------------------------------------------
// The same files of one file

class TLTWSameFilesModel : public TLTWTextTableModel {
public:
    static constexpr int Columns = 4;

    explicit TLTWSameFilesModel(QObject* parent)
        : TLTWTextTableModel(parent, {"File name", "Path", "Action", "Linked files"})
    {
    }

    void SetFile(ILTWFile* file)
    {
        beginResetModel();
        FRows.clear();
        if (file) {
            TStringList same;
            file->ListSameFiles(same);
            for (int i = 0; i < same.Count(); ++i) {
                ILTWFile* other = dynamic_cast<ILTWFile*>(same.Objects(i));
                if (!other || Hidden(other)) continue;
                TRow row;
                row.File = other;
                row.Texts[0] = QStr(other->GetName());
                row.Texts[1] = QStr(ExtractFileDir(other->GetFullPath()));
                FRows.push_back(std::move(row));
            }
        }
        try {
            Recompute(file, false);
        } catch (...) {
            endResetModel();
            throw;
        }
        // The list keeps itself in the order chosen (by caption at first).
        SortNow(false);
        endResetModel();
    }

    // "Action" and "Linked files" of every row against the file.
    void Recompute(ILTWFile* against, bool notify = true)
    {
        for (TRow& row : FRows) {
            TFileRelation relation = row.File->GetRelation(against);
            row.Texts[2] = LTWActionLabel(relation);
            // The file the others of its link group are linked to.
            if (relation == TFileRelation::LinkedFiles && static_cast<TLTWFile*>(row.File->GetObject())->Keep())
                row.Texts[2] += QStringLiteral(" (kept)");
            row.LinkedCount = row.File->GetLinkedCount() - 1;
            row.Texts[3] = QString::number(row.LinkedCount);
        }
        if (!notify) return;
        // Rows sorted by what changed take their new places.
        if (FSortColumn >= 2) SortNow();
        AllRowsChanged();
    }

    // Sort: texts as the user's locale orders them, counts as numbers.

    ILTWFile* File(int row) const
    {
        return row >= 0 && row < rowCount({}) ? FRows[static_cast<size_t>(row)].File : nullptr;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({})) return {};
        const TRow& row = FRows[static_cast<size_t>(index.row())];
        if (role == Qt::DisplayRole) return row.Texts[index.column()];
        if (role == Qt::UserRole && !Frozen) return row.File->GetId();
        return {};
    }

private:
    struct TRow {
        ILTWFile* File = nullptr;
        QString Texts[Columns];
        int LinkedCount = 0;
    };

    int RowTotal() const override { return static_cast<int>(FRows.size()); }

    void SortNow(bool notify = true) override
    {
        int column = FSortColumn;
        SortRows(
            FRows,
            [this, column](const TRow& a, const TRow& b) {
                int c =
                    column == 3 ? Compare(a.LinkedCount, b.LinkedCount) : CompareText(a.Texts[column], b.Texts[column]);
                if (c == 0 && column != 0) c = CompareText(a.Texts[0], b.Texts[0]);
                return Directed(c) < 0;
            },
            notify);
    }

    std::vector<TRow> FRows;
};

// ---------------------------------------------------------------------------
// The same-content groups, the largest space to gain first

class TLTWGroupsModel : public TLTWTitledTableModel {
public:
    static constexpr int Columns = 4;
    explicit TLTWGroupsModel(QObject* parent)
        : TLTWTitledTableModel(parent, {"Space to gain", "Files", "File name", "Kept copy"})
    {
    }
    // Set while other work uses the model: only texts made before are given.
    bool Frozen = false;

    struct TRow {
        TLTWSameGroup Group;
        QString Texts[Columns];
        bool TextsValid = false;
    };
    // The rows of a list of groups, made where the list is made (on the
    // progress dialog's thread for a large plan): a hundred thousand rows
    // take the window's thread longer than it may be held.
    static std::vector<TRow> MakeRows(std::vector<TLTWSameGroup> groups)
    {
        std::vector<TRow> rows;
        rows.reserve(groups.size());
        for (TLTWSameGroup& group : groups) rows.push_back({std::move(group), {}, false});
        return rows;
    }
    void SetRows(std::vector<TRow> rows)
    {
        beginResetModel();
        FRows.swap(rows);
        endResetModel();
    }
    void SetGroups(std::vector<TLTWSameGroup> groups) { SetRows(MakeRows(std::move(groups))); }
    // The kept files changed: the texts are made again when shown.
    void Invalidate()
    {
        for (TRow& row : FRows) row.TextsValid = false;
        AllRowsChanged();
    }
    const TLTWSameGroup* Group(int row) const
    {
        return row >= 0 && row < rowCount({}) ? &FRows[static_cast<size_t>(row)].Group : nullptr;
    }
    // The file the group opens at: its kept file, else its first.
    static TLTWFile* ShownFile(const TLTWSameGroup& group)
    {
        for (TLTWFile* m : group.Members)
            if (m->Keep() && m->GetGroup()) return m;
        return group.Members.front();
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({})) return {};
        TRow& row = const_cast<TRow&>(FRows[static_cast<size_t>(index.row())]);
        if (Frozen && !row.TextsValid) return {};
        if (role == Qt::DisplayRole) {
            MakeTexts(row);
            return row.Texts[index.column()];
        }
        if (role == Qt::TextAlignmentRole && index.column() < 2)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }

private:
    int RowTotal() const override { return static_cast<int>(FRows.size()); }

    static void MakeTexts(TRow& row)
    {
        if (row.TextsValid) return;
        row.TextsValid = true;
        const TLTWSameGroup& group = row.Group;
        row.Texts[0] = QStr(LTWBytesText(group.Gain));
        row.Texts[1] = QString::number(group.Members.size());
        row.Texts[2] = QStr(group.Members.front()->GetName());
        TLTWFile* kept = nullptr;
        for (TLTWFile* m : group.Members)
            if (m->Keep() && m->GetGroup()) kept = m;
        // Without a choice, Apply takes the file with the most links.
        row.Texts[3] = kept ? QStr(kept->GetFullPath()) : QStringLiteral("(chosen on Apply)");
    }

    std::vector<TRow> FRows;
};

// ---------------------------------------------------------------------------
// The pairs the user chose not to link, of every drive of the plan

class TLTWDroppedPairsModel : public TLTWTitledTableModel {
public:
    explicit TLTWDroppedPairsModel(QObject* parent)
        : TLTWTitledTableModel(parent, {"Kept file", "Dropped file", "Size"})
    {
    }

    struct TRow {
        QString Kept, Dropped, Size;
    };
    void SetRows(std::vector<TRow> rows)
    {
        beginResetModel();
        FRows = std::move(rows);
        endResetModel();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}) || role != Qt::DisplayRole) return {};
        const TRow& row = FRows[static_cast<size_t>(index.row())];
        return index.column() == 0 ? row.Kept : (index.column() == 1 ? row.Dropped : row.Size);
    }

private:
    int RowTotal() const override { return static_cast<int>(FRows.size()); }

    std::vector<TRow> FRows;
};

// A selected same-files row gets a focus rectangle around its bounds.
class TFocusRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (!(option.state & QStyle::State_Selected)) return;
        painter->save();
        QPen pen(option.palette.color(QPalette::HighlightedText));
        pen.setStyle(Qt::DotLine);
        painter->setPen(pen);
        QRect r = option.rect.adjusted(0, 0, -1, -1);
        painter->drawLine(r.topLeft(), r.topRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        if (index.column() == 0) painter->drawLine(r.topLeft(), r.bottomLeft());
        if (index.column() == index.model()->columnCount(index.parent()) - 1)
            painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }
};
