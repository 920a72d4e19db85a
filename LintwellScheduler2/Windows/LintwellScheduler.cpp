// LintwellScheduler: the scheduler with its tray icon, message window and
// notification pop-up. One runs per user; a second start wakes the first
// and ends. Ends through "Exit" of its menu, or on SIGTERM, SIGINT or SIGHUP
// (the session ends, a service manager stops it): then without asking, but
// as cleanly, its mutex released and its message endpoint removed.
#include "Common/LiteTools.h"
#include "Common/Platform/Process.h"
#include "LintwellScheduler2/Windows/ULTWSchedulerMainFM.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "Common/VXLogs.h"
#include "VXCommon/Windows/VXMessage.h"

#include <QApplication>

#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    Platform::KeepStandardStreamsOpen();
    // The termination signals are caught and passed to a thread of their
    // own (not blocked: what the program starts, a browser for the help
    // say, must get them as usual).
    Platform::CatchTerminationSignals();
    // A closed output does not end the program.
    Platform::IgnoreBrokenPipes();
    TVXApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("LintwellScheduler"));
    // No display name: the desktop would append it to every window title
    // ("Lintwell V. 1.0 — Lintwell"); each window names the program itself.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        RunStartupSelfTests();
        TfmLTWSchedulerMain form(QApplication::arguments().mid(1));
        if (!form.Start()) return 0;
        QObject::connect(&form, &TfmLTWSchedulerMain::Ended, &app, &QApplication::quit, Qt::QueuedConnection);
        struct TSignalWaiter {
            std::thread Thread;
            ~TSignalWaiter()
            {
                Platform::EndTerminationWait();
                if (Thread.joinable()) Thread.join();
            }
        } signalWaiter;
        signalWaiter.Thread = std::thread([&app] {
            if (Platform::WaitForTerminationSignal() != 0)
                QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
        });
        int code = app.exec();
        ResetProgramHelp();
        return code;
    } catch (...) {
        std::fprintf(stderr, "LintwellScheduler: %s\n", StdStr(DescribeCurrentException()).c_str());
        return 1;
    }
}
