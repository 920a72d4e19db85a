// The base of every page's step object: keeps the change handler, the
// previous frame and the changes flag, and tells the main form when the
// step's answers may have changed. A step owns its page's work (kernel,
// search, plans); its frame draws and reports the user's choices.
#pragma once

#include "VXWizard/VXInterfacesU.h"

#include <QObject>
#include <QPointer>

class TVXCustomStep : public QObject, public IWizardSupport {
    Q_OBJECT
public:
    // The owner is the step's page frame.
    explicit TVXCustomStep(TVXCustomFrame* owner);

    TFrameClass GetNextStep() override = 0;
    void Apply() override {}
    bool HasChangesToApply() override { return FHasChanges; }
    QString GetCaption() override = 0;
    void SetOnChange(const TNotifyEvent& handler) override { FOnChange = handler; }
    void SetPreviousFrame(TVXCustomFrame* frame) override { FPreviousFrame = frame; }
    void Activate() override {}

    // Calls the change handler with the sender, when one is set. Steps call
    // it after every user action that can change GetNextStep or
    // HasChangesToApply.
    void NotifyChange(QObject* sender);

    // The one way a page reports whether Next should apply: its frame after
    // a user action, the step itself after its work.
    void SetHasChanges(bool hasChanges) { FHasChanges = hasChanges; }

    TVXCustomFrame* PreviousFrame() const { return FPreviousFrame; }
    TVXCustomFrame* Frame() const;
    const TNotifyEvent& OnChange() const { return FOnChange; }

private:
    bool FHasChanges = false;
    TNotifyEvent FOnChange;
    QPointer<TVXCustomFrame> FPreviousFrame;
};
