// The masks dialog.
#include "VXWizard/SetFilesMasksFM.h"

#include "ui_SetFilesMasksFM.h"

#include "Common/Classes.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXCommon/Windows/VXMessage.h"

namespace {

// Replaces the drop-down list with the items of the comma text, in the text's order, so the oldest
// entry sits at index 0.
void SetHistory(QComboBox* box, const std::string& commaText)
{
    box->clear();
    for (const std::string& item : ParseCommaText(commaText)) box->addItem(QStr(item));
}

std::string History(QComboBox* box)
{
    // Trimming from the front can change the box's edit text, so the typed text is kept here and
    // put back after the oldest items are dropped.
    QString text = box->currentText();
    while (box->count() > TfmSetFilesMasks::HistorySize) box->removeItem(0);
    box->setEditText(text);
    std::vector<std::string> items;
    items.reserve(box->count());
    for (int i = 0; i < box->count(); ++i) items.push_back(StdStr(box->itemText(i)));
    return CommaTextOf(items);
}

void SetCurrent(QComboBox* box, const std::string& masks)
{
    QString text = QStr(masks);
    // A text already in the list is moved to the end, so it becomes the newest and current entry;
    // e.g. history "a,b,c" with masks "a" gives "b,c,a".
    int at = box->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (at >= 0) box->removeItem(at);
    box->addItem(text);
    box->setCurrentIndex(box->count() - 1);
}

void Remember(QComboBox* box)
{
    QString text = box->currentText();
    // Only an exact, case-sensitive match counts as known, so "*.TXT" is added beside "*.txt".
    if (box->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) box->addItem(text);
    box->setEditText(text);
}

}   // namespace

TfmSetFilesMasks::TfmSetFilesMasks(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfmSetFilesMasks>())
{
    ui->setupUi(this);
    connect(ui->bbHelp, &QPushButton::clicked, this,
            [this] { ProgramHelp().ShowTopic(this, QStringLiteral("TfmSetFilesMasks.htm")); });
}

TfmSetFilesMasks::~TfmSetFilesMasks() = default;

void TfmSetFilesMasks::SetIncludeHistory(const std::string& commaText)
{
    SetHistory(ui->cbIncludeMasks, commaText);
}
void TfmSetFilesMasks::SetExcludeHistory(const std::string& commaText)
{
    SetHistory(ui->cbExcludeMasks, commaText);
}
std::string TfmSetFilesMasks::IncludeHistory()
{
    return History(ui->cbIncludeMasks);
}
std::string TfmSetFilesMasks::ExcludeHistory()
{
    return History(ui->cbExcludeMasks);
}
void TfmSetFilesMasks::SetIncludeMasks(const std::string& masks)
{
    SetCurrent(ui->cbIncludeMasks, masks);
}
void TfmSetFilesMasks::SetExcludeMasks(const std::string& masks)
{
    SetCurrent(ui->cbExcludeMasks, masks);
}

std::string TfmSetFilesMasks::IncludeMasks() const
{
    std::string text = StdStr(ui->cbIncludeMasks->currentText());
    return text.empty() ? "*.*" : text;
}

std::string TfmSetFilesMasks::ExcludeMasks() const
{
    return StdStr(ui->cbExcludeMasks->currentText());
}

// Runs before the dialog closes, so histories read after exec() already hold the accepted texts.
void TfmSetFilesMasks::accept()
{
    Remember(ui->cbIncludeMasks);
    Remember(ui->cbExcludeMasks);
    QDialog::accept();
}
