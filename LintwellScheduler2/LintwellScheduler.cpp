// LintwellScheduler: the scheduler with its tray icon, message window and
// notification pop-up. One runs per user; a second start wakes the first
// and ends. Ends through "Exit" of its menu (or when the session ends).
#include "Common/LiteTools.h"
#include "LintwellScheduler2/ULTWSchedulerMainFM.h"
#include "VXCommon/UVXHelp.h"
#include "VXCommon/VXLogs.h"
#include "VXCommon/VXMessage.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    TVXApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LintwellScheduler"));
    QApplication::setApplicationDisplayName(QStringLiteral("Lintwell Scheduler"));
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        RunStartupSelfTests();
        TfmLTWSchedulerMain form(QApplication::arguments().mid(1));
        if (!form.Start()) return 0;
        QObject::connect(&form, &TfmLTWSchedulerMain::Ended, &app, &QApplication::quit, Qt::QueuedConnection);
        int code = app.exec();
        if (int waiting = form.Core().Pool()->QueueCount())
            ErrorLog().LogFormat("Scheduler ends with %d commands not processed", waiting);
        ResetProgramHelp();
        return code;
    } catch (...) {
        std::fprintf(stderr, "LintwellScheduler: %s\n", StdStr(DescribeCurrentException()).c_str());
        return 1;
    }
}
