// Lintwell: the wizard program. Starts the main window with the command
// line's Name=Value keys and runs until the window closes.
#include "Common/LiteTools.h"
#include "VXCommon/UVXGuiErrorLog.h"
#include "VXCommon/UVXHelp.h"
#include "VXCommon/VXMessage.h"
#include "VXWizard/LintwellMainFM.h"

#include <QApplication>

#include <cstdio>

namespace {

// The last stop for an error that escapes an event handler: shown like any
// other error that reaches the event loop, and the program goes on.
class TLintwellApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            ApplicationShowException(activeWindow(), std::current_exception());
            return false;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    TLintwellApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lintwell"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lintwell"));
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        RunStartupSelfTests();
        TfmMain mainForm(QApplication::arguments().mid(1));
        if (mainForm.Ending()) return 0;
        GUIErrorLog();
        // The program ends with its main window, whatever other windows
        // (help, error log) are still open.
        QObject::connect(&mainForm, &TfmMain::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
        mainForm.Start();
        int code = app.exec();
        ResetGUIErrorLog();
        ResetProgramHelp();
        return code;
    } catch (...) {
        std::fprintf(stderr, "Lintwell: %s\n", StdStr(DescribeCurrentException()).c_str());
        return 1;
    }
}
