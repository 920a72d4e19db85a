// The masks dialog of the settings page: the include and exclude file masks
// of one settings directory, each in an editable box whose drop-down list
// keeps the recent texts.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TfmSetFilesMasks;
}
class QComboBox;

class TfmSetFilesMasks : public QDialog {
    Q_OBJECT
public:
    // The number of recent texts a history keeps.
    static constexpr int HistorySize = 10;

    explicit TfmSetFilesMasks(QWidget* parent = nullptr);
    ~TfmSetFilesMasks() override;

    // Histories are comma texts, oldest first.
    void SetIncludeHistory(const std::string& commaText);
    void SetExcludeHistory(const std::string& commaText);
    std::string IncludeHistory();
    std::string ExcludeHistory();
    void SetIncludeMasks(const std::string& masks);
    void SetExcludeMasks(const std::string& masks);
    // The include box's text, "*.*" when it is empty.
    std::string IncludeMasks() const;
    // The exclude box's text as it is (empty: no exclusions).
    std::string ExcludeMasks() const;

    void accept() override;

private:
    std::unique_ptr<Ui::TfmSetFilesMasks> ui;
};
