// The excluded-directories dialog.
#include "VXWizard/ExcludeDirsFM.h"

#include "ui_ExcludeDirsFM.h"

#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/Windows/UVXBrowseFolder.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"

#include <cctype>

namespace {

const char* const ExcludeQuestion = "Please, select directory to exclude";

// Whether the text's header is four hex digits and as many entries follow.
bool ReadableExcludeText(const std::string& text, size_t parsed)
{
    // A header needs four characters, so a shorter text is unreadable.
    if (text.size() < 4) return false;
    size_t count = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        // Each digit is read on its own and added in base 16, so "0003" gives 3 and "001A" gives
        // 26.
        count = count * 16 + static_cast<size_t>(std::stoi(text.substr(i, 1), nullptr, 16));
    }
    // The header's count must equal the number of rows the parser found, and the text must hold at
    // least one character per row after the header. For example, "0003TTF..." needs three parsed
    // rows and at least seven characters.
    return count == parsed && text.size() >= 4 + count;
}

}   // namespace

TfmExcludeDirs::TfmExcludeDirs(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfmExcludeDirs>())
{
    ui->setupUi(this);
    connect(ui->bbAdd, &QPushButton::clicked, this, [this] { AddClicked(); });
    connect(ui->bbChange, &QPushButton::clicked, this, [this] { ChangeClicked(); });
    connect(ui->bbDelete, &QPushButton::clicked, this, [this] { DeleteClicked(); });
    connect(ui->bbAddDefaults, &QPushButton::clicked, this, [this] { AddDefaultsClicked(); });
    connect(ui->bbHelp, &QPushButton::clicked, this,
            [this] { ProgramHelp().ShowTopic(this, QStringLiteral("TfmExcludeDirs.htm")); });
}

TfmExcludeDirs::~TfmExcludeDirs() = default;

void TfmExcludeDirs::AddDir(const std::string& path, bool ticked)
{
    auto* item = new QListWidgetItem(QStr(path), ui->lvDirs);
    // Without this flag the row would carry no check box, and its tick state could not be changed
    // by the user.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void TfmExcludeDirs::SetText(const std::string& text)
{
    // An empty text leaves the list as it is and logs nothing.
    if (text.empty()) return;
    std::vector<TExcludedDir> dirs = ParseExcludeDirsText(text);
    // The rows are added before the text is checked, so an unreadable text still leaves in the
    // list every row that was parsed.
    for (const TExcludedDir& d : dirs) AddDir(d.Path, d.Enabled);
    if (!ReadableExcludeText(text, dirs.size()))
        ErrorLog().LogFormat("The excluded directories text \"%s\" cannot be read", text);
}

std::string TfmExcludeDirs::Text() const
{
    std::vector<TExcludedDir> dirs;
    for (int i = 0; i < ui->lvDirs->count(); ++i) {
        QListWidgetItem* item = ui->lvDirs->item(i);
        // Rows are written in list order, and only a fully checked state counts as ticked.
        dirs.push_back({item->checkState() == Qt::Checked, StdStr(item->text())});
    }
    return BuildExcludeDirsText(dirs);
}

void TfmExcludeDirs::AddClicked()
{
    // A cancelled browse yields no folder and adds nothing; a chosen folder is added ticked.
    if (auto folder = BrowseForFolder(this, tr(ExcludeQuestion))) AddDir(*folder, true);
}

void TfmExcludeDirs::ChangeClicked()
{
    QListWidgetItem* item = ui->lvDirs->currentItem();
    if (!item) return;
    // Only the text changes, so the row keeps its tick state.
    if (auto folder = BrowseForFolder(this, tr(ExcludeQuestion))) item->setText(QStr(*folder));
}

void TfmExcludeDirs::DeleteClicked()
{
    QListWidgetItem* item = ui->lvDirs->currentItem();
    if (!item) return;
    // Deleting the item also takes it out of the list widget.
    if (ShowMessageDialog(this, mtConfirmation, mbYes | mbNo, QString(), tr("Deletion query"),
                          tr("Do you want to remove this directory from the list")) == mrYes)
        delete item;
}

void TfmExcludeDirs::AddDefaultsClicked()
{
    // The temporary folder and the usual scratch folders of every drive
    // that exist; a folder listed already is ticked instead of added again.
    auto defaults = ParseExcludeDirsText(TVXSettings::DefaultExcludeDirsText());
    // This counts both the rows added and the listed rows that were unticked and got ticked; the
    // explanation below shows only when the count stays zero.
    int changed = 0;
    for (const TExcludedDir& d : defaults) {
        QListWidgetItem* found = nullptr;
        for (int i = 0; i < ui->lvDirs->count() && !found; ++i)
            if (Platform::SamePath(StdStr(ui->lvDirs->item(i)->text()), d.Path)) found = ui->lvDirs->item(i);
        if (found) {
            if (found->checkState() != Qt::Checked) ++changed;
            found->setCheckState(Qt::Checked);
        } else {
            AddDir(d.Path, true);
            ++changed;
        }
    }
    if (changed > 0) return;
    // Nothing new: say why rather than nothing.
    QString why = defaults.empty()
                      ? tr("None of them exists: the temporary folder (%1) lies on no drive, and no drive holds one "
                           "of the folders below its root.")
                            .arg(QStr(Platform::TempDirNative()))
                      : tr("Each of those found (%1) is in the list and ticked already.").arg(defaults.size());
    // An empty defaults list means no default folder exists at all; otherwise each default was
    // already listed and ticked. For example, two such defaults give "(2)".
    ShowMessageDialog(this, mtInformation, mbOK, QString(), tr("Add defaults"),
                      tr("No folder was added.") + QLatin1Char('\n') + why + QLatin1Char('\n') +
                          tr("The defaults are the temporary folder, when it lies on a drive, and below the root of "
                             "each drive the folders TEMP, TMP, Documents and settings, System volume information, "
                             "Recycler, var/tmp, lost+found, .cache and .local/share/Trash that exist."));
}
