// How the links editor answers on a large plan: a generated tree of
// LINTWELL_BENCH_FILES files (default 200,000) in folders of 1,000, in
// groups of 10 files with one content each (20,000 groups), searched and
// linked as the wizard does, then the real editor window (offscreen):
// opening it, opening a folder, scrolling, selecting rows and marking files.
// Each step is timed on its own, including the repaint of the window, by
// the wall clock and by the processor time of the process (which a busy
// machine does not inflate).
// The tree lives in a temporary folder (TMPDIR) that is removed afterwards.
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "VXCommon/SettingsU.h"
#include "VXWizard/ULTWAddRemoveLinksFrame.h"
#include "VXCommon/Model/ULTWSystemAdapter.h"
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

// Wall-clock and processor milliseconds of one step.
struct TStep {
    double Wall = 0;
    double Cpu = 0;
};

// Runs the step and the repaint it causes.
TStep Timed(QWidget* window, const std::function<void()>& step)
{
    QElapsedTimer timer;
    double cpu = CpuMs();
    timer.start();
    step();
    QCoreApplication::processEvents();
    window->repaint();
    return {Ms(timer), CpuMs() - cpu};
}

struct TFigures {
    std::vector<double> Wall, Cpu;
    void Add(const TStep& step)
    {
        Wall.push_back(step.Wall);
        Cpu.push_back(step.Cpu);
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
    }
};

void Report(benchmark::State& state, const std::string& name, const TStep& step)
{
    state.counters[name + "_ms"] = step.Wall;
    state.counters[name + "_cpu_ms"] = step.Cpu;
}

}   // namespace

static void BM_EditorOnLargePlan(benchmark::State& state)
{
    int files = static_cast<int>(StrToIntDef(Platform::GetEnv("LINTWELL_BENCH_FILES"), 200000));
    constexpr int PerFolder = 1000;
    // LINTWELL_BENCH_GROUP_SIZE=2 with the default files gives 100,000 groups.
    int GroupSize = std::max(2, static_cast<int>(StrToIntDef(Platform::GetEnv("LINTWELL_BENCH_GROUP_SIZE"), 10)));
    int groups = std::max(1, files / GroupSize);
    QTemporaryDir root;
    if (!root.isValid()) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    QString rootPath = root.path();
    qputenv("LINTWELL_DRIVES", (QStringLiteral("C=") + rootPath + QStringLiteral("/C")).toLocal8Bit());
    qputenv("LINTWELL_COMMON_APPDATA", (rootPath + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (rootPath + QStringLiteral("/config")).toLocal8Bit());
    qputenv("LINTWELL_SYSLOG", "0");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QDir().mkpath(rootPath + QStringLiteral("/config"));
    // Members of one group sit in different folders (file i is in group i mod groups).
    for (int i = 0; i < files; ++i) {
        QString folder = QStringLiteral("%1/C/data/d%2").arg(rootPath).arg(i / PerFolder, 4, 10, QLatin1Char('0'));
        if (i % PerFolder == 0) QDir().mkpath(folder);
        QFile file(QStringLiteral("%1/f%2.dat").arg(folder).arg(i, 7, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the tree");
            return;
        }
        file.write(QStringLiteral("content of group %1\n").arg(i % groups).toUtf8());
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
        TStep open = Timed(&owner, [&] {
            editor = new TFrAddRemoveLinks(&owner);
            editor->setGeometry(0, 0, 1000, 700);
            editor->SetFileSystem(&model);
            owner.show();
        });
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
        state.counters["groups"] = groupRows;

        state.counters["files"] = model.GetRoot()->GetTotalFileCount();
        Report(state, "search", search);
        Report(state, "build", build);
        Report(state, "open", open);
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
        delete editor;
    }
}
BENCHMARK(BM_EditorOnLargePlan)->Iterations(1)->Unit(benchmark::kMillisecond);
