// The wizard's main window.
#include "VXWizard/LintwellMainFM.h"

#include "ui_LintwellMainFM.h"

#include "Common/Platform/Platform.h"
#include "Common/SysUtils.h"
#include "VXCommon/Windows/ProductPicture.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXCommon/Windows/UVXSkinSupport.h"
#include "VXCommon/VXDriveLocks.h"
#include "VXCommon/Windows/VXMessage.h"
#include "VXWizard/FirstStepFrame.h"
#include "VXWizard/UFirstStepsFrame.h"
#include "VXWizard/UWaitResourcesFM.h"
#include "VXWizard/WizardInterop.h"
#include "VXWizard/WizardPages.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QPainter>
#include <QPointer>
#include <QMenu>
#include <QMouseEvent>

const char* const MakerWebAddress = "https://corvatek.example/";
const char* const ProductWebAddress = "https://corvatek.example/lintwell/";

TfmMain::TfmMain(const QStringList& params, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfmMain>()), FParams(std::make_unique<TRTHashedStringList>()),
      FSkinManager(new TVXSkinManager(this)), FSkinMenu(new QMenu(this))
{
    ui->setupUi(this);
    FParams->CaseSensitive = false;
    std::string version = Platform::ReadProgramVersion(Platform::ExecutablePath());
    if (version.empty()) version = LINTWELL_VERSION_TEXT;
    // The last dot-separated part is dropped, so "1.0.3" shows as "1.0". A version without a dot
    // stays whole, because rfind returns npos.
    setWindowTitle(QStringLiteral("Lintwell V. %1").arg(QStr(version.substr(0, version.rfind('.')))));
    setWindowIcon(ProductPixmap(64));
    ui->ImageWebSite->setPixmap(ProductPixmap(88));
    // The window's eventFilter handles clicks on the image.
    ui->ImageWebSite->installEventFilter(this);
    ProgramHelp();

    connect(ui->bbNext, &QPushButton::clicked, this, [this] { Guard([this] { NextClicked(); }); });
    connect(ui->bbPrev, &QPushButton::clicked, this, [this] { Guard([this] { PrevClicked(); }); });
    // Cancel is not wrapped in Guard. It closes only after MayLeave agrees, and that
    // non-spontaneous close is not asked about again.
    connect(ui->bbCancel, &QPushButton::clicked, this, [this] {
        if (MayLeave()) close();
    });
    connect(ui->bbHelp, &QPushButton::clicked, this, [this] { Guard([this] { HelpClicked(); }); });
    BuildSkinMenu();

    // The start menu opens before the parameters are applied, so SelectPage can replace it. On the
    // replacement page the stack is empty, so Previous stays disabled.
    OpenPage(&FrFirstStepClass, nullptr);
    for (const QString& param : params) FParams->Add(StdStr(param));
    if (FParams->Count() > 0) ApplyParams();
}

TfmMain::~TfmMain()
{
    // The manager is cleared only while it is still the one in use, so the skin support is not
    // left holding this window's manager once the window is gone.
    if (VXSkinSupport().SkinManager() == FSkinManager) VXSkinSupport().SetSkinManager(nullptr);
}

void TfmMain::ApplyParams()
{
    // Register=true registers and ends the program, ignoring every other parameter; main then
    // returns without showing a window.
    if (SameText(FParams->Values("Register"), "true")) {
        RegisterExecPath();
        FEnding = true;
        return;
    }
    std::string page = FParams->Values("SelectPage");
    if (SameText(page, "Options")) OpenPage(&FrSettingsClass, nullptr);
    if (SameText(page, "FirstSteps")) OpenPage(&FrFirstStepsClass, nullptr);
    // A hidden start: the window starts minimised, so the desktop still
    // offers a way to show it.
    FStartHidden = SameText(FParams->Values("Visible"), "false");
}

void TfmMain::Start()
{
    if (FEnding) return;
    if (FStartHidden) showMinimized();
    else show();
    AnnounceStarted(this);
    // The Activate is queued, so it runs only once the event loop turns, after the skin below has
    // been loaded.
    PostActivate();
    VXSkinSupport().SetSkinManager(FSkinManager);
    VXSkinSupport().LoadSkin();
}

void TfmMain::PostActivate()
{
    // Activate reaches the page it was posted for, once the page shows and
    // the button's handler has returned; a page left before that is not
    // activated.
    QPointer<TVXCustomFrame> frame = FCurrentFrame;
    QMetaObject::invokeMethod(
        this,
        [this, frame] {
            Guard([this, frame] {
                if (frame && frame == FCurrentFrame) ActivateCurrent();
            });
        },
        Qt::QueuedConnection);
}

void TfmMain::ActivateCurrent()
{
    if (FCurrentFrame) FCurrentFrame->WizardSupport().Activate();
}

void TfmMain::OpenPage(TFrameClass frameClass, TVXCustomFrame* previousFrame)
{
    // The new page is built before the old one is deleted. The old page does not go on the stack,
    // so Previous cannot return to it.
    TVXCustomFrame* frame = frameClass->Create(this);
    delete FCurrentFrame;
    FCurrentFrame = nullptr;
    ShowFrame(frame, previousFrame);
}

void TfmMain::ShowFrame(TVXCustomFrame* frame, TVXCustomFrame* previousFrame)
{
    FCurrentFrame = frame;
    ui->LayoutPages->addWidget(frame);
    frame->show();
    IWizardSupport& step = frame->WizardSupport();
    ui->LabelCaption->setText(step.GetCaption());
    step.SetPreviousFrame(previousFrame);
    // Each page reports its changes through this handler, and the call below sets the buttons once
    // for the page's state on arrival.
    step.SetOnChange([this](QObject*) { UpdateButtons(); });
    UpdateButtons();
}

void TfmMain::NextClicked()
{
    if (!FCurrentFrame) return;
    IWizardSupport& step = FCurrentFrame->WizardSupport();
    // Next chooses in this order: go on to the next page, apply the changes, return from the tour,
    // or close.
    if (TFrameClass next = step.GetNextStep()) {
        TVXCustomFrame* passed = FCurrentFrame;
        TVXCustomFrame* frame = next->Create(this);
        // The page that was passed stays alive on the stack, hidden and out of the layout, and it
        // is handed to the new page as its previous frame.
        FFrameList.Push(passed);
        passed->hide();
        ui->LayoutPages->removeWidget(passed);
        FCurrentFrame = nullptr;
        ShowFrame(frame, passed);
        // Only forward moves post Activate; a page that comes back by Previous or
        // ReturnToStartMenu is not activated again.
        PostActivate();
    } else if (step.HasChangesToApply()) {
        step.Apply();
        // Apply can clear the pending changes, so the label and default state of the button are
        // worked out again.
        UpdateButtons();
    } else if (qobject_cast<TFrFirstSteps*>(FCurrentFrame)) {
        ReturnToStartMenu();
    } else {
        close();
    }
}

void TfmMain::ReturnToStartMenu()
{
    // The tour's pages are freed, the last first (each gives its number
    // back); the start menu keeps its choice. A tour started from the
    // command line had no start menu: a new one opens.
    delete FCurrentFrame;
    FCurrentFrame = nullptr;
    TVXCustomFrame* start = nullptr;
    // Pages are popped until the start menu is found, and each page above it is deleted.
    while (TVXCustomFrame* frame = FFrameList.Pop()) {
        if (qobject_cast<TFrFirstStep*>(frame)) {
            start = frame;
            break;
        }
        delete frame;
    }
    if (start) ShowFrame(start, nullptr);
    else OpenPage(&FrFirstStepClass, nullptr);
}

void TfmMain::PrevClicked()
{
    TVXCustomFrame* frame = FFrameList.Pop();
    // With an empty stack nothing happens; Previous is disabled in that case anyway.
    if (!frame) return;
    // The page left by Previous is freed; the popped one keeps its state.
    delete FCurrentFrame;
    FCurrentFrame = nullptr;
    ShowFrame(frame, nullptr);
}

void TfmMain::UpdateButtons()
{
    if (!FCurrentFrame) return;
    bool startMenu = qobject_cast<TFrFirstStep*>(FCurrentFrame) != nullptr;
    ui->PanelLeft->setVisible(startMenu);
    ui->PanCapLeft->setVisible(!startMenu);
    ui->bbPrev->setEnabled(!FFrameList.Empty());
    IWizardSupport& step = FCurrentFrame->WizardSupport();
    // Enter takes the main button while it goes on or closes, never while
    // it applies: changing the disk takes a deliberate press of Apply, and
    // a button that turns into Apply hands its focus to the page.
    bool applies = !step.GetNextStep() && step.HasChangesToApply();
    ui->bbNext->setDefault(!applies);
    if (applies && ui->bbNext->hasFocus()) FCurrentFrame->setFocus(Qt::OtherFocusReason);
    if (step.GetNextStep()) {
        ui->bbNext->setText(tr("Next"));
        ui->bbCancel->setEnabled(true);
    } else if (step.HasChangesToApply()) {
        ui->bbNext->setText(tr("Apply"));
        ui->bbCancel->setEnabled(true);
    } else {
        // The tour's last Close goes back to the start menu: Cancel still
        // ends the program from there.
        ui->bbNext->setText(tr("Close"));
        // On a last page Cancel stays enabled only in the tour, whose Close goes back rather than
        // ending the program.
        ui->bbCancel->setEnabled(qobject_cast<TFrFirstSteps*>(FCurrentFrame) != nullptr);
    }
}

bool TfmMain::MayLeave()
{
    if (!FCurrentFrame) return true;
    IWizardSupport& step = FCurrentFrame->WizardSupport();
    // The user is asked only on a page that neither goes on nor is free of pending changes.
    if (step.GetNextStep() || !step.HasChangesToApply()) return true;
    return ShowMessageDialog(this, mtConfirmation, mbYes | mbNo, QString(), QString(),
                             tr("The changes on this page are not applied yet.") + QLatin1Char('\n') +
                                 tr("Leave without applying them?")) == mrYes;
}

void TfmMain::HelpClicked()
{
    TVXHelp& help = ProgramHelp();
    if (help.HasHelpFile()) {
        // Each page's topic is its class name plus ".htm", for example "TFrFirstStep.htm".
        help.ShowTopic(this, FCurrentFrame ? QString::fromUtf8(FCurrentFrame->ClassName()) + QStringLiteral(".htm")
                                           : QStringLiteral("index.htm"));
        return;
    }
    QString text = tr("The help of Lintwell is not installed. You find it on the web site of its maker:\n%1\n\n"
                      "Press OK to open the web site.")
                       .arg(QString::fromUtf8(MakerWebAddress));
    // Only OK opens the site; Cancel just closes the message.
    if (ShowMessageDialog(this, mtInformation, mbOK | mbCancel, QString(), QString(), text) == mrOk)
        OpenExternalUrl(QUrl(QString::fromUtf8(MakerWebAddress)));
}

bool TfmMain::WaitForFreeDrive(const std::string& path)
{
    LW_ASSERT(!path.empty(), "A path is needed to wait for its drive");
    // The first character is taken as the drive letter, so "C:\Photos" gives 'C'.
    char letter = path[0];
    std::string name = DriveWorkingEventName(letter);
    // A drive event this process set itself does not make it wait.
    if (EventsSetByCurrentApplication().IsSetByCurrentApplication(name)) return true;
    std::unique_ptr<Platform::TNamedEvent> event = CreateDriveWorkingEvent(letter, false);
    if (!event->IsSet()) return true;
    TfmWaitResources dialog(this);
    dialog.SetEvent(event.get());
    // exec() returns 1 only when the dialog is accepted, so a cancelled wait gives false.
    return dialog.exec() == 1;
}

void TfmMain::EnsureFreeDrive(const std::string& path)
{
    // When a button handler runs under Guard, this abort ends up in the error display.
    if (!WaitForFreeDrive(path)) throw EAbort("Operation aborted");
}

void TfmMain::BuildSkinMenu()
{
    FSkinMenu->setObjectName(QStringLiteral("SkinMenu"));
    ui->sbSkins->setMenu(FSkinMenu);
    // The group makes the skin actions exclusive. The menu is rebuilt on every showing, so the
    // list and its check mark follow the manager's current names.
    auto* group = new QActionGroup(FSkinMenu);
    connect(FSkinMenu, &QMenu::aboutToShow, this, [this, group] {
        FSkinMenu->clear();
        for (const QString& name : FSkinManager->SkinNames()) {
            QAction* action = FSkinMenu->addAction(name);
            action->setCheckable(true);
            action->setChecked(name == FSkinManager->SkinName());
            group->addAction(action);
            connect(action, &QAction::triggered, this,
                    [this, name] { Guard([this, name] { FSkinManager->SetSkinName(name); }); });
        }
    });
}

void TfmMain::Guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        // The caught exception is passed on whole as an exception_ptr, whatever its type.
        ApplicationShowException(this, std::current_exception());
    }
}

void TfmMain::closeEvent(QCloseEvent* event)
{
    // The window's close box asks as Cancel does.
    if (event->spontaneous() && !MayLeave()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // main connects this signal, queued, to quitting the application.
    emit Closed();
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->ImageWebSite && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        OpenExternalUrl(QUrl(QString::fromUtf8(ProductWebAddress)));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
