// The links editor.
#include "VXCommon/ULTWAddRemoveLinksFrame.h"

TFrAddRemoveLinks::TFrAddRemoveLinks(QWidget* owner) : QFrame(owner)
{
    setObjectName("FrAddRemoveLinks");
}

TFrAddRemoveLinks::~TFrAddRemoveLinks() = default;

void TFrAddRemoveLinks::SetFileSystem(ILTWFileSystem* model)
{
    FFileSystem = model;
    // Emitted at once, even for a null model, so the owning step can recheck its buttons.
    emit OnRefreshState(this);
}
