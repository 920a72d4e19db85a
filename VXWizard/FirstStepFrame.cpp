// The start menu page.
#include "VXWizard/FirstStepFrame.h"

#include "ui_FirstStepFrame.h"

#include "Common/Platform/Platform.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/UFirstStepsFrame.h"
#include "VXWizard/WizardPages.h"

#include <QResizeEvent>

// This pairs the class name with a factory that builds the page on the given owner; page changes
// create pages through it.
const TFrameClassInfo FrFirstStepClass{"TFrFirstStep", [](QWidget* owner) { return new TFrFirstStep(owner); }};

TImpFirstStep::TImpFirstStep(TFrFirstStep* owner) : TVXCustomStep(owner), FFrame(owner)
{
}

TFrameClass TImpFirstStep::GetNextStep()
{
    // The choices in page order: add, remove, settings, tour.
    const std::vector<QRadioButton*> choices = FFrame->Choices();
    // The indices follow the order of Choices. When no choice is checked the result is null, so
    // Next finds no page to go on to.
    if (choices[2]->isChecked()) return &FrSettingsClass;
    if (choices[0]->isChecked()) return &FrAddSharedFileStep1Class;
    if (choices[1]->isChecked()) return &FrRemoveShareStep1Class;
    if (choices[3]->isChecked()) return &FrFirstStepsClass;
    return nullptr;
}

QString TImpFirstStep::GetCaption()
{
    return tr("Please, select the action");
}

void TImpFirstStep::SetOnChange(const TNotifyEvent& handler)
{
    TVXCustomStep::SetOnChange(handler);
    for (QRadioButton* button : FFrame->Choices()) {
        // The old connections are dropped first, so a repeated SetOnChange does not leave each
        // button calling several handlers.
        disconnect(button, &QRadioButton::clicked, this, nullptr);
        connect(button, &QRadioButton::clicked, this, [this, button] { NotifyChange(button); });
    }
}

TFrFirstStep::TFrFirstStep(QWidget* owner) : TVXCustomFrame(owner), ui(std::make_unique<Ui::TFrFirstStep>())
{
    ui->setupUi(this);
    // The tour is offered when its pages are installed.
    ui->rbFirstSteps->setVisible(
        Platform::FileExistsNative(StdStr(TFrFirstSteps::PagesFolder() + QStringLiteral("/Step1.htm"))));
    // The step is created after setupUi, because its SetOnChange reaches the buttons through
    // Choices.
    FStep = new TImpFirstStep(this);
}

TFrFirstStep::~TFrFirstStep() = default;

void TFrFirstStep::resizeEvent(QResizeEvent* event)
{
    TVXCustomFrame::resizeEvent(event);
    // The choices stand evenly down the page: with n choices, their bottoms
    // at 1/(n+1), 2/(n+1), ... of the page's height.
    std::vector<QRadioButton*> choices;
    // Hidden buttons, such as the tour without its pages, take no share of the height.
    for (QRadioButton* button : Choices())
        if (!button->isHidden()) choices.push_back(button);
    int h = height();
    int parts = static_cast<int>(choices.size()) + 1;
    int i = 1;
    for (QRadioButton* button : choices) {
        int bh = button->sizeHint().height();
        // With a height of 400 and three visible choices, parts is 4, so the bottoms lie at 100,
        // 200 and 300 and each top is the bottom minus the hint height. The width fills the page
        // minus equal margins, but never falls below the hint.
        button->setGeometry(button->x(), h * i / parts - bh,
                            std::max(button->sizeHint().width(), width() - 2 * button->x()), bh);
        ++i;
    }
}

std::vector<QRadioButton*> TFrFirstStep::Choices() const
{
    // GetNextStep relies on this order by index.
    return {ui->rbAddSharedFiles, ui->rbRemoveSharedFiles, ui->rbSettings, ui->rbFirstSteps};
}
