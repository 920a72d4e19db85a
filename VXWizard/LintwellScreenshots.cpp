// lw_screenshots: renders every window of both programs with every skin into
// PNG files (make screenshots runs it under Xvfb), so that cut-off text,
// overlapping controls and unreadable skins show up in review.
//
//   lw_screenshots OUTPUT_FOLDER
#include "Common/Classes.h"
#include "Common/Platform/Platform.h"
#include "LintwellScheduler2/Windows/ULTWSchedulerMainFM.h"
#include "LintwellScheduler2/Windows/ULTWTrayNotificationFM.h"
#include "VXCommon/Windows/ScanProgressFM.h"
#include "VXWizard/ULTWAddRemoveLinksFrame.h"
#include "VXCommon/Model/ULTWIgnoredPairs.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/VXHardLinksKernel.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/Windows/UVXGuiErrorLog.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXCommon/Windows/UVXSkinSupport.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/LintwellMainFM.h"
#include "VXWizard/VXAddSharedFileStepAutoFrame.h"
#include "VXWizard/VXDropSharedFilesFrame.h"
#include "VXWizard/ExcludeDirsFM.h"
#include "VXWizard/SetFilesMasksFM.h"
#include "VXWizard/UWaitResourcesFM.h"
#include "VXWizard/VXDiskResultFrame.h"
#include "VXWizard/WizardPages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <atomic>
#include <cstdio>

namespace {

QString GOutput;
QStringList GWritten;

void Save(QWidget* window, const QString& skin, const QString& name)
{
    window->show();
    QTest::qWait(60);
    QString file =
        QStringLiteral("%1/%2_%3.png").arg(GOutput, QString(skin).remove(QRegularExpression("[^A-Za-z0-9]")), name);
    if (window->grab().save(file)) GWritten << file;
}

// The messages as the program shows them: children of the main form, so
// that the skin's rules for the form reach them as they do in the program.
void SaveMessage(QWidget* mainForm, const QString& skin, const QString& name, int kind, int buttons,
                 const QString& topic, const QString& text, const QString& caption = QString())
{
    TfmMessageDlg dialog(mainForm);
    dialog.Layout(kind, buttons, topic, caption, text);
    Save(&dialog, skin, name);
}

// Shows a folder of the editor's tree (the names below "My Computer") and
// selects a file of it, so that both lists have rows.
void OpenFolder(TFrAddRemoveLinks* editor, const QStringList& parts, const QString& file)
{
    auto* tree = editor->findChild<QTreeView*>("TreeViewDiskStructure");
    QAbstractItemModel* nodes = tree->model();
    QModelIndex node = nodes->index(0, 0);
    for (const QString& part : parts) {
        tree->expand(node);
        for (int row = 0; row < nodes->rowCount(node); ++row)
            if (nodes->index(row, 0, node).data().toString() == part) {
                node = nodes->index(row, 0, node);
                break;
            }
    }
    tree->setCurrentIndex(node);
    editor->TreeViewDiskStructureClick();
    auto* files = editor->findChild<QTableView*>("ListViewFilesInDirectory");
    for (int row = 0; row < files->model()->rowCount(); ++row)
        if (files->model()->index(row, 0).data().toString() == file) files->selectRow(row);
}

// The links editor on a plan searched on a small sample drive, with a
// folder open and a file selected so that every list has rows. The drive's
// record setting lives in a settings folder of its own, so that the other
// windows render as before.
void SaveEditor(const QString& skin)
{
    QByteArray settingsBefore = qgetenv("LINTWELL_COMMON_APPDATA");
    QString config = QString::fromLocal8Bit(settingsBefore) + QStringLiteral("-editor");
    QDir().mkpath(config);
    qputenv("LINTWELL_COMMON_APPDATA", config.toLocal8Bit());
    {
        TVXSettings settings;
        settings.SetDir(true, "C:\\Links\\");
        settings.Save();
        std::string photos;
        Platform::SystemToNative("C:\\Photos", photos);
        auto write = [&](const char* path, const QByteArray& bytes) {
            QString native = QStr(photos) + QLatin1Char('/') + QLatin1String(path);
            QDir().mkpath(QFileInfo(native).path());
            QFile file(native);
            if (file.open(QIODevice::WriteOnly)) file.write(bytes);
        };
        QByteArray a(150000, 'a'), b(3200000, 'b');
        write("2024/Holiday/IMG_0042.jpg", a);
        write("2024/Holiday/IMG_0043.jpg", b);
        write("2024/Holiday/notes.txt", "packing list");
        write("Backup/IMG_0042.jpg", a);
        write("Backup/IMG_0042 (copy).jpg", a);
        write("Backup/IMG_0043.jpg", b);
        write("Shared/Album/IMG_0042.jpg", a);
        THardLinkManager manager;
        TLTWFileSystem model;
        model.SetHardLinkManager(&manager);
        manager.OpenDrive("C:", false);
        TStringList results;
        int64_t total = 0;
        int replaceable = 0, linked = 0, scanned = 0;
        manager.FindSameFiles("C:\\Photos", results, total, replaceable, linked, scanned);
        model.Build({manager.GetContainer("C:", false)->ScanEngine().Root()});
        model.LinkAll();
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* editor = new TFrAddRemoveLinks(&window);
        layout->addWidget(editor);
        window.resize(900, 640);
        editor->SetFileSystem(&model);
        // A copy planned for deletion shows in red and in its same files.
        bool created = false;
        model.FindOrCreateFile("C:\\Photos\\Backup\\IMG_0042 (copy).jpg", nullptr, created)->MarkForDeletion();
        window.show();
        OpenFolder(editor, {"C:", "Photos", "2024", "Holiday"}, "IMG_0042.jpg");
        Save(&window, skin, "editor");
        // The groups by space to gain, the newest file kept in the first.
        auto* tabs = editor->findChild<QTabWidget*>("TabsNavigate");
        tabs->setCurrentWidget(editor->findChild<QWidget*>("TabGroups"));
        editor->findChild<QTableView*>("ListViewGroups")->selectRow(0);
        editor->KeepInSelectedGroups(TLTWKeepRule::krNewest);
        Save(&window, skin, "editor_groups");
        // A scan's proposal with a pair the user dropped before, held back.
        model.SetRemembersDroppedPairs(true);
        model.AddHeldBack(1);
        TLTWIgnoredPairs dropped("C:");
        dropped.Add({"\\Photos\\2024\\Holiday\\IMG_0043.jpg", "\\Photos\\Backup\\IMG_0043.jpg", 3200000, 0, 0});
        dropped.Save();
        editor->SetFileSystem(&model);
        editor->findChild<QTabWidget*>("TabsNavigate")
            ->setCurrentWidget(editor->findChild<QWidget*>("TabDroppedPairs"));
        Save(&window, skin, "editor_droppedpairs");
    }
    qputenv("LINTWELL_COMMON_APPDATA", settingsBefore);
}

void RenderAll(const QString& skin)
{
    {
        TfmMain form({});
        Save(&form, skin, "main_startmenu");
        // The link pages over the sample drives (see main).
        auto click = [&form](const char* name) { form.findChild<QAbstractButton*>(name)->click(); };
        click("bbNext");
        click("rbScan");
        Save(&form, skin, "main_addlinks");
        click("bbNext");
        auto* scan = qobject_cast<TFrVXAddSharedFileStepAuto*>(form.CurrentFrame());
        if (!QTest::qWaitFor([scan] { return scan->Done(); }, 30000)) qWarning("the search did not end in time");
        Save(&form, skin, "main_addlinks_summary");
        scan->findChild<QTabWidget*>("pcResults")->setCurrentIndex(1);
        // At the window's first size, with a folder open.
        if (auto* editor = scan->findChild<TFrAddRemoveLinks*>()) OpenFolder(editor, {"C:", "Photos"}, "IMG_0001.jpg");
        Save(&form, skin, "main_addlinks_details");
        click("bbPrev");
        click("bbPrev");
        click("rbRemoveSharedFiles");
        click("bbNext");
        click("rbDetach");
        QTest::keyClicks(form.findChild<QLineEdit*>("edFile"), "C:\\Photos\\IMG_0001.jpg");
        Save(&form, skin, "main_removelinks");
        click("rbDropSharedFiles");
        click("bbNext");
        auto* drop = qobject_cast<TFrVXDropSharedFiles*>(form.CurrentFrame());
        if (!QTest::qWaitFor([drop] { return drop->Editor() != nullptr; }, 30000))
            qWarning("the drop page did not open in time");
        Save(&form, skin, "main_droplinks");
    }
    {
        TfmMain form({QStringLiteral("SelectPage=Options")});
        Save(&form, skin, "main_settings");
    }
    // Dialogs and windows of their own, each a child of the main form as in
    // the program.
    TfmMain host({});
    host.show();
    {
        TfmSetFilesMasks masks(&host);
        masks.SetIncludeHistory("*.*");
        masks.SetIncludeMasks("*.jpg,*.png");
        masks.SetExcludeHistory(QuoteCommaItem(DefaultExcludeMasks));
        masks.SetExcludeMasks(DefaultExcludeMasks);
        Save(&masks, skin, "settings_masks");
    }
    {
        TfmExcludeDirs exclude(&host);
        exclude.SetText("0003TTFC:\\TEMP\\,C:\\TMP\\,\"D:\\System volume information\\\"");
        Save(&exclude, skin, "settings_excludedirs");
    }
    {
        TfmMain form({QStringLiteral("SelectPage=FirstSteps")});
        Save(&form, skin, "main_firststeps");
    }
    // Every kind of message the programs show.
    SaveMessage(&host, skin, "message_error", mtError, 0, QString(),
                "Error type \"EOSError\" with message \"No space left\"");
    SaveMessage(&host, skin, "message_information", mtInformation, 0, "WhatIsIt.htm#LinkAddedManualy",
                "Hard link\nC:\\Photos\\b.jpg\nis successfully created");
    SaveMessage(&host, skin, "message_warning", mtWarning, mbOK, "Errors.htm#LinkNotAdded",
                "No suitable files found for creating link to the \"C:\\Photos\\a.jpg\"");
    SaveMessage(&host, skin, "message_confirmation", mtConfirmation, mbYes | mbNo, "WhatIsIt.htm#LinkAddedManualy",
                "Make \"C:\\Photos\\b.jpg\" a hard link of \"C:\\Photos\\a.jpg\"?", "Deletion query");
    SaveMessage(&host, skin, "message_aborted", mtError, 0, QString(), "Aborted by user");
    SaveMessage(&host, skin, "message_all_buttons", mtWarning, 0x3FF, "Errors.htm#LinkNotAdded",
                "Every button of the dialog, for the layout.");
    QString longText;
    for (int i = 0; i < 12; ++i) longText += "The file could not be replaced because another program holds it open. ";
    SaveMessage(&host, skin, "message_long_info", mtInformation, mbOK, QString(), longText);
    SaveMessage(&host, skin, "message_custom", mtCustom, mbOK | mbCancel, QString(), "No picture.");
    {
        TGUIErrorLog log(&host);
        for (int i = 1; i <= 30; ++i)
            log.AddLine(QStringLiteral("C:\\Data\\folder %1\\file %1.dat: Permission denied").arg(i));
        Save(&log, skin, "errorlog");
    }
    {
        // The dialog's worker makes each picture's progress call and waits
        // until the picture is taken; this thread keeps the window going.
        std::atomic<int> taken{0};
        TfmScanProgress progress(&host);
        auto waitTaken = [&taken](int count) {
            for (int seen; (seen = taken.load()) < count;) taken.wait(seen);
        };
        auto take = [&](const QString& caption, const QString& name) {
            if (!QTest::qWaitFor([&] { return progress.windowTitle() == caption; }, 10000))
                qWarning("the progress did not reach the dialog in time");
            Save(&progress, skin, name);
            // The next call carries a bar value: it passes after a tick of the dialog's timer.
            long long ticks = progress.Ticks();
            if (!QTest::qWaitFor([&] { return progress.Ticks() > ticks; }, 10000))
                qWarning("the dialog's timer did not tick");
            ++taken;
            taken.notify_all();
        };
        progress.SetWork([&](TfmScanProgress* sender) {
            sender->Progress(sender, "Searching same files", "C:\\Photos\\2024\\Holiday\\IMG_0042.jpg", {3750, 1});
            waitTaken(1);
            // A step of the search: its message and the statistics line.
            sender->Progress(sender, "Step 3 of 7. Making low precision CRC ...",
                             "Step 3 of 7. Finding singletons by low precision CRC\n37.50 percent complete. 120344 "
                             "files possibly have duplicates. Scan speed is not known yet",
                             {3750, 1});
            waitTaken(2);
        });
        progress.show();
        take("Searching same files", "progress");
        take("Step 3 of 7. Making low precision CRC ...", "progress_search");
        // The work has ended: the dialog closes itself.
        if (!QTest::qWaitFor([&] { return progress.isHidden(); }, 10000)) qWarning("the progress dialog did not close");
    }
    {
        QWidget panels;
        auto* layout = new QHBoxLayout(&panels);
        auto* c = new TFrDiskResult(&panels);
        c->SetResults("C:", 0, 333, 250, 1000);
        auto* d = new TFrDiskResult(&panels);
        d->SetResults("D:", 0, 0, 0, 0);
        layout->addWidget(c);
        layout->addWidget(d);
        Save(&panels, skin, "diskresults");
    }
    {
        TfmWaitResources wait(&host);
        Save(&wait, skin, "waiting");
    }
    {
        TfmLTWSchedulerMain scheduler({});
        auto* list = scheduler.findChild<QListWidget*>("lbMessages");
        list->addItems({"Make hard link to C:\\Photos\\2024\\IMG_0042.jpg", "Get info for 3 file(s)",
                        "Unlink D:\\Backup\\report.docx", "Lintwell found new hard links. Updating..."});
        Save(&scheduler, skin, "scheduler_messages");
    }
    {
        TfmTrayNotification popup;
        popup.Notify("Lintwell is ready to assist you", 5, 1);
        Save(&popup, skin, "scheduler_popup_info");
        popup.Notify("Make hard link(s) to 12 file(s) in C:\\Photos\\2024\\Holiday and the folders below it", 5, 2);
        Save(&popup, skin, "scheduler_popup_warning");
        popup.Notify("No picture, a short text.", 5, 0);
        Save(&popup, skin, "scheduler_popup_plain");
        popup.Notify(
            "Lintwell found new hard links in D:\\Archive\\Projects\\2023\\Customer-Reports\\Quarterly\\Drafts "
            "and the folders below it. The records of the drive are being brought up to date; this may take "
            "a few minutes on a large drive. Nothing has to be done meanwhile.",
            5, 1);
        Save(&popup, skin, "scheduler_popup_long");
    }
    SaveEditor(skin);
    ProgramHelp().ShowTopic(&host, "WhatIsIt.htm#Record");
    if (TfmHelpViewer* viewer = ProgramHelp().Viewer()) {
        viewer->setGeometry(0, 0, 800, 600);
        Save(viewer, skin, "help");
    }
    // Both windows go while the application still stands.
    ResetProgramHelp();
    ResetGUIErrorLog();
}

}   // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lw_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    GOutput = QString::fromLocal8Bit(argv[1]);
    // The settings page loads the settings, and on a first run looks for
    // folders on every drive: it gets drives and a settings folder of its
    // own, so that rendering touches nothing of the machine.
    QTemporaryDir sandbox;
    for (const char* folder : {"C/Photos", "D/Music", "config"}) QDir(sandbox.path()).mkpath(folder);
    qputenv("LINTWELL_DRIVES", QStringLiteral("C=%1/C,D=%1/D").arg(sandbox.path()).toLocal8Bit());
    qputenv("LINTWELL_COMMON_APPDATA", (sandbox.path() + QStringLiteral("/config")).toLocal8Bit());
    // The link pages take drive locks: their named objects stay in the sandbox too.
    QDir(sandbox.path()).mkpath("run");
    QFile::setPermissions(sandbox.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", (sandbox.path() + QStringLiteral("/run")).toLocal8Bit());
    Platform::ReloadDriveTable();
    // Sample drives for the link pages: a settings directory on each, two
    // photos of one content on C:, two songs of one content on D:.
    {
        TVXSettings settings;
        settings.Load();
        settings.Save();
        auto write = [&sandbox](const QString& path, const QByteArray& data) {
            QFile file(sandbox.path() + path);
            if (file.open(QIODevice::WriteOnly)) file.write(data);
        };
        write("/C/Photos/IMG_0001.jpg", QByteArray(5000, 'p'));
        write("/C/Photos/IMG_0001 (copy).jpg", QByteArray(5000, 'p'));
        write("/D/Music/song.mp3", QByteArray(9000, 's'));
        write("/D/Music/song - backup.mp3", QByteArray(9000, 's'));
    }
    QDir().mkpath(GOutput);
    TVXSkinManager skins;
    for (const QString& skin : skins.SkinNames()) {
        skins.SetSkinName(skin);
        RenderAll(skin);
    }
    for (const QString& file : GWritten) std::printf("%s\n", qPrintable(file));
    return GWritten.isEmpty() ? 1 : 0;
}
