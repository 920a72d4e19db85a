// The wizard's main window: one page at a time above Previous, Next,
// Cancel and Help; the pages passed by Next wait on a stack so that
// Previous returns to them unchanged. It applies the command line, waits
// for a drive another task works on, and carries the skin choice.
#pragma once

#include "Common/ListTools.h"
#include "VXWizard/VXInterfacesU.h"
#include "VXWizard/WizardManagerU.h"

#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class TfmMain;
}
class TVXSkinManager;
class QMenu;

// The addresses the program offers: the maker's site (Help without a help
// folder) and the product page (the product image).
extern const char* const MakerWebAddress;
extern const char* const ProductWebAddress;

class TfmMain : public QWidget {
    Q_OBJECT
public:
    // Builds the window, opens the start menu and applies the command-line
    // parameters (Name=Value each). Does not show the window: Start does.
    explicit TfmMain(const QStringList& params, QWidget* parent = nullptr);
    ~TfmMain() override;

    // True after Register=true: the program ends without a window.
    bool Ending() const { return FEnding; }
    // Shows the window, announces the start, schedules the page's Activate
    // and loads the saved skin.
    void Start();

    // Whether the drive of path is free for this process, waiting in the
    // waiting dialog while another task works on it; false when the user
    // cancels the wait.
    bool WaitForFreeDrive(const std::string& path);
    // Raises the silent abort "Operation aborted" when the wait was cancelled.
    void EnsureFreeDrive(const std::string& path);

    // The change handler every step gets: page-dependent buttons and panels.
    void UpdateButtons();

    // Replaces the current page by a new one of the class.
    void OpenPage(TFrameClass frameClass, TVXCustomFrame* previousFrame);

    TVXCustomFrame* CurrentFrame() const { return FCurrentFrame; }
    int StackCount() const { return FFrameList.Count(); }
    const TRTHashedStringList& Params() const { return *FParams; }
    TVXSkinManager* SkinManager() const { return FSkinManager; }

signals:
    // The window was closed (Cancel, Close, the close box): the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ApplyParams();
    void NextClicked();
    void PrevClicked();
    // From the first-steps tour's last page back to the start menu.
    void ReturnToStartMenu();
    void HelpClicked();
    // Whether the user may leave the current page: asks first when it holds
    // changes not applied yet.
    bool MayLeave();
    void ActivateCurrent();
    void PostActivate();
    void ShowFrame(TVXCustomFrame* frame, TVXCustomFrame* previousFrame);
    void BuildSkinMenu();
    // Runs a handler; an error that escapes it goes to the application's
    // error display and the page stays as it was.
    void Guard(const std::function<void()>& handler);
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::unique_ptr<Ui::TfmMain> ui;
    std::unique_ptr<TRTHashedStringList> FParams;
    TVXCustomFrame* FCurrentFrame = nullptr;
    TCustomFrameList FFrameList;
    TVXSkinManager* FSkinManager;
    QMenu* FSkinMenu;
    bool FEnding = false;
    bool FStartHidden = false;
};
