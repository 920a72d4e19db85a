// The Started broadcast and the program's path record, through the interop
// names, the message bus and registry.ini that both programs share.
#include "VXWizard/WizardInterop.h"

#include "Common/InteropTools.h"
#include "Common/Platform/Platform.h"
#include "Common/RegistryTools.h"

const char* RegistryExecPathKey()
{
    return ExecPathKey;
}

void AnnounceStarted(QWidget*)
{
    // The wizard takes no commands and opens no endpoint of its own, so the
    // handle it names is 0; with the first parameter 2 the scheduler only
    // wakes its queue. Posting never waits, and nobody listening is fine.
    BroadcastStarted(2, 0);
}

void RegisterExecPath()
{
    WriteRegistryDefault(ExecPathKey, Platform::ExecutablePath());
}
