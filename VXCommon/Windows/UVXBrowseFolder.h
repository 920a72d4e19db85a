// The folder chooser: Qt's folder dialog limited to the drives of the drive
// table. The program works with system paths ("D:\Photos"), so a folder that
// lies on no drive cannot be used and is refused with a message.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;

// Asks for a folder with title as the instruction. The chosen folder as a
// system path, or nothing when the user cancels or the folder is refused.
std::optional<std::string> BrowseForFolder(QWidget* owner, const QString& title);

// Replaces the dialog (window tests): the chooser gets the owner and the
// title and returns a native folder, or an empty text for cancel. An empty
// function brings the dialog back.
void SetFolderChooser(std::function<QString(QWidget*, const QString&)> chooser);
