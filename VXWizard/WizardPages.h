// The page classes the start menu and the start-up keys lead to. A page
// whose own module is not in this build yet stands in as a pending page
// under its class name, with its caption and help topic.
#pragma once

#include "VXWizard/VXCustomStep.h"

extern const TFrameClassInfo FrSettingsClass;
extern const TFrameClassInfo FrAddSharedFileStep1Class;
extern const TFrameClassInfo FrRemoveShareStep1Class;
extern const TFrameClassInfo FrFirstStepsClass;

class TImpPendingPage : public TVXCustomStep {
    Q_OBJECT
public:
    TImpPendingPage(TVXCustomFrame* owner, const QString& caption) : TVXCustomStep(owner), FCaption(caption) {}
    TFrameClass GetNextStep() override { return nullptr; }
    QString GetCaption() override { return FCaption; }

private:
    QString FCaption;
};

class TFrPendingPage : public TVXCustomFrame {
    Q_OBJECT
public:
    TFrPendingPage(QWidget* owner, const char* className, const QString& caption);
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return FClassName; }

private:
    const char* FClassName;
    TImpPendingPage* FStep;
};
