// How the links editor answers on a large plan: a generated tree of
// LINTWELL_BENCH_FILES files (default 200,000) in folders of 1,000, in
// groups of 10 files with one content each (20,000 groups), searched and
// linked as the wizard does, then the real editor window (offscreen):
// opening it, opening a folder, scrolling, selecting rows and marking files.
// Each step is timed on its own, including the repaint of the window.
// The tree lives in a temporary folder (TMPDIR) that is removed afterwards.
#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "VXCommon/SettingsU.h"
#include "VXCommon/ULTWAddRemoveLinksFrame.h"
#include "VXCommon/ULTWSystemAdapter.h"
#include "VXCommon/VXHardLinksKernel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

double Ms(QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Runs the step and the repaint it causes; milliseconds.
double Timed(QWidget* window, const std::function<void()>& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    QCoreApplication::processEvents();
    window->repaint();
    return Ms(timer);
}

struct TFigures {
    std::vector<double> Steps;
    void Add(double ms) { Steps.push_back(ms); }
    double Max() const { return Steps.empty() ? 0 : *std::max_element(Steps.begin(), Steps.end()); }
    double Median() const
    {
        if (Steps.empty()) return 0;
        std::vector<double> s = Steps;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

} // namespace

static void BM_EditorOnLargePlan(benchmark::State& state)
{
    int files = static_cast<int>(StrToIntDef(Platform::GetEnv("LINTWELL_BENCH_FILES"), 200000));
    constexpr int PerFolder = 1000;
    constexpr int GroupSize = 10;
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
        timer.start();
        manager.OpenDrive("C:", false);
        TStringList results;
        int64_t total = 0;
        int replaceable = 0, linked = 0, scanned = 0;
        manager.FindSameFiles("C:\\data", results, total, replaceable, linked, scanned);
        double searchMs = Ms(timer);
        timer.restart();
        model.Build({manager.GetContainer("C:", false)->ScanEngine().Root()});
        model.LinkAll();
        double buildMs = Ms(timer);

        QWidget owner;
        owner.resize(1000, 700);
        TFrAddRemoveLinks* editor = nullptr;
        double openMs = Timed(&owner, [&] {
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
        double expandDriveMs = Timed(&owner, [&] { tree->expand(drive); });
        QModelIndex data = treeModel->index(0, 0, drive);
        double expandDataMs = Timed(&owner, [&] { tree->expand(data); });
        TFigures folder;
        for (int k = 0; k < 10 && k < treeModel->rowCount(data); ++k) {
            QModelIndex node = treeModel->index(k * std::max(1, treeModel->rowCount(data) / 10), 0, data);
            folder.Add(Timed(&owner, [&] {
                tree->setCurrentIndex(node);
                editor->TreeViewDiskStructureClick();
            }));
        }
        double expandFolderMs = Timed(&owner, [&] { tree->expand(tree->currentIndex()); });

        TFigures scroll;
        QScrollBar* bar = list->verticalScrollBar();
        for (int k = 0; k < 30; ++k)
            scroll.Add(Timed(&owner, [&] { bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep())); }));

        TFigures select, mark, link;
        int rows = list->model()->rowCount();
        for (int k = 0; k < 20 && rows > 0; ++k) {
            QModelIndex row = list->model()->index((k * 47) % rows, 0);
            select.Add(Timed(&owner, [&] {
                list->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                list->scrollTo(row);
            }));
            if (same->model()->rowCount() == 0) continue;
            same->selectionModel()->select(same->model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            mark.Add(Timed(&owner, [&] { editor->findChild<QPushButton*>("bbDeleteFile")->click(); }));
            link.Add(Timed(&owner, [&] { editor->findChild<QPushButton*>("bbLinkSelected")->click(); }));
        }
        double sortMs = Timed(&owner, [&] { list->horizontalHeader()->sectionClicked(3); });

        state.counters["files"] = model.GetRoot()->GetTotalFileCount();
        state.counters["search_ms"] = searchMs;
        state.counters["build_ms"] = buildMs;
        state.counters["open_ms"] = openMs;
        state.counters["expand_drive_ms"] = expandDriveMs;
        state.counters["expand_data_ms"] = expandDataMs;
        state.counters["folder_max_ms"] = folder.Max();
        state.counters["expand_folder_ms"] = expandFolderMs;
        state.counters["scroll_median_ms"] = scroll.Median();
        state.counters["scroll_max_ms"] = scroll.Max();
        state.counters["select_median_ms"] = select.Median();
        state.counters["select_max_ms"] = select.Max();
        state.counters["mark_median_ms"] = mark.Median();
        state.counters["mark_max_ms"] = mark.Max();
        state.counters["link_max_ms"] = link.Max();
        state.counters["sort_size_ms"] = sortMs;
        delete editor;
    }
}
BENCHMARK(BM_EditorOnLargePlan)->Iterations(1)->Unit(benchmark::kMillisecond);
