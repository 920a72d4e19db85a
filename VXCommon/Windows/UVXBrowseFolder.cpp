// The folder chooser.
#include "VXCommon/Windows/UVXBrowseFolder.h"

#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "VXCommon/Windows/VXMessage.h"

#include <QFileDialog>

namespace {

// The chooser is a function-local static, built on first use: SetFolderChooser writes it, and
// while it holds a function, AskFolder never opens the Qt dialog.
std::function<QString(QWidget*, const QString&)>& Chooser()
{
    static std::function<QString(QWidget*, const QString&)> chooser;
    return chooser;
}

QString AskFolder(QWidget* owner, const QString& title)
{
    if (Chooser()) return Chooser()(owner, title);
    // No folder is preset; the dialog opens on the first drive's root.
    QString start;
    const auto& drives = Platform::DriveTable();
    // With an empty drive table, start stays empty and the dialog opens on Qt's own default
    // folder.
    if (!drives.empty()) start = QStr(drives.front().Root);
    return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}

}   // namespace

void SetFolderChooser(std::function<QString(QWidget*, const QString&)> chooser)
{
    Chooser() = std::move(chooser);
}

std::optional<std::string> BrowseForFolder(QWidget* owner, const QString& title)
{
    QString native = AskFolder(owner, title);
    // An empty answer, from the dialog or from the replacement chooser, means cancel.
    if (native.isEmpty()) return std::nullopt;
    std::string system;
    // NativeToSystem fails for a folder on none of the drives; the user is told why, and nothing
    // comes back.
    if (!Platform::NativeToSystem(StdStr(native), system)) {
        ShowMessageDialog(
            owner, mtError, 0, QString(), QString(),
            QStr(Format("The folder \"%s\" lies on none of the drives Lintwell works on.", StdStr(native))));
        return std::nullopt;
    }
    return system;
}
