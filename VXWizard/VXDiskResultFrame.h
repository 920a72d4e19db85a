// The summary panel of one scanned drive: three vertical gauges with the
// share of the volume scanned, the files linked already and the files that
// could be replaced. Several stand side by side on the add-links page.
#pragma once

#include <QFrame>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class TFrDiskResult;
}

// 100 when b is 0, else a / b × 100 to the nearest integer (a half to the
// even neighbour).
int DiskResultPercentage(int64_t a, int64_t b);

class TFrDiskResult : public QFrame {
    Q_OBJECT
public:
    explicit TFrDiskResult(QWidget* parent = nullptr);
    ~TFrDiskResult() override;
    void SetResults(const std::string& drive, int64_t totalSize, int64_t replaceable, int64_t alreadyLinked,
                    int64_t scanned);
    // What the scan left out, in words (VXSkipReasons); nothing shows when
    // nothing was skipped.
    void SetSkipped(int count, const QString& reasons);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Draw();

    std::unique_ptr<Ui::TFrDiskResult> ui;
    std::string FDrive;
    int64_t FTotalSize = 0;
    int64_t FReplaceable = 0;
    int64_t FAlreadyLinked = 0;
    int64_t FScanned = 0;
};
