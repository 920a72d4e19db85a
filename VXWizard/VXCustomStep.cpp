// The step base.
#include "VXWizard/VXCustomStep.h"

// The frame passed in becomes the QObject parent, which the constructor sets up for Frame to read
// back.
TVXCustomStep::TVXCustomStep(TVXCustomFrame* owner) : QObject(owner)
{
}

void TVXCustomStep::NotifyChange(QObject* sender)
{
    if (FOnChange) FOnChange(sender);
}

TVXCustomFrame* TVXCustomStep::Frame() const
{
    // The constructor made the owner frame the parent, so the cast returns that frame.
    return static_cast<TVXCustomFrame*>(parent());
}
