// The links editor: the frame in which the user reviews and edits a links
// plan (the explorer model) before the owning wizard step applies it. A
// folder tree of the analysed drives, the content of the selected folder
// with counts per file, and the same files of the selected file with the
// planned action for each. The editor only changes marks and link groups in
// the model; it never applies anything.
#pragma once

#include "VXCommon/Model/ULTWItemsManager.h"
#include "VXCommon/Model/ULTWSameGroups.h"

#include <QFrame>
#include <QString>

#include <string>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Ui {
class TFrAddRemoveLinks;
}
class QMenu;
class QAction;
class QModelIndex;
class QTableView;
class QPoint;
class ILTWFileSystem;
class TLTWDiskTreeModel;
class TLTWFolderContentModel;
class TLTWSameFilesModel;
class TLTWGroupsModel;
class TLTWDroppedPairsModel;
struct TLTWTreeNode;

// The action label of a relation in the same-files list; "Unknown action"
// (an error) for a value outside the five.
QString LTWActionLabel(TFileRelation relation);
// "%d %s" with MB above 2,097,152 bytes, KB above 2,048, b otherwise.
QString LTWSizeText(int64_t size);
// A date-time of the model (days since 1899-12-30, UTC) in the system's
// short date and short time format; the time is left out at midnight.
QString LTWDateText(double dateTime);

// One step of the editor's history: the tree node selected then (may be
// none) and the row selected then in the file list, or the directory shown
// when no row was selected.
struct THistoryItem {
    TLTWTreeNode* Node = nullptr;
    ILTWFileSystemItem* Item = nullptr;
};

class TFrAddRemoveLinks : public QFrame {
    Q_OBJECT
public:
    // The owner is the step's page; the editor names itself "FrAddRemoveLinks".
    explicit TFrAddRemoveLinks(QWidget* owner);
    ~TFrAddRemoveLinks() override;

    // Keeps the model (not owned: released, not destroyed, with the frame)
    // and rebuilds the view.
    void SetFileSystem(ILTWFileSystem* model);
    ILTWFileSystem* FileSystem() const { return FFileSystem; }

    // Runs the editor's model work (export, import) with a progress
    // procedure and tells whether it completed; the runner reports a failure
    // itself. An owner whose drives one thread owns sets one that runs the
    // work on that thread (an import may take a drive); without one the
    // work runs on a thread of a modal progress dialog. While it
    // runs the editor neither draws nor takes input.
    using TModelWork = std::function<void(const TProgressProc&)>;
    using TModelRunner = std::function<bool(const TModelWork&)>;
    void SetModelRunner(TModelRunner runner) { FModelRunner = std::move(runner); }
    // While other work uses the model on another thread (the owner's Apply,
    // the runner's work) the editor neither draws nor takes input, and its
    // views read nothing of the model: a layout the window system asks for
    // meanwhile gets only the texts made before.
    void SetModelBusy(bool busy);
    bool ModelBusy() const { return !isEnabled() && !updatesEnabled(); }
    // Shows the model again after work that changed it behind the editor
    // (the owner's Apply settles the plan to the disk).
    void ShowModelAgain();

    // The editor's item callback for export and import: "Processing %s"
    // with the file's path and the share done so far.
    void ItemCallback(int total, int current, const TProgressProc& onProgress, TVXCustomFileItem* item);

    // What the views show (for the owning step and the tests).
    ILTWDirectory* ShownDirectory() const;
    ILTWFile* SelectedFile() const;
    ILTWFile* SameFilesOf() const { return FSameFilesOf; }
    int HistoryCount() const { return static_cast<int>(FHistory.size()); }

    // The groups tab: every same-content group, the largest space to gain
    // first. Choosing one opens its folder with the group's file selected.
    // The keep helpers choose, in each selected group, the file whose data
    // stays (the others are linked to it); nothing is deleted by them.
    void KeepInSelectedGroups(TLTWKeepRule rule, const std::string& folder = "");
    // A plan of BackgroundFiles files or more lists its groups, and a keep
    // helper on BackgroundGroups groups or more chooses, on a thread of the
    // progress dialog: on the window's thread either would hold the window
    // for longer than a tenth of a second.
    static int BackgroundFiles;
    static int BackgroundGroups;
    // The dropped-pairs tab: the pairs of the model's drives that a scan
    // does not propose again.
    void ShowDroppedPairs();

signals:
    // Fired whenever the editor has refreshed its state; the owning step
    // enables its buttons from the model's IsModified.
    void OnRefreshState(QObject* sender);

public slots:
    void bbBackClick();
    void bbUpClick();
    void bbLinkSelectedClick();
    void bbUnlinkSelectedClick();
    void bbCreateNewClick();
    void bbDeleteFileClick();
    void Droplinks1Click();
    void Deletefiles1Click();
    void miDSDropLinksClick();
    void miExportToXMLClick();
    void miImportFromXMLClick();
    void miExploreThisFolderClick();
    void PopupMenuDiskStructurePopup(const QPoint& position);
    void PopupMenuFileInDirectoryPopup(const QPoint& position);
    void TreeViewDiskStructureClick();
    void TreeViewDiskStructureKeyUp();
    void TreeViewDiskStructureExpanding(const QModelIndex& index);
    void ListViewFilesInDirectoryColumnClick(int column);
    void ListViewFilesInDirectoryDblClick(const QModelIndex& index);
    void ListViewFilesInDirectorySelectItem();
    void ListViewSameFilesColumnClick(int column);
    void ListViewSameFilesDblClick(const QModelIndex& index);
    void ListViewSameFilesSelectItem();
    void FrameResize();
    void TabsNavigateChanged(int index);
    void ListViewGroupsDblClick(const QModelIndex& index);
    void bbKeepNewestClick();
    void bbKeepOldestClick();
    void bbKeepInFolderClick();
    void bbListGroupsClick();
    void bbForgetDroppedPairsClick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Rebuild();
    // The record folders the settings name, one per drive.
    void LoadRecordFolders();
    // Lets go of everything the views hold of the model.
    void DetachView();
    void AddChildNodes(TLTWTreeNode* node);
    void ShowNodeContent(TLTWTreeNode* node);
    void ShowDirectoryContent(ILTWDirectory* directory);
    void ShowSameFiles(ILTWFile* file);
    void UpdateButtons();
    void RefreshAfterChange();
    void PushLocation();
    void GoToNode(TLTWTreeNode* node);
    void SelectNode(TLTWTreeNode* node);
    void SelectFileRow(int id);
    TLTWTreeNode* SelectedNode() const;
    TLTWTreeNode* NodeOfItem(ILTWFileSystemItem* item);
    std::vector<ILTWFileSystemItem*> SelectedFileRows() const;
    std::vector<ILTWFile*> SelectedSameFiles() const;
    // Runs a command; an error reaches the application's error display.
    void Guarded(const std::function<void()>& command);
    // Export or import through the owner's runner, or without one on the
    // thread of a modal progress dialog (which shows a failure itself):
    // true when it completed. Work that touches no drive (the groups, the
    // keep helpers) passes false to take the dialog's thread always, so
    // that it never waits for a drive.
    bool RunModelWork(const std::function<void(const TProgressProc&, const TLTWItemCallback&)>& work,
                      bool ownersRunner = true);
    QString ChooseFile(const QString& dialogName);
    // The concrete model (the groups and the dropped pairs need it), or none.
    TLTWFileSystem* Model() const;
    // Fills the groups list when its tab shows (and marks it stale otherwise);
    // a listing stopped by Break leaves a note and a button to list again.
    void ShowGroups();
    // Remembers the pairs the user took apart (a scan's proposal only).
    void RememberDropped(const std::vector<std::pair<ILTWFile*, ILTWFile*>>& pairs);
    // The value columns as wide as their title and the texts in view; the
    // stretching column takes the rest.
    void FitColumns(QTableView* list, int stretchColumn);

    std::unique_ptr<Ui::TFrAddRemoveLinks> ui;
    ILTWFileSystem* FFileSystem = nullptr;
    TLTWDiskTreeModel* FTreeModel;
    TLTWFolderContentModel* FFilesModel;
    TLTWSameFilesModel* FSameModel;
    TLTWGroupsModel* FGroupsModel;
    TLTWDroppedPairsModel* FDroppedModel;
    bool FGroupsStale = true;
    std::vector<std::string> FRecordFolders;
    QMenu* FPopupMenuDiskStructure;
    QMenu* FPopupMenuFileInDirectory;
    std::vector<THistoryItem> FHistory;
    QString FSameCaptionTemplate;
    // The directory shown last by a click on the tree (none at first).
    ILTWDirectory* FLastClickedDirectory = nullptr;
    // The node whose content the file list shows.
    TLTWTreeNode* FShownNode = nullptr;
    ILTWFile* FSameFilesOf = nullptr;
    bool FBusy = false;
    // The lists whose columns follow their width, with their stretched column.
    std::vector<std::pair<QTableView*, int>> FFittedLists;
    TModelRunner FModelRunner;
};
