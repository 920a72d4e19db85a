// The first-steps tour: the pages FirstSteps/Step1.htm, Step2.htm, ...
// shown one per wizard page; each page's caption is the line after its
// "<title>" line.
#pragma once

#include "VXWizard/VXCustomStep.h"

#include <QStringList>

#include <memory>

namespace Ui {
class TFrFirstSteps;
}
class TFrFirstSteps;

class TImpFirstSteps : public TVXCustomStep {
    Q_OBJECT
public:
    explicit TImpFirstSteps(TFrFirstSteps* owner);
    // Another tour page while this one is not the last.
    TFrameClass GetNextStep() override;
    QString GetCaption() override;

private:
    TFrFirstSteps* FFrame;
};

class TFrFirstSteps : public TVXCustomFrame {
    Q_OBJECT
public:
    // The highest number of page files looked for.
    static constexpr int MaxPages = 100;

    explicit TFrFirstSteps(QWidget* owner);
    ~TFrFirstSteps() override;
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrFirstSteps"; }

    // The folder of the page files (native path).
    static QString PagesFolder();
    // The number of the page most recently opened (0 at start).
    static int PageCounter();
    static void ResetPageCounter();

    const QStringList& Pages() const { return FPages; }
    int PageNumber() const { return FPageNumber; }
    const QString& PagePath() const { return FPagePath; }

private:
    std::unique_ptr<Ui::TFrFirstSteps> ui;
    TImpFirstSteps* FStep;
    QStringList FPages;
    int FPageNumber = 0;
    QString FPagePath;
};

// The caption line of a page file: the line after the first "<title>" line.
QString FirstStepsPageCaption(const QString& nativePath);
