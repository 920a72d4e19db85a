// The program's help: the folder of HTML topics beside the programs, the
// help window that shows one topic at a time, and where the programs find
// their data folders (help, first-steps pages, skins) in the build folder
// and when installed.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class TfmHelpViewer;
}

// The folder that holds "help", "FirstSteps" and "Skins": the executable's
// folder when it has a "help" folder (the build folder), else
// <prefix>/share/lintwell beside the installed "bin". Native path.
QString ProgramDataFolder();
// The same for a program in exeFolder.
QString ProgramDataFolderOf(const QString& exeFolder);
// Tests point the programs at a folder of their own; empty restores the search.
void SetProgramDataFolder(const QString& folder);

// Opens an address in the desktop's default browser. Tests replace the
// opener so that nothing leaves the test.
void OpenExternalUrl(const QUrl& url);
void SetExternalUrlOpener(std::function<void(const QUrl&)> opener);

// The window that shows a help topic.
class TfmHelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit TfmHelpViewer(QWidget* parent = nullptr);
    ~TfmHelpViewer() override;
    // Shows the file (native path) at the anchor; a missing file shows a
    // page that says so.
    void ShowFile(const QString& path, const QString& anchor);
    QString ShownFile() const { return FShownFile; }
    QString ShownAnchor() const { return FShownAnchor; }

private:
    std::unique_ptr<Ui::TfmHelpViewer> ui;
    QString FShownFile;
    QString FShownAnchor;
};

// Makes a window of its own (help, error log) open in front of the owner's
// window, or of the modal dialog open now, which then does not block it.
void KeepInFrontOf(QWidget* window, QWidget* owner);

// The help object: the help folder and the topic extension.
class TVXHelp {
public:
    TVXHelp(const QString& helpFolder, const QString& defaultExt);
    ~TVXHelp();
    // Whether the help folder is there (it holds index.htm).
    bool HasHelpFile() const;
    const QString& HelpFolder() const { return FHelpFolder; }
    // "Errors.htm#AutoScanFailed", "TFrSettings" (the extension is added
    // when the file part lacks it). Shows and raises the help window.
    void ShowTopic(QWidget* owner, const QString& topic);
    // The native path and the anchor a topic names.
    void TopicAddress(const QString& topic, QString& path, QString& anchor) const;
    // The help window, or null before the first topic.
    TfmHelpViewer* Viewer() const { return FViewer.get(); }

private:
    QString FHelpFolder;
    QString FDefaultExt;
    std::unique_ptr<TfmHelpViewer> FViewer;
};

// The process's help object over ProgramDataFolder()/help with ".htm";
// created on first use, reset by ResetProgramHelp (which closes its window).
TVXHelp& ProgramHelp();
void ResetProgramHelp();
