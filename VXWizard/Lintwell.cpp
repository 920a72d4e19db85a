// Lintwell: the wizard program. Starts the main window with the command
// line's Name=Value keys and runs until the window closes.
#include "Common/LiteTools.h"
#include "VXCommon/Windows/UVXGuiErrorLog.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/LintwellMainFM.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    TVXApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lintwell"));
    // No display name: the desktop would append it to every window title
    // ("Lintwell V. 1.0 — Lintwell"); each window names the program itself.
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
