// The one way to keep a drive taken: a hold of its lock for a scope, or
// one left to the hard-link manager until it frees the drive (see
// TDriveHold in VXHardLinksKernel.h).
#include "VXCommon/VXHardLinksKernel.h"

#include "Common/SysUtils.h"
#include "Common/VXLogs.h"

TDriveHold TDriveHold::ForScope(THardLinkManager& manager, const std::string& drive)
{
    bool opened = false;
    for (int i = 0; i < manager.ContainerCount() && !opened; ++i)
        opened = SameText(manager.ContainerAt(i)->Drive(), drive);
    TChainedFilesContainer* container = manager.GetContainer(drive, true);
    // A container opened before holds no take of its own any more.
    if (container && opened) container->Lock();
    return TDriveHold(manager, TLength::Scope, container, false);
}

TDriveHold TDriveHold::ForManagerLife(THardLinkManager& manager, const std::string& drive)
{
    manager.OpenDrive(drive, true);
    TChainedFilesContainer* container = manager.GetContainer(drive, false);
    // Left to the manager at once, so that the hold's end never touches
    // the container.
    if (container) container->FHeldForManager = true;
    return TDriveHold(manager, TLength::ManagerLife, container, false);
}

TDriveHold TDriveHold::ForManagerLife(THardLinkManager& manager)
{
    return TDriveHold(manager, TLength::ManagerLife, nullptr, true);
}

TDriveHold::~TDriveHold()
{
    if (FLength == TLength::ManagerLife) {
        if (FEveryDrive)
            for (int i = 0; i < FManager.ContainerCount(); ++i) FManager.ContainerAt(i)->FHeldForManager = true;
        return;
    }
    if (!FContainer) return;
    try {
        FContainer->Unlock();
        FContainer->ResetWorkingEvent();
    } catch (const std::exception& e) {
        ErrorLog().LogException(e);
    }
}
