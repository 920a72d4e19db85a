// How the links editor answers on a large plan: a generated tree of
// LINTWELL_BENCH_FILES files (default 200,000; 1,000,000 gives the
// million-file plan) in folders of 1,000, in groups of
// LINTWELL_BENCH_GROUP_SIZE files with one content each (default 10, so
// 20,000 or 100,000 groups), searched and linked as the wizard does, then
// the real editor window (offscreen): opening it and its first paint,
// opening a folder, scrolling, selecting rows and marking files, the groups
// tab, a keep helper on every group and what Apply does before its work
// starts. Each step is timed on its own, including the repaint of the
// window, by the wall clock and by the processor time of the process (which
// a busy machine does not inflate); each step is one turn of the event loop
// in the real window.
// The tree lives in a temporary folder (TMPDIR) that is removed afterwards,
// or in LINTWELL_BENCH_TREE, kept there for the next run (a million files
// take minutes to write).
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "VXCommon/SettingsU.h"
#include "VXWizard/ULTWAddRemoveLinksFrame.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
#include "VXCommon/Model/ULTWSystemAdapterJobs.h"
#include "VXCommon/VXHardLinksKernel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <ctime>
#include <string>
#include <functional>
#include <vector>

namespace {

double Ms(QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double CpuMs()
{
    return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

// Wall-clock and processor milliseconds of one step, and the longest the
// window's thread went without taking an event during it (a step that hands
// its work to a thread with a progress dialog keeps that short).
struct TStep {
    double Wall = 0;
    double Cpu = 0;
    double Turn = 0;
    double TurnCpu = 0;
};

// The processor time of the calling thread, in nanoseconds.
qint64 ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Notes the gaps between the turns of the event loop, by the wall clock
// and by the processor time of the window's thread (which a busy machine
// does not inflate).
class THeartbeat {
public:
    THeartbeat()
    {
        FClock.start();
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Beat(); });
        FTimer.start();
    }
    void Restart()
    {
        FLast = FClock.nsecsElapsed();
        FLastCpu = ThreadCpuNs();
        FLongest = FLongestCpu = 0;
    }
    double LongestMs()
    {
        Beat();
        return static_cast<double>(FLongest) / 1e6;
    }
    double LongestCpuMs() const { return static_cast<double>(FLongestCpu) / 1e6; }

private:
    void Beat()
    {
        qint64 now = FClock.nsecsElapsed(), cpu = ThreadCpuNs();
        FLongest = std::max(FLongest, now - FLast);
        FLongestCpu = std::max(FLongestCpu, cpu - FLastCpu);
        FLast = now;
        FLastCpu = cpu;
    }
    QElapsedTimer FClock;
    QTimer FTimer;
    qint64 FLast = 0, FLongest = 0, FLastCpu = 0, FLongestCpu = 0;
};
THeartbeat* Heartbeat = nullptr;

// Runs the step and the repaint it causes.
TStep Timed(QWidget* window, const std::function<void()>& step)
{
    QElapsedTimer timer;
    double cpu = CpuMs();
    timer.start();
    Heartbeat->Restart();
    step();
    QCoreApplication::processEvents();
    window->repaint();
    double turn = Heartbeat->LongestMs();
    return {Ms(timer), CpuMs() - cpu, turn, Heartbeat->LongestCpuMs()};
}

struct TFigures {
    std::vector<double> Wall, Cpu, Turn, TurnCpu;
    void Add(const TStep& step)
    {
        Wall.push_back(step.Wall);
        Cpu.push_back(step.Cpu);
        Turn.push_back(step.Turn);
        TurnCpu.push_back(step.TurnCpu);
    }
    static double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
    static double Median(std::vector<double> v)
    {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    // name_median_ms, name_max_ms and the same of the processor time.
    void Report(benchmark::State& state, const std::string& name) const
    {
        state.counters[name + "_median_ms"] = Median(Wall);
        state.counters[name + "_max_ms"] = Max(Wall);
        state.counters[name + "_median_cpu_ms"] = Median(Cpu);
        state.counters[name + "_max_cpu_ms"] = Max(Cpu);
        state.counters[name + "_max_turn_ms"] = Max(Turn);
        state.counters[name + "_max_turn_cpu_ms"] = Max(TurnCpu);
    }
};

void Report(benchmark::State& state, const std::string& name, const TStep& step)
{
    state.counters[name + "_ms"] = step.Wall;
    state.counters[name + "_cpu_ms"] = step.Cpu;
    if (step.Turn > 0) state.counters[name + "_turn_ms"] = step.Turn;
    if (step.Turn > 0) state.counters[name + "_turn_cpu_ms"] = step.TurnCpu;
}

}   // namespace

static void BM_EditorOnLargePlan(benchmark::State& state)
{
    int files = static_cast<int>(StrToIntDef(Platform::GetEnv("LINTWELL_BENCH_FILES"), 200000));
    constexpr int PerFolder = 1000;
    // LINTWELL_BENCH_GROUP_SIZE=2 with the default files gives 100,000 groups.
    int GroupSize = std::max(2, static_cast<int>(StrToIntDef(Platform::GetEnv("LINTWELL_BENCH_GROUP_SIZE"), 10)));
    int groups = std::max(1, files / GroupSize);
    QTemporaryDir temporary;
    QString rootPath = QString::fromLocal8Bit(qgetenv("LINTWELL_BENCH_TREE"));
    if (rootPath.isEmpty()) {
        if (!temporary.isValid()) {
            state.SkipWithError("cannot make a temporary folder");
            return;
        }
        rootPath = temporary.path();
    }
    // A kept tree is written once for each size and group size.
    QString written = QStringLiteral("%1/tree-%2-%3").arg(rootPath).arg(files).arg(GroupSize);
    qputenv("LINTWELL_DRIVES", (QStringLiteral("C=") + rootPath + QStringLiteral("/C")).toLocal8Bit());
    qputenv("LINTWELL_COMMON_APPDATA", (rootPath + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (rootPath + QStringLiteral("/config")).toLocal8Bit());
    qputenv("LINTWELL_SYSLOG", "0");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QDir().mkpath(rootPath + QStringLiteral("/config"));
    // Members of one group sit in different folders (file i is in group i mod groups).
    for (int i = 0; i < files && !QFile::exists(written); ++i) {
        QString folder = QStringLiteral("%1/C/data/d%2").arg(rootPath).arg(i / PerFolder, 4, 10, QLatin1Char('0'));
        if (i % PerFolder == 0) QDir().mkpath(folder);
        QFile file(QStringLiteral("%1/f%2.dat").arg(folder).arg(i, 7, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the tree");
            return;
        }
        file.write(QStringLiteral("content of group %1\n").arg(i % groups).toUtf8());
        if (i == files - 1) QFile(written).open(QIODevice::WriteOnly);
    }
    Platform::ReloadDriveTable();
    {
        TVXSettings settings;
        settings.SetDir(true, "C:\\Links\\");
        settings.Save();
    }

    int argc = 1;
    char name[] = "bench_editor";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    THeartbeat heartbeat;
    Heartbeat = &heartbeat;

    for (auto _ : state) {
        THardLinkManager manager;
        TLTWFileSystem model;
        model.SetHardLinkManager(&manager);
        QElapsedTimer timer;
        double cpu = CpuMs();
        timer.start();
        manager.OpenDrive("C:", false);
        TStringList results;
        int64_t total = 0;
        int replaceable = 0, linked = 0, scanned = 0;
        manager.FindSameFiles("C:\\data", results, total, replaceable, linked, scanned);
        TStep search{Ms(timer), CpuMs() - cpu};
        cpu = CpuMs();
        timer.restart();
        model.Build({manager.GetContainer("C:", false)->ScanEngine().Root()});
        model.LinkAll();
        TStep build{Ms(timer), CpuMs() - cpu};

        QWidget owner;
        owner.resize(1000, 700);
        TFrAddRemoveLinks* editor = nullptr;
        cpu = CpuMs();
        timer.restart();
        editor = new TFrAddRemoveLinks(&owner);
        editor->setGeometry(0, 0, 1000, 700);
        editor->SetFileSystem(&model);
        TStep open{Ms(timer), CpuMs() - cpu};
        TStep paint = Timed(&owner, [&] { owner.show(); });
        auto* tree = editor->findChild<QTreeView*>("TreeViewDiskStructure");
        auto* list = editor->findChild<QTableView*>("ListViewFilesInDirectory");
        auto* same = editor->findChild<QTableView*>("ListViewSameFiles");
        QAbstractItemModel* treeModel = tree->model();

        // Open C: and data (200 folders), then one folder of 1,000 files.
        QModelIndex drive = treeModel->index(0, 0, treeModel->index(0, 0));
        TStep expandDrive = Timed(&owner, [&] { tree->expand(drive); });
        QModelIndex data = treeModel->index(0, 0, drive);
        TStep expandData = Timed(&owner, [&] { tree->expand(data); });
        TFigures folder;
        for (int k = 0; k < 10 && k < treeModel->rowCount(data); ++k) {
            QModelIndex node = treeModel->index(k * std::max(1, treeModel->rowCount(data) / 10), 0, data);
            folder.Add(Timed(&owner, [&] {
                tree->setCurrentIndex(node);
                editor->TreeViewDiskStructureClick();
            }));
        }
        TStep expandFolder = Timed(&owner, [&] { tree->expand(tree->currentIndex()); });

        TFigures scroll;
        QScrollBar* bar = list->verticalScrollBar();
        for (int k = 0; k < 30; ++k)
            scroll.Add(Timed(&owner, [&] { bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep())); }));

        TFigures select, mark, link;
        int rows = list->model()->rowCount();
        for (int k = 0; k < 20 && rows > 0; ++k) {
            QModelIndex row = list->model()->index((k * 47) % rows, 0);
            select.Add(Timed(&owner, [&] {
                list->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
                list->scrollTo(row);
            }));
            if (same->model()->rowCount() == 0) continue;
            same->selectionModel()->select(same->model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            mark.Add(Timed(&owner, [&] { editor->findChild<QPushButton*>("bbDeleteFile")->click(); }));
            link.Add(Timed(&owner, [&] { editor->findChild<QPushButton*>("bbLinkSelected")->click(); }));
        }
        TStep sort = Timed(&owner, [&] { list->horizontalHeader()->sectionClicked(3); });

        // The groups by space to gain: made when the tab first shows, then
        // scrolled, then the newest file kept in a thousand selected groups.
        auto* tabs = editor->findChild<QTabWidget*>("TabsNavigate");
        auto* groupsList = editor->findChild<QTableView*>("ListViewGroups");
        TStep groupsTab = Timed(&owner, [&] { tabs->setCurrentWidget(editor->findChild<QWidget*>("TabGroups")); });
        TFigures groupsScroll;
        QScrollBar* groupsBar = groupsList->verticalScrollBar();
        for (int k = 0; k < 30; ++k)
            groupsScroll.Add(Timed(&owner, [&] {
                groupsBar->setValue(std::min(groupsBar->maximum(), groupsBar->value() + groupsBar->pageStep()));
            }));
        int groupRows = groupsList->model()->rowCount();
        groupsList->selectionModel()->select(
            QItemSelection(groupsList->model()->index(0, 0),
                           groupsList->model()->index(std::min(groupRows, 1000) - 1, 3)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        TStep keepNewest = Timed(&owner, [&] { editor->findChild<QPushButton*>("bbKeepNewest")->click(); });
        TStep selectAll = Timed(&owner, [&] { groupsList->selectAll(); });
        TStep keepAll = Timed(&owner, [&] { editor->findChild<QPushButton*>("bbKeepOldest")->click(); });
        // What Apply does on the window's thread before its work starts:
        // counting the planned deletions, then quieting the editor.
        int deletions = 0;
        TStep applyPrepare = Timed(&owner, [&] {
            deletions = LTWPlannedDeletions(model);
            editor->SetModelBusy(true);
        });
        editor->SetModelBusy(false);
        state.counters["groups"] = groupRows;
        state.counters["deletions"] = deletions;

        state.counters["files"] = model.GetRoot()->GetTotalFileCount();
        Report(state, "search", search);
        Report(state, "build", build);
        Report(state, "open", open);
        Report(state, "first_paint", paint);
        Report(state, "expand_drive", expandDrive);
        Report(state, "expand_data", expandData);
        Report(state, "expand_folder", expandFolder);
        Report(state, "sort_size", sort);
        folder.Report(state, "folder");
        scroll.Report(state, "scroll");
        select.Report(state, "select");
        mark.Report(state, "mark");
        link.Report(state, "link");
        Report(state, "groups_tab", groupsTab);
        groupsScroll.Report(state, "groups_scroll");
        Report(state, "keep_newest_1000", keepNewest);
        Report(state, "select_all_groups", selectAll);
        Report(state, "keep_oldest_all", keepAll);
        Report(state, "apply_prepare", applyPrepare);
        delete editor;
    }
}
BENCHMARK(BM_EditorOnLargePlan)->Iterations(1)->Unit(benchmark::kMillisecond);
