// The settings page driven offscreen: directories chosen, switched off and
// given masks, folders excluded from scanning, and what Apply and Cancel do
// to the ini file; the masks and exclusion dialogs on their own.
#include "Common/Platform/Platform.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/Windows/UVXBrowseFolder.h"
#include "VXWizard/ExcludeDirsFM.h"
#include "VXWizard/LintwellMainFM.h"
#include "VXWizard/SetFilesMasksFM.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/GuiTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>

using namespace GuiTest;

namespace {

// Drives the settings page of TfmMain offscreen, and the masks and exclusion dialogs on their own,
// checking results through TVXSettings and the raw settings text. Each test gets a fresh
// TEnvironment whose root holds one folder per drive letter, so a folder chosen as root/D/Data
// shows on the page as D:\Data; Native builds such paths. SetFolderChooser replaces the folder
// dialog with a lambda returning a fixed path, and cleanup clears it. Each modal dialog is
// answered by a TModalAnswer armed before the click that opens it, because the dialog runs its own
// loop inside that click.
QString Native(const std::string& root, const QString& relative)
{
    return QString::fromStdString(root) + QLatin1Char('/') + relative;
}

QTreeWidgetItem* RowOnDrive(QWidget* page, const QString& drive)
{
    // Column 0 holds the directory path, so the drive prefix picks the row. Callers dereference
    // the result directly, so they need that drive to have a row, as the first-run file gives for
    // C: and D:.
    auto* list = Find<QTreeWidget>(page, "lvChainedDirs");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).startsWith(drive, Qt::CaseInsensitive)) return list->topLevelItem(i);
    // Returns nullptr when no row starts with the drive.
    return nullptr;
}

// Takes a parent widget. The one-argument Click("sbOk") calls below resolve to GuiTest::Click
// instead, and their result is what TModalAnswer uses to answer a dialog.
void Click(QWidget* parent, const char* name)
{
    QTest::mouseClick(Find<QPushButton>(parent, name), Qt::LeftButton);
}

std::string IniText()
{
    // Returns the settings file as raw text, so a test can check that Cancel and unapplied edits
    // leave it byte for byte unchanged.
    return TestSupport::ReadNative(TVXSettings::DefaultIniFileName());
}

}   // namespace

class SettingsPageTest : public QObject {
    Q_OBJECT
private:
    // Created fresh in init and dropped in cleanup. Its Root() holds the drive folders the tests
    // create.
    std::unique_ptr<TEnvironment> FEnv;

    // The ini file as a first run writes it: a directory on C: and D:.
    void WriteFirstRunIni()
    {
        TVXSettings settings;
        settings.Load();
        settings.Save();
    }

    // Chooses D:\Data, switches C: off, gives D:\Data masks and excludes
    // C:\Temp, all on the page of the form.
    void EditPage(TfmMain& form)
    {
        // The folders must exist, because a chosen path that is not a usable folder is refused, as
        // unusableFolderIsRefused shows.
        QDir().mkpath(Native(FEnv->Root(), "D/Data"));
        QDir().mkpath(Native(FEnv->Root(), "C/Temp"));
        QWidget* page = form.CurrentFrame();
        // The folder dialog now returns root/D/Data, which bbAddEdit puts on the D: row.
        SetFolderChooser([this](QWidget*, const QString&) { return Native(FEnv->Root(), "D/Data"); });
        Click(page, "bbAddEdit");
        QCOMPARE(RowOnDrive(page, "D:")->text(0), QString("D:\\Data"));
        // There are still two rows, because the D: row takes the new path instead of a second D:
        // row being added.
        QCOMPARE(Find<QTreeWidget>(page, "lvChainedDirs")->topLevelItemCount(), 2);

        // Unticking the item is how the page switches a directory off. After Apply it is saved
        // with DirEnabled false.
        RowOnDrive(page, "C:")->setCheckState(0, Qt::Unchecked);

        // bbSetFilesMasks works on the current row, so D: is selected first.
        Find<QTreeWidget>(page, "lvChainedDirs")->setCurrentItem(RowOnDrive(page, "D:"));
        TModalAnswer masks(
            [](QWidget* w) {
                Find<QComboBox>(w, "cbIncludeMasks")->setEditText("*.jpg,*.png");
                Find<QComboBox>(w, "cbExcludeMasks")->setEditText("");
                Click(w, "bbOK");
            },
            5000, "TfmSetFilesMasks");
        Click(page, "bbSetFilesMasks");
        QVERIFY(masks.Done());
        QCOMPARE(masks.Title(), QString("Set files masks"));

        // bbAdd in the exclusion dialog uses the same folder hook, which now returns root/C/Temp.
        SetFolderChooser([this](QWidget*, const QString&) { return Native(FEnv->Root(), "C/Temp"); });
        TModalAnswer exclude(
            [](QWidget* w) {
                auto* list = Find<QListWidget>(w, "lvDirs");
                // Clearing first leaves C:\Temp as the only entry, which is why the saved text
                // below is 0001TC:\Temp.
                list->clear();
                Click(w, "bbAdd");
                Click(w, "bbOK");
            },
            5000, "TfmExcludeDirs");
        Click(page, "bbSelectExcludeDirs");
        QVERIFY(exclude.Done());
        QCOMPARE(exclude.Title(), QString("Exclude these directories from the scanning process"));
    }

private slots:
    void init() { FEnv = std::make_unique<TEnvironment>(); }
    void cleanup()
    {
        SetFolderChooser(nullptr);
        FEnv.reset();
    }

    void applyWritesThePageCancelKeepsTheFile_data()
    {
        QTest::addColumn<bool>("apply");
        QTest::newRow("apply") << true;
        QTest::newRow("cancel") << false;
    }
    void applyWritesThePageCancelKeepsTheFile()
    {
        QFETCH(bool, apply);
        WriteFirstRunIni();
        // Captured after the first-run write, so both data rows compare against the same bytes.
        const std::string before = IniText();
        // The SelectPage key opens the settings page directly instead of the start menu.
        TfmMain form({QStringLiteral("SelectPage=Options")});
        form.Start();
        QCOMPARE(QString(form.CurrentFrame()->ClassName()), QString("TFrSettings"));
        // bbNext reads Close while the page has nothing to apply and Apply once it holds edits.
        QCOMPARE(Find<QPushButton>(&form, "bbNext")->text(), QString("Close"));
        EditPage(form);
        QCOMPARE(Find<QPushButton>(&form, "bbNext")->text(), QString("Apply"));
        QCOMPARE(IniText(), before);   // nothing written before Apply
        if (!apply) {
            // Cancel asks first: the page holds edits not applied yet.
            TModalAnswer leave(GuiTest::Click("sbYes"), 5000, "TfmMessageDlg");
            // Answering Yes closes the form without writing anything, so the file still equals
            // before.
            Click(&form, "bbCancel");
            QVERIFY(leave.Done());
            QCOMPARE(leave.Text(),
                     QString("The changes on this page are not applied yet.\nLeave without applying them?"));
            QVERIFY(!form.isVisible());
            QCOMPARE(IniText(), before);
            return;
        }
        // Apply writes the page but keeps the form open, and the button goes back to Close.
        Click(&form, "bbNext");
        QCOMPARE(Find<QPushButton>(&form, "bbNext")->text(), QString("Close"));

        TVXSettings saved;
        saved.Load();
        QCOMPARE(saved.DirCount(), 2);
        // Rows are looked up by drive, not by position, so the order of the saved directories does
        // not matter.
        int d = saved.IndexOfDrive("D:");
        QCOMPARE(QString::fromStdString(saved.DirPath(d)), QString("D:\\Data"));
        QVERIFY(saved.DirEnabled(d));
        QCOMPARE(QString::fromStdString(saved.IncludeMasksOf(d)), QString("*.jpg,*.png"));
        QCOMPARE(QString::fromStdString(saved.ExcludeMasksOf(d)), QString(""));
        QVERIFY(!saved.DirEnabled(saved.IndexOfDrive("C:")));
        // The exclusion text is a four-digit count, then one T or F tick per directory, then the
        // paths. Here that is one ticked directory, C:\Temp.
        QCOMPARE(QString::fromStdString(saved.ExcludeDirs()), QString("0001TC:\\Temp"));
        // The mask history is comma text with quoted entries, and the mask just used comes last.
        QVERIFY(QString::fromStdString(saved.IncludeMasksHistory()).endsWith("\"*.jpg,*.png\""));
    }

    void damagedFileWarnsAndIsRewritten()
    {
        // CheckList=ZZ makes the load fail. The warning appears during Start, so it is armed
        // before the form is built.
        TestSupport::WriteNative(TVXSettings::DefaultIniFileName(), "[ChainedDir]\r\nCheckList=ZZ\r\n");
        TModalAnswer warning(Click("sbOk"), 5000, "TfmMessageDlg");
        TfmMain form({QStringLiteral("SelectPage=Options")});
        form.Start();
        QVERIFY(warning.Done());
        QVERIFY(warning.Text().contains(
            "Failed to load configuration. You will rewrite your current settings if you try to continue"));
        QWidget* page = form.CurrentFrame();
        QDir().mkpath(Native(FEnv->Root(), "D/Data"));
        SetFolderChooser([this](QWidget*, const QString&) { return Native(FEnv->Root(), "D/Data"); });
        // After the warning the page is still usable: the D: path added here must survive Apply
        // into a file that loads again.
        Click(page, "bbAddEdit");
        Click(&form, "bbNext");   // Apply

        TVXSettings saved;
        saved.Load();
        int d = saved.IndexOfDrive("D:");
        QVERIFY(d >= 0);
        QCOMPARE(QString::fromStdString(saved.DirPath(d)), QString("D:\\Data"));
    }

    void unusableFolderIsRefused_data()
    {
        QTest::addColumn<QString>("folder");   // relative to the test root
        QTest::addColumn<QString>("message");
        // config exists under the root but under no drive folder. D/NotAFolder is made as a file,
        // not a folder.
        QTest::newRow("outside every drive") << "config"
                                             << "lies on none of the drives";
        QTest::newRow("no hard links possible") << "D/NotAFolder"
                                                << "Directory can not be used: \nD:\\NotAFolder";
    }
    void unusableFolderIsRefused()
    {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        WriteFirstRunIni();
        TfmMain form({QStringLiteral("SelectPage=Options")});
        form.Start();
        QWidget* page = form.CurrentFrame();
        QDir().mkpath(Native(FEnv->Root(), "config"));
        // Both paths are made for every data row, so the rows differ only in the folder chosen.
        TestSupport::WriteNative(Native(FEnv->Root(), "D/NotAFolder").toStdString(), "a file");
        // Captures folder by reference. It lives until the test returns, which is after the last
        // click.
        SetFolderChooser([&](QWidget*, const QString&) { return Native(FEnv->Root(), folder); });
        const QString before = RowOnDrive(page, "D:")->text(0);
        TModalAnswer refused(Click("sbOk"), 5000, "TfmMessageDlg");
        Click(page, "bbAddEdit");
        QVERIFY(refused.Done());
        QVERIFY2(refused.Text().contains(message), qPrintable(refused.Text()));
        // A refused path leaves the D: row and the Close button as they were, so nothing counts as
        // an edit.
        QCOMPARE(RowOnDrive(page, "D:")->text(0), before);
        QCOMPARE(Find<QPushButton>(&form, "bbNext")->text(), QString("Close"));
    }

    void automaticSetAnsweredNoChangesNothing()
    {
        WriteFirstRunIni();
        TfmMain form({QStringLiteral("SelectPage=Options")});
        form.Start();
        QWidget* page = form.CurrentFrame();
        // This manual edit is one the automatic set would overwrite, and it must survive a No.
        RowOnDrive(page, "C:")->setCheckState(0, Qt::Unchecked);
        TModalAnswer no(Click("sbNo"), 5000, "TfmMessageDlg");
        Click(page, "bbAutomaticSet");
        QVERIFY(no.Done());
        QVERIFY(no.Text().contains("Do you confirm directories scanning procedure?\n(Your settings will be lost)"));
        QCOMPARE(RowOnDrive(page, "C:")->checkState(0), Qt::Unchecked);
    }

    void deletingEveryRowStoresNoDirectory()
    {
        WriteFirstRunIni();
        TfmMain form({QStringLiteral("SelectPage=Options")});
        form.Start();
        QWidget* page = form.CurrentFrame();
        auto* list = Find<QTreeWidget>(page, "lvChainedDirs");
        // Always deletes row 0, confirming each deletion, until the list is empty.
        while (list->topLevelItemCount() > 0) {
            list->setCurrentItem(list->topLevelItem(0));
            TModalAnswer yes(Click("sbYes"), 5000, "TfmMessageDlg");
            Click(page, "bbDelete");
            QVERIFY(yes.Done());
            QCOMPARE(yes.Title(), QString("Remove settings directory"));
        }
        Click(&form, "bbNext");   // Apply
        TVXSettings saved;
        saved.Load();
        // An emptied list is saved as zero directories, and the next Load does not fill in others.
        QCOMPARE(saved.DirCount(), 0);
    }

    void masksDialogKeepsTenRecentTexts()
    {
        std::string history = "*.*";
        // Each round opens a new dialog seeded with the previous round's history. The start text
        // *.* plus *.t1 to *.t12 makes 13 texts. Keeping ten (HistorySize) drops the three oldest,
        // *.*, *.t1 and *.t2, so *.t3 is first and *.t12 is last.
        for (int i = 1; i <= 12; ++i) {
            TfmSetFilesMasks dialog;
            dialog.SetIncludeHistory(history);
            Find<QComboBox>(&dialog, "cbIncludeMasks")->setEditText(QStringLiteral("*.t%1").arg(i));
            // accept() records the edit text into the history that IncludeHistory returns.
            dialog.accept();
            history = dialog.IncludeHistory();
        }
        auto items = ParseCommaText(history);
        QCOMPARE(int(items.size()), TfmSetFilesMasks::HistorySize);
        QCOMPARE(QString::fromStdString(items.front()), QString("*.t3"));
        QCOMPARE(QString::fromStdString(items.back()), QString("*.t12"));

        TfmSetFilesMasks empty;
        // An empty include box reads back as *.*, which matches every file; an empty exclude box
        // stays empty.
        Find<QComboBox>(&empty, "cbIncludeMasks")->setEditText("");
        QCOMPARE(QString::fromStdString(empty.IncludeMasks()), QString("*.*"));
        QCOMPARE(QString::fromStdString(empty.ExcludeMasks()), QString(""));
    }

    void excludeDialogReadsAndWritesItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("back");
        // Empty text and a zero count both give no rows, and both write back 0000.
        QTest::newRow("nothing stored") << "" << 0 << "0000";
        QTest::newRow("zero directories") << "0000" << 0 << "0000";
        // Two ticks, T then F, followed by two comma-separated paths. The second path is quoted
        // because it contains a space, and the text round-trips unchanged.
        QTest::newRow("ticked and not") << "0002TFC:\\a\\,\"D:\\b c\\\"" << 2 << "0002TFC:\\a\\,\"D:\\b c\\\"";
        // The count says three and three ticks follow, but only one path does. The one row read is
        // kept and written back with count 0001.
        QTest::newRow("damaged keeps what was read") << "0003TTTC:\\a\\" << 1 << "0001TC:\\a\\";
    }
    void excludeDialogReadsAndWritesItsText()
    {
        QFETCH(QString, text);
        QFETCH(int, rows);
        QFETCH(QString, back);
        TfmExcludeDirs dialog;
        dialog.SetText(text.toStdString());
        QCOMPARE(Find<QListWidget>(&dialog, "lvDirs")->count(), rows);
        QCOMPARE(QString::fromStdString(dialog.Text()), back);
    }

    void addDefaultsTicksListedFoldersOnce()
    {
        QDir().mkpath(Native(FEnv->Root(), "C/TEMP"));
        QDir().mkpath(Native(FEnv->Root(), "D/Recycler"));
        // The test needs at least two defaults, so that one can start in the list and the others
        // can be added.
        auto defaults = ParseExcludeDirsText(TVXSettings::DefaultExcludeDirsText());
        QVERIFY(defaults.size() >= 2);
        TfmExcludeDirs dialog;
        // The list starts with the last default, unticked.
        dialog.SetText(BuildExcludeDirsText({{false, defaults.back().Path}}));
        // The first click ticks that row and adds the others. The second click finds nothing new
        // and shows a message, which nothingNew answers.
        Click(&dialog, "bbAddDefaults");
        TModalAnswer nothingNew(Click("sbOk"), 5000, "TfmMessageDlg");   // the second adds nothing and says so
        Click(&dialog, "bbAddDefaults");
        QVERIFY(nothingNew.Done());
        auto dirs = ParseExcludeDirsText(dialog.Text());
        QCOMPARE(dirs.size(), defaults.size());
        for (const auto& d : dirs) QVERIFY(d.Enabled);
        // The row already present keeps its place at the front instead of being added a second
        // time.
        QCOMPARE(dirs.front().Path, defaults.back().Path);
    }

    void addDefaultsTakesThisSystemsFoldersAndSaysWhyWhenItAddsNone()
    {
        // Scratch and cache folders as this system names them are defaults
        // too; a click that adds nothing says why.
        QDir().mkpath(Native(FEnv->Root(), "D/var/tmp"));
        QDir().mkpath(Native(FEnv->Root(), "D/.cache"));
        TfmExcludeDirs dialog;
        // A new dialog starts empty, so every row after this click comes from the defaults.
        Click(&dialog, "bbAddDefaults");
        QStringList rows;
        auto* list = Find<QListWidget>(&dialog, "lvDirs");
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        QVERIFY2(rows.contains("D:\\var\\tmp\\") && rows.contains("D:\\.cache\\"), qPrintable(rows.join(' ')));
        TModalAnswer again(Click("sbOk"), 5000, "TfmMessageDlg");
        // Every folder found is already listed and ticked, so the message reports their number,
        // rows.size().
        Click(&dialog, "bbAddDefaults");
        QVERIFY(again.Done());
        QVERIFY2(
            again.Text().contains(QString("No folder was added.\nEach of those found (%1) is in the list and ticked "
                                          "already.")
                                      .arg(rows.size())),
            qPrintable(again.Text()));

        // A temporary folder outside every drive and no such folder on any.
        QDir(Native(FEnv->Root(), "D/var")).removeRecursively();
        QDir(Native(FEnv->Root(), "D/.cache")).removeRecursively();
        // TMPDIR is saved here and restored before any check, so a failing check cannot leave it
        // pointing outside the drives.
        QByteArray temp = qgetenv("TMPDIR");
        QString outside = Native(FEnv->Root(), "outside-tmp");
        QDir().mkpath(outside);
        qputenv("TMPDIR", outside.toUtf8());
        // With C/tmp gone as well, no drive holds a temporary folder, so nothing can be added.
        QDir(Native(FEnv->Root(), "C/tmp")).removeRecursively();
        TfmExcludeDirs empty;
        TModalAnswer none(Click("sbOk"), 5000, "TfmMessageDlg");
        Click(&empty, "bbAddDefaults");
        qputenv("TMPDIR", temp);
        // Recreates the original temporary folder in case the removals above deleted it.
        QDir().mkpath(QString::fromUtf8(temp));
        QVERIFY(none.Done());
        QVERIFY2(none.Text().contains("None of them exists: the temporary folder (" + outside + ") lies on no drive"),
                 qPrintable(none.Text()));
        // A click that adds nothing leaves the list empty.
        QCOMPARE(Find<QListWidget>(&empty, "lvDirs")->count(), 0);
    }
};

// Runs each private slot as a test, calling init before each one and cleanup after it.
QTEST_MAIN(SettingsPageTest)
#include "SettingsPageTest.moc"
