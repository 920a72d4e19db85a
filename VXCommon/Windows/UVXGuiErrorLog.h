// The window that collects the failures of one long run over many files
// (a file that could not be linked or deleted), with save to a text file.
// It lives for the whole run of the program; Close only hides it.
#pragma once

#include <QWidget>

#include <exception>
#include <memory>

namespace Ui {
class TGUIErrorLog;
}
class QFileDialog;

class TGUIErrorLog : public QWidget {
    Q_OBJECT
public:
    // The box keeps the newest lines up to this count.
    static constexpr int MaxLines = 1000;

    explicit TGUIErrorLog(QWidget* parent = nullptr);
    ~TGUIErrorLog() override;

    // Shows the window when hidden and appends the line.
    void AddLine(const QString& text);
    void AddException(const std::exception& error);
    QStringList Lines() const;
    // Writes every line; false (with the system's error text) on failure.
    bool SaveToFile(const QString& nativePath, QString& errorText) const;

private:
    void SaveClicked();

    std::unique_ptr<Ui::TGUIErrorLog> ui;
    QFileDialog* FSaveDialog;
};

// The program's one error log window (created on first use).
TGUIErrorLog& GUIErrorLog();
void ResetGUIErrorLog();
