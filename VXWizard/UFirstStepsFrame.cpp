// The first-steps tour pages.
#include "VXWizard/UFirstStepsFrame.h"

#include "ui_UFirstStepsFrame.h"

#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/WizardPages.h"

#include <QUrl>

const TFrameClassInfo FrFirstStepsClass{"TFrFirstSteps", [](QWidget* owner) { return new TFrFirstSteps(owner); }};

namespace {

// Shared by every frame. ResetPageCounter sets it to 0, so the next frame shows Step1.
int GPageCounter = 0;

}   // namespace

QString FirstStepsPageCaption(const QString& nativePath)
{
    std::string content;
    if (!Platform::ReadWholeFileNative(StdStr(nativePath), content))
        throw EFOpenError(Format("Cannot open file \"%s\". %s", StdStr(nativePath),
                                 Platform::SystemErrorText(Platform::GetLastError())));
    QStringList lines = QStr(content).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed() != QStringLiteral("<title>")) continue;
        // A "<title>" line that ends the file gives an empty caption.
        return i + 1 < lines.size() ? lines[i + 1].trimmed() : QString();
    }
    LW_ASSERT(false, Format("The page \"%s\" has no <title> line", StdStr(nativePath)));
    return QString();
}

TImpFirstSteps::TImpFirstSteps(TFrFirstSteps* owner) : TVXCustomStep(owner), FFrame(owner)
{
}

TFrameClass TImpFirstSteps::GetNextStep()
{
    // With three pages, page 3 gives 3 < 3, which is false, so nullptr ends the tour.
    return FFrame->PageNumber() < FFrame->Pages().size() ? &FrFirstStepsClass : nullptr;
}

QString TImpFirstSteps::GetCaption()
{
    return FirstStepsPageCaption(FFrame->PagePath());
}

TFrFirstSteps::TFrFirstSteps(QWidget* owner) : TVXCustomFrame(owner), ui(std::make_unique<Ui::TFrFirstSteps>())
{
    ui->setupUi(this);
    ++GPageCounter;
    setObjectName(QStringLiteral("FrFirstSteps%1").arg(GPageCounter));
    FStep = new TImpFirstSteps(this);
    QString folder = PagesFolder();
    for (int i = 1; i <= MaxPages; ++i) {
        QString path = folder + QStringLiteral("/Step%1.htm").arg(i);
        // Numbering stops at the first gap: Step1, Step2 and Step4 give two pages.
        if (!Platform::FileExistsNative(StdStr(path))) break;
        FPages << path;
    }
    // A counter past the pages found leaves FPageNumber at 0 and loads no page.
    if (GPageCounter >= 1 && GPageCounter <= FPages.size()) {
        FPagePath = FPages[GPageCounter - 1];
        ui->WebBrowser->setSource(QUrl::fromLocalFile(FPagePath));
        FPageNumber = GPageCounter;
    }
}

TFrFirstSteps::~TFrFirstSteps()
{
    // Previous frees the later page: the next Next gets its number again.
    GPageCounter = std::max(0, FPageNumber - 1);
}

QString TFrFirstSteps::PagesFolder()
{
    return ProgramDataFolder() + QStringLiteral("/FirstSteps");
}

int TFrFirstSteps::PageCounter()
{
    return GPageCounter;
}

void TFrFirstSteps::ResetPageCounter()
{
    GPageCounter = 0;
}
