// The disk result panel.
#include "VXWizard/VXDiskResultFrame.h"

#include "ui_VXDiskResultFrame.h"

#include "Common/WinTools.h"
#include "VXCommon/Windows/VXMessage.h"

#include <cmath>

int DiskResultPercentage(int64_t a, int64_t b)
{
    if (b == 0) return 100;
    // Worked example: a = 1 and b = 3 give 33.33, so 33; a = 1 and b = 8 give 12.5, which rounds
    // to 12 under the default rounding mode. When a exceeds b the result passes 100.
    return static_cast<int>(std::nearbyint(static_cast<double>(a) / static_cast<double>(b) * 100.0));
}

TFrDiskResult::TFrDiskResult(QWidget* parent) : QFrame(parent), ui(std::make_unique<Ui::TFrDiskResult>())
{
    ui->setupUi(this);
    ui->LabelSkipped->hide();
}

TFrDiskResult::~TFrDiskResult() = default;

void TFrDiskResult::SetResults(const std::string& drive, int64_t totalSize, int64_t replaceable, int64_t alreadyLinked,
                               int64_t scanned)
{
    // The title's own text serves as the format, and the drive is put into it.
    ui->PanelTop->setText(QStr(Format(StdStr(ui->PanelTop->text()).c_str(), drive)));
    FDrive = drive;
    FTotalSize = totalSize;
    FReplaceable = replaceable;
    FAlreadyLinked = alreadyLinked;
    FScanned = scanned;
    Draw();
}

void TFrDiskResult::SetSkipped(int count, const QString& reasons)
{
    ui->LabelSkipped->setVisible(count > 0);
    if (count > 0)
        ui->LabelSkipped->setText(
            tr("Skipped: %1 (%2; each is named in the error log window)").arg(count).arg(reasons));
}

void TFrDiskResult::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // Before SetResults there is no drive, so a resize draws nothing. Each later resize rereads
    // the volume length and redraws the gauges.
    if (!FDrive.empty()) Draw();
}

void TFrDiskResult::Draw()
{
    // A volume whose length cannot be read shows a full gauge.
    int64_t length = GetDiskLength(FDrive, false);
    // The first gauge is the total size as a share of the volume length: a total of 30 on a length
    // of 120 shows 25. A negative length is clamped to 0, which gives 100.
    ui->GaugeTotalFiles->setValue(DiskResultPercentage(FTotalSize, std::max<int64_t>(length, 0)));
    // Each label is filled from the text it shows, so only the first
    // drawing replaces its placeholder.
    auto fill = [](QLabel* label, int64_t value) {
        if (label->text().contains(QStringLiteral("%d")))
            label->setText(QStr(Format(StdStr(label->text()).c_str(), value)));
    };
    fill(ui->LabelTotalFiles, FScanned);
    // The linked and replaceable gauges are shares of the files scanned, not of the volume. With
    // nothing scanned, both gauges show 100.
    ui->GaugeAlreadyLinked->setValue(DiskResultPercentage(FAlreadyLinked, FScanned));
    fill(ui->LabelAlreadyLinked, FAlreadyLinked);
    ui->GaugeReadyToAdd->setValue(DiskResultPercentage(FReplaceable, FScanned));
    fill(ui->LabelReadyToAdd, FReplaceable);
}
