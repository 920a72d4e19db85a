// The start menu page: make new hard links, remove earlier links, the
// settings, or the first-steps tour.
#pragma once

#include "VXWizard/VXCustomStep.h"

#include <memory>
#include <vector>

namespace Ui {
class TFrFirstStep;
}
class QRadioButton;
class TFrFirstStep;

class TImpFirstStep : public TVXCustomStep {
    Q_OBJECT
public:
    explicit TImpFirstStep(TFrFirstStep* owner);
    TFrameClass GetNextStep() override;
    QString GetCaption() override;
    // Also makes the handler the radio buttons' click handler.
    void SetOnChange(const TNotifyEvent& handler) override;

private:
    TFrFirstStep* FFrame;
};

class TFrFirstStep : public TVXCustomFrame {
    Q_OBJECT
public:
    explicit TFrFirstStep(QWidget* owner);
    ~TFrFirstStep() override;
    IWizardSupport& WizardSupport() override { return *FStep; }
    const char* ClassName() const override { return "TFrFirstStep"; }
    // The choices in page order.
    std::vector<QRadioButton*> Choices() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::TFrFirstStep> ui;
    TImpFirstStep* FStep;
};

extern const TFrameClassInfo FrFirstStepClass;
