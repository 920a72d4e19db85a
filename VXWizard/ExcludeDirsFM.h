// The dialog of the directories left out of scanning: a list with a check
// box per directory (ticked: the exclusion is active), exchanged with the
// settings as the excluded-directories text.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TfmExcludeDirs;
}

class TfmExcludeDirs : public QDialog {
    Q_OBJECT
public:
    explicit TfmExcludeDirs(QWidget* parent = nullptr);
    ~TfmExcludeDirs() override;

    // Fills the list from an excluded-directories text; a text that cannot
    // be read is written to the error log and the list keeps what was read.
    void SetText(const std::string& text);
    // Four upper-case hex digits of the count, a flag per row ("T" ticked),
    // the comma text of the rows.
    std::string Text() const;

private:
    void AddDir(const std::string& path, bool ticked);
    void AddClicked();
    void ChangeClicked();
    void DeleteClicked();
    void AddDefaultsClicked();

    std::unique_ptr<Ui::TfmExcludeDirs> ui;
};
