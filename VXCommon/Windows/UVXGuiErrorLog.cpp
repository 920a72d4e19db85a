// The file-processing error log window.
#include "VXCommon/Windows/UVXGuiErrorLog.h"

#include "ui_UVXGuiErrorLog.h"

#include "Common/Platform/Platform.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXCommon/Windows/UVXHelp.h"

#include <QApplication>

#include <QFileDialog>

namespace {

// One window for the whole program, held in a function-local static: GUIErrorLog creates it on
// first call, and ResetGUIErrorLog destroys it, so the next call makes a fresh, empty one.
std::unique_ptr<TGUIErrorLog>& ErrorLogWindow()
{
    static std::unique_ptr<TGUIErrorLog> window;
    return window;
}

}   // namespace

TGUIErrorLog::TGUIErrorLog(QWidget* parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::TGUIErrorLog>()), FSaveDialog(new QFileDialog(this))
{
    ui->setupUi(this);
    // Beyond this count the oldest line goes.
    ui->MemoLog->setMaximumBlockCount(MaxLines);
    // The save dialog is a child of this window, made once and reused, so Qt deletes it together
    // with the window.
    FSaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    FSaveDialog->setWindowTitle(tr("Please, enter file name to save text log to"));
    FSaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    FSaveDialog->setFileMode(QFileDialog::AnyFile);
    FSaveDialog->setDefaultSuffix(QStringLiteral("log"));
    FSaveDialog->setNameFilters({tr("Log files (*.log *.txt)"), tr("All files (*)")});
    // The program's own dialog: the same on every desktop, and one that
    // asks before overwriting and refuses a folder that does not exist.
    FSaveDialog->setOption(QFileDialog::DontUseNativeDialog);
    FSaveDialog->setModal(true);
    connect(ui->bbSaveLogToFile, &QPushButton::clicked, this, &TGUIErrorLog::SaveClicked);
    // Close only hides the window; its lines stay and show again with the next AddLine.
    connect(ui->bbClose, &QPushButton::clicked, this, &QWidget::hide);
}

TGUIErrorLog::~TGUIErrorLog() = default;

void TGUIErrorLog::AddLine(const QString& text)
{
    // Only a hidden window is shown and brought forward; lines added to a visible window leave its
    // place alone.
    if (isHidden()) {
        // In front of the window the user works in, not behind it.
        KeepInFrontOf(this, QApplication::activeWindow());
        show();
        raise();
    }
    ui->MemoLog->appendPlainText(text);
}

void TGUIErrorLog::AddException(const std::exception& error)
{
    AddLine(QString::fromUtf8(error.what()));
}

QStringList TGUIErrorLog::Lines() const
{
    QString text = ui->MemoLog->toPlainText();
    // An empty box gives no lines rather than one empty line, so saving it writes an empty file.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

bool TGUIErrorLog::SaveToFile(const QString& nativePath, QString& errorText) const
{
    QStringList lines = Lines();
    std::string content;
    // Every line, the last one too, ends with "\n", and each is converted with toStdString, which
    // gives UTF-8.
    for (const QString& line : lines) content += line.toStdString() + "\n";
    // The error text is read right after the failed write, before any other call can change the
    // last error.
    if (Platform::WriteFileDurableNative(nativePath.toStdString(), content.data(), content.size())) return true;
    errorText =
        tr("Cannot create file \"%1\". %2").arg(nativePath, QStr(Platform::SystemErrorText(Platform::GetLastError())));
    return false;
}

void TGUIErrorLog::SaveClicked()
{
    // Cancel, or an accepted dialog with no file, saves nothing and shows no message.
    if (FSaveDialog->exec() != QDialog::Accepted || FSaveDialog->selectedFiles().isEmpty()) return;
    QString errorText;
    if (!SaveToFile(FSaveDialog->selectedFiles().first(), errorText))
        ShowMessageDialog(this, mtError, 0, QString(), QString(), errorText);
}

TGUIErrorLog& GUIErrorLog()
{
    auto& window = ErrorLogWindow();
    // Made without a parent, so it is a top-level window that only the static's owner deletes.
    if (!window) window = std::make_unique<TGUIErrorLog>();
    return *window;
}

void ResetGUIErrorLog()
{
    ErrorLogWindow().reset();
}
