// The one message dialog both programs ask and tell the user through: a
// picture by kind, any subset of eleven buttons centred in a bar, and a Help
// button that opens a topic of the help folder. Also the sentence that
// describes a caught exception and the application's display of an error
// that reached the event loop.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QString>

#include <exception>
#include <memory>
#include <string>

namespace Ui {
class TfmMessageDlg;
}

// Dialog kinds.
enum TMsgDlgType : int { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// Button set, one bit per button.
enum TMsgDlgButton : int {
    mbYes = 0x001,
    mbNo = 0x002,
    mbOK = 0x004,
    mbCancel = 0x008,
    mbAbort = 0x010,
    mbRetry = 0x020,
    mbIgnore = 0x040,
    mbAll = 0x080,
    mbNoToAll = 0x100,
    mbYesToAll = 0x200,
    mbHelp = 0x400
};

// Modal results (the result of the button pressed).
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10
};

// Names of the two values the dialog keeps on its Help button for the click.
constexpr const char* AttrWinHandleName = "AttrWinHandle_3436D180_E49B_4A8D_9C51_BC8C4087BABE";
constexpr const char* AttrHelpLinkName = "AttrHelpLink_57A49B5E_BF59_4988_BF53_F9ACAC530C30";

class TfmMessageDlg : public QDialog {
    Q_OBJECT
public:
    explicit TfmMessageDlg(QWidget* parent = nullptr);
    ~TfmMessageDlg() override;

    // Shows the buttons of the set (OK alone when empty, Help when the
    // topic is not empty), the picture of the kind and the text, and sizes
    // the dialog to them.
    void Layout(int kind, int buttons, const QString& helpTopic, const QString& caption, const QString& text);

protected:
    void reject() override;

private:
    void ButtonClicked(int result);
    void HelpClicked();

    std::unique_ptr<Ui::TfmMessageDlg> ui;
};

// True while ShowMessageDialog runs (the progress dialog then stays behind).
bool MessageDialogOpen();

// Modal. owner: the window the dialog belongs to (may be null).
int ShowMessageDialog(QWidget* owner, int kind, int buttons, const QString& helpTopic, const QString& caption,
                      const QString& text);

// The exception being handled in one sentence.
QString DescribeCurrentException();
QString DescribeException(const std::exception_ptr& error);

// Inside a catch block: the described exception as an error with one Close
// button and the help topic.
int ShowErrorDialog(QWidget* owner, const QString& helpTopic);

// The display of an error that reached the event loop: its message in an
// error dialog titled with the application's title; the silent abort shows
// nothing.
void ApplicationShowException(QWidget* owner, const std::exception_ptr& error);

// The application object of both programs: the last stop for an error that
// escapes an event handler, shown like any other error that reaches the
// event loop, after which the program goes on.
class TVXApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Conversions between the core's UTF-8 texts and Qt's.
inline QString QStr(const std::string& s)
{
    return QString::fromStdString(s);
}
inline std::string StdStr(const QString& s)
{
    return s.toStdString();
}
