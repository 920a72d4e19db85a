// The step interface every wizard page answers, the page frame base and the
// frame class: what the main form knows of a page.
#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class TVXCustomFrame;
class QObject;

// A page class: its name (the help topic's name) and how to make one.
struct TFrameClassInfo {
    const char* Name;
    std::function<TVXCustomFrame*(QWidget* owner)> Create;
};
using TFrameClass = const TFrameClassInfo*;

// A handler taking the sender.
using TNotifyEvent = std::function<void(QObject* sender)>;

class IWizardSupport {
public:
    virtual ~IWizardSupport() = default;
    // The page Next opens; null when Next leads to no other page.
    virtual TFrameClass GetNextStep() = 0;
    // Carries out the step's work or stores its changes.
    virtual void Apply() = 0;
    // Whether Next should apply (when there is no next page).
    virtual bool HasChangesToApply() = 0;
    // The page title shown above the page.
    virtual QString GetCaption() = 0;
    // The main form's notification that the step's state changed.
    virtual void SetOnChange(const TNotifyEvent& handler) = 0;
    // The page this one was reached from by Next; null when reached otherwise.
    virtual void SetPreviousFrame(TVXCustomFrame* frame) = 0;
    // Called once, shortly after the page was opened by Next or at start.
    virtual void Activate() = 0;
};

// A wizard page: a frame that owns its step object and answers for it.
class TVXCustomFrame : public QFrame {
    Q_OBJECT
public:
    explicit TVXCustomFrame(QWidget* owner) : QFrame(owner) {}
    virtual IWizardSupport& WizardSupport() = 0;
    // The design's class name of the page ("TFrSettings"): its help topic.
    virtual const char* ClassName() const = 0;
};
