// The links editor: the frame in which the user reviews and edits a links
// plan (the explorer model) before the owning wizard step applies it. A
// folder tree of the analysed drives, the content of the selected folder
// with counts per file, and the same files of the selected file with the
// planned action for each. The editor only changes marks and link groups in
// the model; it never applies anything.
#pragma once

#include <QFrame>

class ILTWFileSystem;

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

signals:
    // Fired whenever the editor has refreshed its state; the owning step
    // enables its buttons from the model's IsModified.
    void OnRefreshState(QObject* sender);

private:
    ILTWFileSystem* FFileSystem = nullptr;
};
