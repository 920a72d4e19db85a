// The links editor: the frame over the item views of
// ULTWAddRemoveLinksViews.h. The folder tree knows one level below what is
// visible (a node's children are added when the node expands); the folder
// list makes its texts when a row is shown; the same-files list holds one
// group.
#include "VXWizard/ULTWAddRemoveLinksFrame.h"

#include "ui_ULTWAddRemoveLinksFrame.h"
#include "VXWizard/ULTWAddRemoveLinksViews.h"

#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/ScanProgressFM.h"
#include "VXCommon/Model/ULTWIgnoredPairs.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/VXFileTree.h"
#include "VXCommon/Windows/VXMessage.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QBrush>
#include <QDate>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QPen>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

// Fills each "%s" of the template in turn (a value holding "%s" stays as it is).
QString FillTemplate(const QString& pattern, const QStringList& values)
{
    QString out = pattern;
    qsizetype from = 0;
    for (const QString& value : values) {
        qsizetype at = out.indexOf(QLatin1String("%s"), from);
        if (at < 0) break;
        out.replace(at, 2, value);
        from = at + value.size();
    }
    return out;
}

}   // namespace

// ---------------------------------------------------------------------------
// The frame

TFrAddRemoveLinks::TFrAddRemoveLinks(QWidget* owner)
    : QFrame(owner), ui(std::make_unique<Ui::TFrAddRemoveLinks>()), FTreeModel(new TLTWDiskTreeModel(this)),
      FFilesModel(new TLTWFolderContentModel(this)), FSameModel(new TLTWSameFilesModel(this)),
      FGroupsModel(new TLTWGroupsModel(this)), FDroppedModel(new TLTWDroppedPairsModel(this))
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("FrAddRemoveLinks"));
    FSameCaptionTemplate = ui->GroupBoxSameFiles->title();

    ui->TreeViewDiskStructure->setModel(FTreeModel);
    ui->ListViewFilesInDirectory->setModel(FFilesModel);
    ui->ListViewSameFiles->setModel(FSameModel);
    ui->ListViewGroups->setModel(FGroupsModel);
    ui->ListViewDroppedPairs->setModel(FDroppedModel);
    ui->ListViewSameFiles->setItemDelegate(new TFocusRowDelegate(ui->ListViewSameFiles));
    // The value columns are as wide as their texts; the name (and the path)
    // take the rest, so that every column shows at the wizard's first size.
    // The header marks the column the rows are sorted by and its direction.
    auto fitColumns = [this](QTableView* list, int stretchColumn) {
        QHeaderView* header = list->horizontalHeader();
        header->setMinimumSectionSize(list->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        // Measuring reads the rows' texts from the model: a sample is enough.
        header->setResizeContentsPrecision(200);
        for (int i = 0; i < header->count(); ++i)
            header->setSectionResizeMode(i, i == stretchColumn ? QHeaderView::Stretch : QHeaderView::Interactive);
        // New rows, new texts: the value columns take the width of what shows.
        QAbstractItemModel* model = list->model();
        auto fit = [this, list, stretchColumn] { FitColumns(list, stretchColumn); };
        connect(model, &QAbstractItemModel::modelReset, this, fit, Qt::QueuedConnection);
        connect(model, &QAbstractItemModel::layoutChanged, this, fit, Qt::QueuedConnection);
        connect(model, &QAbstractItemModel::dataChanged, this, fit, Qt::QueuedConnection);
        // New rows start at the list's left edge, where the names are.
        QScrollBar* sideways = list->horizontalScrollBar();
        connect(
            model, &QAbstractItemModel::modelReset, sideways, [sideways] { sideways->setValue(0); },
            Qt::QueuedConnection);
        // A wider or narrower list: the columns share its new width.
        FFittedLists.push_back({list, stretchColumn});
        list->viewport()->installEventFilter(this);
        header->setSectionsClickable(true);
        header->setSortIndicatorShown(true);
        header->setSortIndicator(0, Qt::AscendingOrder);
        list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    };
    ui->TreeViewDiskStructure->setToolTip(ui->LabelTreeHint->text());
    ui->ListViewFilesInDirectory->setToolTip(ui->LabelFilesHint->text());
    ui->ListViewSameFiles->setToolTip(ui->LabelSameFilesHint->text());
    fitColumns(ui->ListViewFilesInDirectory, 0);
    fitColumns(ui->ListViewSameFiles, 1);
    fitColumns(ui->ListViewGroups, 3);
    fitColumns(ui->ListViewDroppedPairs, 1);
    // The groups come sorted by the space to gain (largest first).
    ui->ListViewGroups->horizontalHeader()->setSectionsClickable(false);
    ui->ListViewGroups->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    ui->ListViewDroppedPairs->horizontalHeader()->setSortIndicatorShown(false);
    ui->ListViewDroppedPairs->horizontalHeader()->setSectionsClickable(false);
    ui->ListViewGroups->setToolTip(ui->LabelGroupsHint->text());
    ui->bbKeepNewest->setToolTip(QStringLiteral(
        "In each selected group the other files are linked to the newest one: its data stays. Nothing is deleted."));
    ui->bbKeepOldest->setToolTip(QStringLiteral(
        "In each selected group the other files are linked to the oldest one: its data stays. Nothing is deleted."));
    ui->bbKeepInFolder->setToolTip(QStringLiteral("In each selected group the other files are linked to the one in "
                                                  "the folder you choose: its data stays. Nothing is deleted."));
    // Shown only after a listing was stopped.
    ui->PanelGroupsNotListed->hide();

    FPopupMenuDiskStructure = new QMenu(this);
    FPopupMenuDiskStructure->setObjectName(QStringLiteral("PopupMenuDiskStructure"));
    auto addAction = [](QMenu* menu, const char* name, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    QAction* dsDropLinks = addAction(FPopupMenuDiskStructure, "miDSDropLinks", QStringLiteral("&Drop link(s)"));
    FPopupMenuDiskStructure->addSeparator();
    QAction* exportXml = addAction(FPopupMenuDiskStructure, "miExportToXML", QStringLiteral("&Export to XML"));
    QAction* importXml = addAction(FPopupMenuDiskStructure, "miImportFromXML", QStringLiteral("&Import from XML"));
    FPopupMenuDiskStructure->addSeparator();
    QAction* explore =
        addAction(FPopupMenuDiskStructure, "miExploreThisFolder", QStringLiteral("E&xplore this folder"));
    FPopupMenuFileInDirectory = new QMenu(this);
    FPopupMenuFileInDirectory->setObjectName(QStringLiteral("PopupMenuFileInDirectory"));
    QAction* dropLinks = addAction(FPopupMenuFileInDirectory, "Droplinks1", QStringLiteral("&Drop link(s)"));
    QAction* deleteFiles = addAction(FPopupMenuFileInDirectory, "Deletefiles1", QStringLiteral("&Delete file(s)"));

    connect(dsDropLinks, &QAction::triggered, this, &TFrAddRemoveLinks::miDSDropLinksClick);
    connect(exportXml, &QAction::triggered, this, &TFrAddRemoveLinks::miExportToXMLClick);
    connect(importXml, &QAction::triggered, this, &TFrAddRemoveLinks::miImportFromXMLClick);
    connect(explore, &QAction::triggered, this, &TFrAddRemoveLinks::miExploreThisFolderClick);
    connect(dropLinks, &QAction::triggered, this, &TFrAddRemoveLinks::Droplinks1Click);
    connect(deleteFiles, &QAction::triggered, this, &TFrAddRemoveLinks::Deletefiles1Click);
    connect(ui->bbBack, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbBackClick);
    connect(ui->bbUp, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbUpClick);
    connect(ui->bbLinkSelected, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbLinkSelectedClick);
    connect(ui->bbUnlinkSelected, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbUnlinkSelectedClick);
    connect(ui->bbCreateNew, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbCreateNewClick);
    connect(ui->bbDeleteFile, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbDeleteFileClick);
    connect(ui->bbKeepNewest, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbKeepNewestClick);
    connect(ui->bbKeepOldest, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbKeepOldestClick);
    connect(ui->bbKeepInFolder, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbKeepInFolderClick);
    connect(ui->bbListGroups, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbListGroupsClick);
    connect(ui->bbForgetDroppedPairs, &QPushButton::clicked, this, &TFrAddRemoveLinks::bbForgetDroppedPairsClick);
    connect(ui->TabsNavigate, &QTabWidget::currentChanged, this, &TFrAddRemoveLinks::TabsNavigateChanged);
    connect(ui->ListViewGroups, &QAbstractItemView::activated, this, &TFrAddRemoveLinks::ListViewGroupsDblClick);
    connect(ui->ListViewGroups->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFrAddRemoveLinks::UpdateButtons);
    connect(ui->TreeViewDiskStructure, &QWidget::customContextMenuRequested, this,
            &TFrAddRemoveLinks::PopupMenuDiskStructurePopup);
    connect(ui->ListViewFilesInDirectory, &QWidget::customContextMenuRequested, this,
            &TFrAddRemoveLinks::PopupMenuFileInDirectoryPopup);
    connect(ui->TreeViewDiskStructure, &QTreeView::expanded, this, &TFrAddRemoveLinks::TreeViewDiskStructureExpanding);
    connect(ui->ListViewFilesInDirectory->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TFrAddRemoveLinks::ListViewFilesInDirectoryColumnClick);
    connect(ui->ListViewSameFiles->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TFrAddRemoveLinks::ListViewSameFilesColumnClick);
    connect(ui->ListViewFilesInDirectory, &QAbstractItemView::doubleClicked, this,
            &TFrAddRemoveLinks::ListViewFilesInDirectoryDblClick);
    connect(ui->ListViewSameFiles, &QAbstractItemView::doubleClicked, this,
            &TFrAddRemoveLinks::ListViewSameFilesDblClick);
    connect(ui->ListViewFilesInDirectory->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFrAddRemoveLinks::ListViewFilesInDirectorySelectItem);
    connect(ui->ListViewSameFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFrAddRemoveLinks::ListViewSameFilesSelectItem);
    // A click anywhere on the tree and a key released in it (as the user
    // moves through it) show the folder now selected.
    ui->TreeViewDiskStructure->viewport()->installEventFilter(this);
    ui->TreeViewDiskStructure->installEventFilter(this);
    UpdateButtons();
}

TFrAddRemoveLinks::~TFrAddRemoveLinks() = default;

void TFrAddRemoveLinks::SetFileSystem(ILTWFileSystem* model)
{
    FFileSystem = model;
    Guarded([this] { Rebuild(); });
}

// ---------------------------------------------------------------------------
// Building and showing

void TFrAddRemoveLinks::DetachView()
{
    FHistory.clear();
    FShownNode = nullptr;
    FLastClickedDirectory = nullptr;
    FSameFilesOf = nullptr;
    FFilesModel->SetDirectory(nullptr);
    FSameModel->SetFile(nullptr);
    ui->GroupBoxSameFiles->setTitle(QStringLiteral("Same files"));
    FTreeModel->Clear();
    FGroupsModel->SetGroups({});
    FGroupsStale = true;
    ui->PanelGroupsNotListed->hide();
}

void TFrAddRemoveLinks::Rebuild()
{
    DetachView();
    LoadRecordFolders();
    if (FFileSystem) {
        ILTWDirectory* root = FFileSystem->GetRoot();
        TLTWTreeNode* rootNode = FTreeModel->Add(FTreeModel->Top(), root);
        root->Load(true, false);
        AddChildNodes(rootNode);
        // The root shows its drives; each drive's folders are known, so that
        // the drives show whether they can be opened.
        ui->TreeViewDiskStructure->expand(FTreeModel->IndexOf(rootNode));
    }
    ShowNodeContent(SelectedNode());
    FHistory.clear();
    // Only a scan's proposal has pairs to hold back.
    TLTWFileSystem* model = Model();
    ui->TabsNavigate->setTabVisible(ui->TabsNavigate->indexOf(ui->TabDroppedPairs),
                                    model && model->RemembersDroppedPairs());
    ShowDroppedPairs();
    ShowGroups();
    UpdateButtons();
}

void TFrAddRemoveLinks::LoadRecordFolders()
{
    FRecordFolders.clear();
    try {
        TVXSettings settings;
        settings.Load();
        for (int i = 0; i < settings.DirCount(); ++i)
            FRecordFolders.push_back(ExcludeTrailingPathDelimiter(settings.DirPath(i)));
    } catch (const Exception& e) {
        // Settings that cannot be read hide only the default name; the
        // pages that read them say why.
        ErrorLog().LogException(e);
    }
    FFilesModel->RecordFolders = FRecordFolders;
}

void TFrAddRemoveLinks::AddChildNodes(TLTWTreeNode* node)
{
    // A subdirectory has a node when one of the node's children stands for
    // that very directory (the model has one object per folder).
    std::unordered_set<ILTWDirectory*> known;
    for (auto& child : node->Children) known.insert(child->Directory);
    std::vector<ILTWDirectory*> missing;
    ILTWDirectory* directory = node->Directory;
    for (int i = 0; i < directory->GetDirectoryCount(); ++i) {
        ILTWDirectory* sub = directory->GetDirectory(i);
        if (!known.count(sub) && !HiddenFolder(sub, FRecordFolders)) missing.push_back(sub);
    }
    FTreeModel->AddAll(node, missing);
}

void TFrAddRemoveLinks::TreeViewDiskStructureExpanding(const QModelIndex& index)
{
    Guarded([&] {
        TLTWTreeNode* node = FTreeModel->NodeOf(index);
        if (!node) return;
        // The root's drives were read when the view was built.
        if (node->Directory->GetParent()) node->Directory->Load(false, false);
        AddChildNodes(node);
        for (auto& child : node->Children) AddChildNodes(child.get());
    });
}

void TFrAddRemoveLinks::ShowNodeContent(TLTWTreeNode* node)
{
    FShownNode = node;
    ShowDirectoryContent(node ? node->Directory : nullptr);
}

void TFrAddRemoveLinks::ShowDirectoryContent(ILTWDirectory* directory)
{
    // The search let go of the files it found no copy of; the folder is read
    // again so that its list holds every file it has on disk.
    if (directory && directory->GetParent()) directory->Load(false, false);
    FFilesModel->SetDirectory(directory);
    ShowSameFiles(nullptr);
}

void TFrAddRemoveLinks::ShowSameFiles(ILTWFile* file)
{
    FSameFilesOf = file;
    if (file)
        ui->GroupBoxSameFiles->setTitle(
            FillTemplate(FSameCaptionTemplate, {QStr(file->GetName()), QStr(ExtractFileDir(file->GetFullPath()))}));
    else ui->GroupBoxSameFiles->setTitle(QStringLiteral("Same files"));
    FSameModel->SetFile(file);
    UpdateButtons();
}

void TFrAddRemoveLinks::UpdateButtons()
{
    TLTWTreeNode* node = SelectedNode();
    ui->bbUp->setEnabled(node && node->Directory->GetParent() != nullptr);
    ui->bbBack->setEnabled(!FHistory.empty());
    bool sameSelected = ui->ListViewSameFiles->selectionModel()->hasSelection();
    ui->bbLinkSelected->setEnabled(sameSelected);
    ui->bbUnlinkSelected->setEnabled(sameSelected);
    ui->bbDeleteFile->setEnabled(sameSelected);
    ui->bbCreateNew->setEnabled(SelectedFile() != nullptr);
    bool groupsSelected = ui->ListViewGroups->selectionModel()->hasSelection();
    for (QPushButton* keep : {ui->bbKeepNewest, ui->bbKeepOldest, ui->bbKeepInFolder}) keep->setEnabled(groupsSelected);
    ui->bbForgetDroppedPairs->setEnabled(FDroppedModel->rowCount({}) > 0);
    emit OnRefreshState(this);
}

void TFrAddRemoveLinks::ShowModelAgain()
{
    if (!FFileSystem) return;
    // Apply settled the groups to the disk: the list is made again.
    FGroupsModel->SetGroups({});
    FGroupsStale = true;
    ShowGroups();
    RefreshAfterChange();
}

void TFrAddRemoveLinks::RefreshAfterChange()
{
    ui->TreeViewDiskStructure->viewport()->update();
    ILTWFile* against = SelectedFile();
    FSameModel->Recompute(against ? against : FSameFilesOf);
    FFilesModel->Invalidate();
    FFilesModel->Resort();
    ui->ListViewFilesInDirectory->viewport()->update();
    ui->ListViewSameFiles->viewport()->update();
    FGroupsModel->Invalidate();
    UpdateButtons();
}

// ---------------------------------------------------------------------------
// Selection and navigation

TLTWTreeNode* TFrAddRemoveLinks::SelectedNode() const
{
    QModelIndexList selected = ui->TreeViewDiskStructure->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : FTreeModel->NodeOf(selected.first());
}

ILTWDirectory* TFrAddRemoveLinks::ShownDirectory() const
{
    return FShownNode ? FShownNode->Directory : nullptr;
}

std::vector<ILTWFileSystemItem*> TFrAddRemoveLinks::SelectedFileRows() const
{
    QModelIndexList rows = ui->ListViewFilesInDirectory->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<ILTWFileSystemItem*> items;
    for (const QModelIndex& index : rows)
        if (ILTWFileSystemItem* item = FFilesModel->Item(index.row())) items.push_back(item);
    return items;
}

ILTWFile* TFrAddRemoveLinks::SelectedFile() const
{
    // The first selected row, when it is a file.
    std::vector<ILTWFileSystemItem*> rows = SelectedFileRows();
    return rows.empty() ? nullptr : AsFile(rows.front());
}

std::vector<ILTWFile*> TFrAddRemoveLinks::SelectedSameFiles() const
{
    QModelIndexList rows = ui->ListViewSameFiles->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<ILTWFile*> files;
    for (const QModelIndex& index : rows)
        if (ILTWFile* file = FSameModel->File(index.row())) files.push_back(file);
    return files;
}

void TFrAddRemoveLinks::PushLocation()
{
    // Nothing was shown yet: there is nowhere to go back to.
    if (!FShownNode) return;
    std::vector<ILTWFileSystemItem*> rows = SelectedFileRows();
    FHistory.push_back(
        {FShownNode, rows.empty() ? static_cast<ILTWFileSystemItem*>(FShownNode->Directory) : rows.front()});
}

void TFrAddRemoveLinks::SelectNode(TLTWTreeNode* node)
{
    QModelIndex index = FTreeModel->IndexOf(node);
    ui->TreeViewDiskStructure->setCurrentIndex(index);
    ui->TreeViewDiskStructure->scrollTo(index);
}

void TFrAddRemoveLinks::GoToNode(TLTWTreeNode* node)
{
    if (!node) return;
    PushLocation();
    SelectNode(node);
    ShowNodeContent(node);
}

void TFrAddRemoveLinks::SelectFileRow(int id)
{
    int row = FFilesModel->RowOfId(id);
    QTableView* list = ui->ListViewFilesInDirectory;
    if (row < 0) {
        list->clearSelection();
        return;
    }
    QModelIndex index = FFilesModel->index(row, 0);
    list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list->scrollTo(index);
}

TLTWTreeNode* TFrAddRemoveLinks::NodeOfItem(ILTWFileSystemItem* item)
{
    if (!item || FTreeModel->Top()->Children.empty()) return nullptr;
    ILTWDirectory* directory = AsDirectory(item);
    if (!directory) {
        ILTWFile* file = AsFile(item);
        directory = file ? file->GetParent() : nullptr;
    }
    if (!directory) return nullptr;
    // The path from the root down to the directory.
    std::vector<ILTWDirectory*> path;
    for (ILTWDirectory* d = directory; d && d->GetParent(); d = d->GetParent()) path.push_back(d);
    TLTWTreeNode* node = FTreeModel->Top()->Children.front().get();
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        TLTWTreeNode* next = nullptr;
        for (auto& child : node->Children)
            if (child->Directory->GetId() == (*it)->GetId()) next = child.get();
        if (!next) next = FTreeModel->Add(node, *it);
        node = next;
    }
    return node;
}

void TFrAddRemoveLinks::TreeViewDiskStructureClick()
{
    Guarded([this] {
        TLTWTreeNode* node = SelectedNode();
        ILTWDirectory* directory = node ? node->Directory : nullptr;
        if (directory == FLastClickedDirectory) return;
        // A node shown already (by Up, Back or the popup) needs no new step.
        if (node != FShownNode) {
            PushLocation();
            ShowNodeContent(node);
        }
        FLastClickedDirectory = directory;
        UpdateButtons();
    });
}

void TFrAddRemoveLinks::TreeViewDiskStructureKeyUp()
{
    TreeViewDiskStructureClick();
}

bool TFrAddRemoveLinks::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->TreeViewDiskStructure->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // After the view has handled the release (and changed its selection).
        QMetaObject::invokeMethod(this, &TFrAddRemoveLinks::TreeViewDiskStructureClick, Qt::QueuedConnection);
    } else if (watched == ui->TreeViewDiskStructure && event->type() == QEvent::KeyRelease) {
        QMetaObject::invokeMethod(this, &TFrAddRemoveLinks::TreeViewDiskStructureKeyUp, Qt::QueuedConnection);
    } else if (event->type() == QEvent::Resize) {
        auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->oldSize().width() != resize->size().width())
            for (const auto& [list, stretchColumn] : FFittedLists)
                if (watched == list->viewport()) {
                    // Once the view has laid out its new size.
                    QPointer<QTableView> guard(list);
                    int column = stretchColumn;
                    QMetaObject::invokeMethod(
                        this,
                        [this, guard, column] {
                            if (guard) FitColumns(guard, column);
                        },
                        Qt::QueuedConnection);
                }
    }
    return QFrame::eventFilter(watched, event);
}

void TFrAddRemoveLinks::bbBackClick()
{
    Guarded([this] {
        if (FHistory.empty()) return;
        THistoryItem item = FHistory.back();
        FHistory.pop_back();
        TLTWTreeNode* node = item.Node ? item.Node : NodeOfItem(item.Item);
        if (node) SelectNode(node);
        ShowNodeContent(node);
        if (item.Item) SelectFileRow(item.Item->GetId());
        UpdateButtons();
    });
}

void TFrAddRemoveLinks::bbUpClick()
{
    Guarded([this] {
        TLTWTreeNode* node = SelectedNode();
        if (node && node->Parent != FTreeModel->Top()) GoToNode(node->Parent);
    });
}

void TFrAddRemoveLinks::ListViewFilesInDirectoryDblClick(const QModelIndex& index)
{
    Guarded([&] {
        ILTWDirectory* directory = AsDirectory(FFilesModel->Item(index.row()));
        if (directory) GoToNode(NodeOfItem(directory));
    });
}

void TFrAddRemoveLinks::ListViewSameFilesDblClick(const QModelIndex& index)
{
    Guarded([&] {
        ILTWFile* file = FSameModel->File(index.row());
        if (!file) return;
        TLTWTreeNode* node = NodeOfItem(file);
        if (!node) return;
        GoToNode(node);
        SelectFileRow(file->GetId());
    });
}

void TFrAddRemoveLinks::ListViewFilesInDirectorySelectItem()
{
    Guarded([this] {
        ILTWFile* file = SelectedFile();
        if (file != FSameFilesOf) ShowSameFiles(file);
        else UpdateButtons();
    });
}

void TFrAddRemoveLinks::ListViewSameFilesSelectItem()
{
    UpdateButtons();
}

namespace {

// A click on the column the rows are sorted by reverses the order; a click
// on another sorts by it upwards. The header's mark follows.
Qt::SortOrder NextOrder(int sortColumn, Qt::SortOrder sortOrder, int column)
{
    if (column != sortColumn) return Qt::AscendingOrder;
    return sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
}

void ShowSortMark(QTableView* list, int column, Qt::SortOrder order)
{
    QHeaderView* header = list->horizontalHeader();
    QSignalBlocker quiet(header);
    header->setSortIndicator(column, order);
}

}   // namespace

void TFrAddRemoveLinks::ListViewFilesInDirectoryColumnClick(int column)
{
    Guarded([&] { FFilesModel->Sort(column, NextOrder(FFilesModel->SortColumn(), FFilesModel->SortOrder(), column)); });
    ShowSortMark(ui->ListViewFilesInDirectory, FFilesModel->SortColumn(), FFilesModel->SortOrder());
}

void TFrAddRemoveLinks::ListViewSameFilesColumnClick(int column)
{
    Guarded([&] { FSameModel->Sort(column, NextOrder(FSameModel->SortColumn(), FSameModel->SortOrder(), column)); });
    ShowSortMark(ui->ListViewSameFiles, FSameModel->SortColumn(), FSameModel->SortOrder());
}

// ---------------------------------------------------------------------------
// Popup menus

void TFrAddRemoveLinks::PopupMenuDiskStructurePopup(const QPoint& position)
{
    QModelIndex index = ui->TreeViewDiskStructure->indexAt(position);
    if (index.isValid()) {
        // The node under the mouse becomes the shown one before the menu opens.
        Guarded([&] {
            TLTWTreeNode* node = FTreeModel->NodeOf(index);
            if (node != FShownNode) GoToNode(node);
            UpdateButtons();
        });
    }
    if (!FFileSystem) return;
    FPopupMenuDiskStructure->popup(ui->TreeViewDiskStructure->viewport()->mapToGlobal(position));
}

void TFrAddRemoveLinks::PopupMenuFileInDirectoryPopup(const QPoint& position)
{
    if (SelectedFileRows().empty()) return;
    FPopupMenuFileInDirectory->popup(ui->ListViewFilesInDirectory->viewport()->mapToGlobal(position));
}

// ---------------------------------------------------------------------------
// Commands

void TFrAddRemoveLinks::Guarded(const std::function<void()>& command)
{
    try {
        command();
    } catch (...) {
        ApplicationShowException(this, std::current_exception());
    }
}

void TFrAddRemoveLinks::bbLinkSelectedClick()
{
    Guarded([this] {
        ILTWFile* current = SelectedFile();
        if (!current) return;
        for (ILTWFile* other : SelectedSameFiles()) {
            TFileRelation relation = current->GetRelation(other);
            if (relation == TFileRelation::NotLinkedFiles || relation == TFileRelation::DeleteFile)
                current->LinkWith(other);
        }
        // Linked again: no longer a pair the user dropped.
        TLTWFileSystem* model = Model();
        if (model && model->RemembersDroppedPairs()) {
            LTWForgetLinkedPairs(*model, current);
            ShowDroppedPairs();
        }
    });
    Guarded([this] { RefreshAfterChange(); });
}

void TFrAddRemoveLinks::bbUnlinkSelectedClick()
{
    std::vector<std::pair<ILTWFile*, ILTWFile*>> dropped;
    Guarded([&] {
        ILTWFile* current = SelectedFile();
        if (!current) return;
        for (ILTWFile* other : SelectedSameFiles()) {
            switch (other->GetRelation(current)) {
            case TFileRelation::CreateNewLink: other->MarkForDeletion(); break;
            case TFileRelation::LinkedFiles:
                other->UnlinkFrom(current);
                dropped.emplace_back(current, other);
                break;
            default: break;
            }
        }
    });
    RememberDropped(dropped);
    Guarded([this] { RefreshAfterChange(); });
}

void TFrAddRemoveLinks::RememberDropped(const std::vector<std::pair<ILTWFile*, ILTWFile*>>& pairs)
{
    TLTWFileSystem* model = Model();
    if (pairs.empty() || !model || !model->RemembersDroppedPairs()) return;
    Guarded([&] { LTWRememberDroppedPairs(*model, pairs); });
    ShowDroppedPairs();
}

void TFrAddRemoveLinks::bbDeleteFileClick()
{
    Guarded([this] {
        for (ILTWFile* other : SelectedSameFiles()) other->MarkForDeletion();
    });
    Guarded([this] { RefreshAfterChange(); });
}

void TFrAddRemoveLinks::Droplinks1Click()
{
    std::vector<std::pair<ILTWFile*, ILTWFile*>> dropped;
    Guarded([&] {
        TLTWFileSystem* model = Model();
        for (ILTWFileSystemItem* item : SelectedFileRows()) {
            // The links of one file dropped by hand are remembered; a whole
            // folder's are not (that would be every pair below it).
            if (ILTWFile* file = AsFile(item); file && model && file->GetGroup()) {
                std::vector<TLTWFile*> members;
                model->ListGroupObjects(file, members);
                for (TLTWFile* m : members)
                    if (m != file->GetObject()) dropped.emplace_back(file, m);
            }
            item->DropLinks();
        }
    });
    RememberDropped(dropped);
    Guarded([this] {
        ShowSameFiles(SelectedFile());
        RefreshAfterChange();
    });
}

void TFrAddRemoveLinks::Deletefiles1Click()
{
    Guarded([this] {
        for (ILTWFileSystemItem* item : SelectedFileRows())
            if (ILTWFile* file = AsFile(item)) file->MarkForDeletion();
    });
    Guarded([this] {
        ShowSameFiles(SelectedFile());
        RefreshAfterChange();
    });
}

void TFrAddRemoveLinks::miDSDropLinksClick()
{
    Guarded([this] {
        if (TLTWTreeNode* node = SelectedNode()) node->Directory->DropLinks();
    });
    Guarded([this] { RefreshAfterChange(); });
}

void TFrAddRemoveLinks::miExploreThisFolderClick()
{
    Guarded([this] {
        TLTWTreeNode* node = SelectedNode();
        if (node && FFileSystem) FFileSystem->ExploreFolder(node->Directory);
    });
}

QString TFrAddRemoveLinks::ChooseFile(const QString& dialogName)
{
    QFileDialog dialog(this);
    dialog.setObjectName(dialogName);
    QStringList xmlFilters = {QStringLiteral("XML files (*.xml)"), QStringLiteral("All files (*)")};
    if (dialogName == QLatin1String("NewFileDialog")) {
        dialog.setWindowTitle(QStringLiteral("Please select path and enter filename of hard link to create"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // Opens in the folder of the file the new link will share data with.
        std::string native;
        if (ILTWFile* file = SelectedFile())
            if (Platform::SystemToNative(ExtractFileDir(file->GetFullPath()), native))
                dialog.setDirectory(QStr(native));
    } else if (dialogName == QLatin1String("SaveDialogExportToXML")) {
        dialog.setWindowTitle(QStringLiteral("Please select path and enter filename of XML file to export into"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("xml"));
        dialog.setNameFilters(xmlFilters);
    } else {
        dialog.setWindowTitle(QStringLiteral("Please select path and filename of XML file to import"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("xml"));
        dialog.setNameFilters(xmlFilters);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

void TFrAddRemoveLinks::bbCreateNewClick()
{
    Guarded([this] {
        ILTWFile* current = SelectedFile();
        if (!current) return;
        QString native = ChooseFile(QStringLiteral("NewFileDialog"));
        if (native.isEmpty()) return;
        std::string path;
        if (!Platform::NativeToSystem(StdStr(native), path)) {
            ShowMessageDialog(this, mtError, 0, QString(), QString(),
                              QStr(Format("\"%s\" lies on none of the drives Lintwell works on.", StdStr(native))));
            return;
        }
        // A link cannot reach another drive: nothing to do, silently.
        TLTWNewLinkCheck check = LTWCheckNewLink(current, path);
        if (!check.Allowed) {
            if (!check.Message.empty()) ShowMessageDialog(this, mtError, 0, QString(), QString(), QStr(check.Message));
            return;
        }
        int currentId = current->GetId();
        bool created = false;
        ILTWFile* file = current->CreateLinkFile(path, created);
        // Also when the folder came into the model on the way (a folder
        // read while the path was looked up): the tree shows where the link goes.
        NodeOfItem(file);
        ui->TreeViewDiskStructure->viewport()->update();
        ShowNodeContent(FShownNode);
        SelectFileRow(currentId);
        if (FSameFilesOf != current) ShowSameFiles(current);
        RefreshAfterChange();
    });
}

void TFrAddRemoveLinks::ItemCallback(int total, int current, const TProgressProc& onProgress, TVXCustomFileItem* item)
{
    if (!onProgress) return;
    int percent = static_cast<int>(static_cast<int64_t>(current) * 10000 / (static_cast<int64_t>(total) + 1));
    onProgress(nullptr, "Processing ...", Format("Processing %s", item->GetPath()), {percent, 1});
}

void TFrAddRemoveLinks::SetModelBusy(bool busy)
{
    FTreeModel->Frozen = busy;
    FFilesModel->Frozen = busy;
    FSameModel->Frozen = busy;
    FGroupsModel->Frozen = busy;
    setUpdatesEnabled(!busy);
    setEnabled(!busy);
}

bool TFrAddRemoveLinks::RunModelWork(const std::function<void(const TProgressProc&, const TLTWItemCallback&)>& work,
                                     bool ownersRunner)
{
    // The work reads or replaces the model on another thread: nothing here
    // may draw it or reach it until the runner is back.
    struct TQuiet {
        TFrAddRemoveLinks* Editor;
        explicit TQuiet(TFrAddRemoveLinks* editor) : Editor(editor)
        {
            Editor->FBusy = true;
            Editor->SetModelBusy(true);
            Editor->ui->SplitterParts->setEnabled(false);
        }
        ~TQuiet()
        {
            Editor->ui->SplitterParts->setEnabled(true);
            Editor->SetModelBusy(false);
            Editor->FBusy = false;
        }
    } quiet(this);
    // The item callback touches no window: it only passes the progress on.
    TLTWItemCallback onItem = [this](int total, int current, const TProgressProc& onProgress, TVXCustomFileItem* item) {
        ItemCallback(total, current, onProgress, item);
    };
    TModelWork modelWork = [&](const TProgressProc& onProgress) { work(onProgress, onItem); };
    if (FModelRunner && ownersRunner) return FModelRunner(modelWork);
    // Without an owner's runner the work runs on a thread of the modal
    // progress dialog, never on the window's thread.
    return RunWithProgress(this, [&](TfmScanProgress* sender) { modelWork(sender->ProgressProc()); }) == 1;
}

void TFrAddRemoveLinks::miExportToXMLClick()
{
    Guarded([this] {
        if (!FFileSystem || FBusy) return;
        QString native = ChooseFile(QStringLiteral("SaveDialogExportToXML"));
        if (native.isEmpty()) return;
        RunModelWork([&](const TProgressProc& onProgress, const TLTWItemCallback& onItem) {
            FFileSystem->ExportToXML(StdStr(native), onProgress, onItem);
        });
    });
}

namespace {

// What the view holds of a model: its root and drives. An import replaces
// them (ids are never reused), also when it fails half way.
std::vector<intptr_t> ModelSignature(ILTWFileSystem* model)
{
    ILTWDirectory* root = model->GetRoot();
    std::vector<intptr_t> signature{reinterpret_cast<intptr_t>(root)};
    for (int i = 0; root && i < root->GetDirectoryCount(); ++i)
        signature.push_back(static_cast<intptr_t>(root->GetDirectory(i)->GetId()));
    return signature;
}

}   // namespace

void TFrAddRemoveLinks::miImportFromXMLClick()
{
    if (!FFileSystem || FBusy) return;
    QString native = ChooseFile(QStringLiteral("OpenDialogImportFromXML"));
    if (native.isEmpty()) return;
    std::vector<intptr_t> before = ModelSignature(FFileSystem);
    ILTWDirectory* shown = ShownDirectory();
    std::vector<ILTWFileSystemItem*> rows = SelectedFileRows();
    int selectedId = rows.empty() ? -1 : rows.front()->GetId();
    // The import replaces the model while the progress lets events (and
    // painting) through: the views let go of it first.
    DetachView();
    std::exception_ptr error;
    bool completed = false;
    try {
        completed = RunModelWork([&](const TProgressProc& onProgress, const TLTWItemCallback& onItem) {
            FFileSystem->ImportFromXML(StdStr(native), onProgress, onItem);
        });
    } catch (...) {
        error = std::current_exception();
    }
    Guarded([&] {
        Rebuild();
        // A plan refused before it was read left the model as it was: the
        // view goes back to the folder and row it showed.
        if (!completed && shown && ModelSignature(FFileSystem) == before) {
            TLTWTreeNode* node = NodeOfItem(shown);
            SelectNode(node);
            ShowNodeContent(node);
            if (selectedId >= 0) SelectFileRow(selectedId);
            UpdateButtons();
        }
    });
    if (error) ApplicationShowException(this, error);
}

// ---------------------------------------------------------------------------
// Groups by space to gain, keep helpers, dropped pairs

TLTWFileSystem* TFrAddRemoveLinks::Model() const
{
    return FFileSystem ? dynamic_cast<TLTWFileSystem*>(FFileSystem->GetObject()) : nullptr;
}

void TFrAddRemoveLinks::TabsNavigateChanged(int)
{
    Guarded([this] {
        ShowGroups();
        if (ui->TabsNavigate->currentWidget() == ui->TabDroppedPairs) ShowDroppedPairs();
        UpdateButtons();
    });
}

int TFrAddRemoveLinks::BackgroundFiles = 50000;
int TFrAddRemoveLinks::BackgroundGroups = 10000;

void TFrAddRemoveLinks::ShowGroups()
{
    // Made when first shown: a plan that is only reviewed folder by folder
    // never pays for the list.
    if (!FGroupsStale || FBusy || ModelBusy() || ui->TabsNavigate->currentWidget() != ui->TabGroups) return;
    TLTWFileSystem* model = Model();
    std::vector<TLTWGroupsModel::TRow> rows;
    if (model && model->ItemMapCount() >= BackgroundFiles) {
        bool listed = RunModelWork(
            [&](const TProgressProc& onProgress, const TLTWItemCallback&) {
                if (onProgress) onProgress(nullptr, "Listing groups ...", "Listing the groups by space to gain", {});
                rows = TLTWGroupsModel::MakeRows(LTWListSameGroups(*model, onProgress));
            },
            false);
        // Stopped: the tab says so, never an empty list that reads as no
        // groups; the list is made when asked or when the tab shows again.
        if (!listed) {
            ui->PanelGroupsNotListed->show();
            return;
        }
    } else if (model) {
        rows = TLTWGroupsModel::MakeRows(LTWListSameGroups(*model));
    }
    FGroupsModel->SetRows(std::move(rows));
    FGroupsStale = false;
    ui->PanelGroupsNotListed->hide();
}

void TFrAddRemoveLinks::bbListGroupsClick()
{
    Guarded([this] {
        ShowGroups();
        UpdateButtons();
    });
}

void TFrAddRemoveLinks::ListViewGroupsDblClick(const QModelIndex& index)
{
    Guarded([&] {
        const TLTWSameGroup* group = FGroupsModel->Group(index.row());
        if (!group) return;
        TLTWFile* file = TLTWGroupsModel::ShownFile(*group);
        TLTWTreeNode* node = NodeOfItem(file);
        if (!node) return;
        ui->TabsNavigate->setCurrentWidget(ui->TabFolders);
        GoToNode(node);
        SelectFileRow(file->GetId());
    });
}

namespace {

// The selected rows of a list that selects whole rows, top down, read from
// the selection's ranges: a hundred thousand selected groups are one range,
// where a list of their indexes would hold the window for a long moment.
std::vector<int> SelectedRowNumbers(const QItemSelectionModel* selection)
{
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selection->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

}   // namespace

void TFrAddRemoveLinks::KeepInSelectedGroups(TLTWKeepRule rule, const std::string& folder)
{
    Guarded([&] {
        TLTWFileSystem* model = Model();
        if (!model) return;
        std::vector<ILTWFile*> files;
        for (int row : SelectedRowNumbers(ui->ListViewGroups->selectionModel()))
            if (const TLTWSameGroup* group = FGroupsModel->Group(row)) files.push_back(group->Members.front());
        if (files.empty()) return;
        std::vector<TLTWFile*> kept;
        if (files.size() >= static_cast<size_t>(BackgroundGroups)) {
            RunModelWork(
                [&](const TProgressProc& onProgress, const TLTWItemCallback&) {
                    if (onProgress) onProgress(nullptr, "Choosing ...", "Choosing the kept file of each group", {});
                    kept = LTWKeepInGroups(*model, files, rule, folder);
                },
                false);
        } else {
            kept = LTWKeepInGroups(*model, files, rule, folder);
        }
        if (kept.empty() && rule == TLTWKeepRule::krInFolder)
            ShowMessageDialog(
                this, mtInformation, 0, QString(), QString(),
                QStr(Format("No file of the selected groups that is to be linked lies in \"%s\".", folder)));
    });
    Guarded([this] { RefreshAfterChange(); });
}

void TFrAddRemoveLinks::bbKeepNewestClick()
{
    KeepInSelectedGroups(TLTWKeepRule::krNewest);
}

void TFrAddRemoveLinks::bbKeepOldestClick()
{
    KeepInSelectedGroups(TLTWKeepRule::krOldest);
}

void TFrAddRemoveLinks::bbKeepInFolderClick()
{
    std::string folder;
    Guarded([&] {
        QFileDialog dialog(this);
        dialog.setObjectName(QStringLiteral("KeepFolderDialog"));
        dialog.setWindowTitle(QStringLiteral("Please select the folder whose files shall keep their data"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // Opens in the folder of the first selected group's first file.
        std::vector<int> rows = SelectedRowNumbers(ui->ListViewGroups->selectionModel());
        std::string native;
        if (const TLTWSameGroup* group = rows.empty() ? nullptr : FGroupsModel->Group(rows.front()))
            if (Platform::SystemToNative(ExtractFileDir(group->Members.front()->GetFullPath()), native))
                dialog.setDirectory(QStr(native));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        QString chosen = dialog.selectedFiles().first();
        if (!Platform::NativeToSystem(StdStr(chosen), folder)) {
            ShowMessageDialog(this, mtError, 0, QString(), QString(),
                              QStr(Format("\"%s\" lies on none of the drives Lintwell works on.", StdStr(chosen))));
            folder.clear();
        }
    });
    if (!folder.empty()) KeepInSelectedGroups(TLTWKeepRule::krInFolder, folder);
}

void TFrAddRemoveLinks::ShowDroppedPairs()
{
    TLTWFileSystem* model = Model();
    std::vector<TLTWDroppedPairsModel::TRow> rows;
    QStringList errors;
    if (model && model->RemembersDroppedPairs()) {
        ILTWDirectory* root = model->GetRoot();
        std::vector<std::string> drives;
        for (int i = 0; i < root->GetDirectoryCount(); ++i) {
            std::string drive = UpperCase(ExtractFileDrive(root->GetDirectory(i)->GetFullPath()));
            if (!drive.empty() && std::find(drives.begin(), drives.end(), drive) == drives.end())
                drives.push_back(drive);
        }
        for (const std::string& drive : drives) {
            try {
                TLTWIgnoredPairs list(drive);
                list.Load();
                for (const TLTWIgnoredPair& p : list.Pairs())
                    rows.push_back({QStr(drive + p.Kept), QStr(drive + p.Dropped), QStr(LTWBytesText(p.Size))});
            } catch (const Exception& e) {
                errors << QStr(e.Message());
            }
        }
        if (!model->IgnoreListError().empty() && errors.isEmpty()) errors << QStr(model->IgnoreListError());
    }
    FDroppedModel->SetRows(std::move(rows));
    QString text =
        QStringLiteral("Pairs you chose not to link are not proposed again until a file of the pair changes.");
    int heldBack = model ? model->HeldBack() : 0;
    if (heldBack > 0)
        text += QStringLiteral(" This scan held back %1.")
                    .arg(heldBack == 1 ? QStringLiteral("1 pair") : QStringLiteral("%1 pairs").arg(heldBack));
    if (!errors.isEmpty()) text += QLatin1Char(' ') + errors.join(QLatin1Char(' '));
    ui->LabelDroppedPairs->setText(text);
    int tab = ui->TabsNavigate->indexOf(ui->TabDroppedPairs);
    ui->TabsNavigate->setTabText(tab, heldBack > 0 ? QStringLiteral("Dropped pairs (%1 held back)").arg(heldBack)
                                                   : QStringLiteral("Dropped pairs"));
    UpdateButtons();
}

void TFrAddRemoveLinks::bbForgetDroppedPairsClick()
{
    Guarded([this] {
        TLTWFileSystem* model = Model();
        if (!model) return;
        ILTWDirectory* root = model->GetRoot();
        for (int i = 0; i < root->GetDirectoryCount(); ++i) {
            std::string drive = UpperCase(ExtractFileDrive(root->GetDirectory(i)->GetFullPath()));
            if (drive.empty() || !Platform::FileExistsNative(TLTWIgnoredPairs::FileNameOf(drive))) continue;
            TLTWIgnoredPairs list(drive);
            list.Save();
        }
    });
    ShowDroppedPairs();
}

// ---------------------------------------------------------------------------
// Layout

void TFrAddRemoveLinks::FrameResize()
{
    // At the wizard's first size the lists need every line: the hints under
    // them give way (they stay as the lists' tooltips).
    bool roomy = height() >= 420;
    for (QLabel* hint : {ui->LabelTreeHint, ui->LabelFilesHint, ui->LabelSameFilesHint, ui->LabelGroupsHint})
        hint->setVisible(roomy);
    // The file list has five columns, the tree one: the tree gets a third.
    QSplitter* folders = ui->SplitterFolders;
    int width = folders->width() - folders->handleWidth();
    folders->setSizes({width / 3, width - width / 3});
    QSplitter* parts = ui->SplitterParts;
    int height = parts->height() - parts->handleWidth();
    parts->setSizes({height / 5 * 3, height - height / 5 * 3});
}

void TFrAddRemoveLinks::FitColumns(QTableView* list, int stretchColumn)
{
    // While other work holds the model the views have no texts to measure.
    if (FBusy || ModelBusy()) return;
    QHeaderView* header = list->horizontalHeader();
    QFontMetrics metrics(header->font());
    // Room for the text beside the header's margins and the sort mark.
    int pad = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + metrics.height();
    auto titleWidth = [&](int column) {
        int title = 0;
        for (const QString& line :
             list->model()->headerData(column, Qt::Horizontal).toString().split(QLatin1Char('\n')))
            title = std::max(title, metrics.horizontalAdvance(line));
        return std::max(title + pad, header->minimumSectionSize());
    };
    // Each value column wants the width of its widest text in view (the list
    // measures the rows it shows) and gets at least its title.
    const int count = header->count();
    std::vector<int> least(count, 0), width(count, 0);
    int total = 0, slack = 0;
    for (int column = 0; column < count; ++column) {
        if (column == stretchColumn) continue;
        least[column] = titleWidth(column);
        width[column] = std::max(least[column], static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column));
        total += width[column];
        slack += width[column] - least[column];
    }
    // The stretched column shows at least its title (one line: the header's
    // own measure, which also counts the skin's padding and font). Where the
    // room is short the value columns give up part of what they have beyond
    // their titles, in proportion (their texts are then cut with an ellipsis).
    int nameLeast = stretchColumn >= 0 && stretchColumn < count
                        ? std::max(titleWidth(stretchColumn), header->sectionSizeHint(stretchColumn))
                        : 0;
    int over = total + nameLeast - list->viewport()->width();
    if (over > 0 && slack > 0) {
        int give = std::min(over, slack);
        for (int column = 0; column < count; ++column) {
            if (column == stretchColumn) continue;
            int extra = width[column] - least[column];
            int cut = std::min(extra, (extra * give + slack - 1) / slack);
            width[column] -= cut;
            total -= cut;
        }
    }
    for (int column = 0; column < count; ++column)
        if (column != stretchColumn) header->resizeSection(column, width[column]);
    if (stretchColumn < 0 || stretchColumn >= count) return;
    // Narrower still, the name keeps its title and the list scrolls sideways.
    if (total + nameLeast <= list->viewport()->width()) {
        header->setSectionResizeMode(stretchColumn, QHeaderView::Stretch);
    } else {
        header->setSectionResizeMode(stretchColumn, QHeaderView::Interactive);
        header->resizeSection(stretchColumn, nameLeast);
    }
}

void TFrAddRemoveLinks::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    FrameResize();
}
