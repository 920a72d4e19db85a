// The Started broadcast and the program's path record.
#include "VXWizard/WizardInterop.h"

#include "Common/INITools.h"
#include "Common/Platform/Platform.h"

#include <string>

namespace {

std::string RegistryFileName()
{
    return Platform::MachineSettingsDirNative() + "/Corvatek/Lintwell/registry.ini";
}

} // namespace

const char* RegistryExecPathKey()
{
    return "Software\\Corvatek\\Lintwell\\ExecPath";
}

void AnnounceStarted(QWidget*)
{
    // The message "LintwellStarted452A3D6CDAEF4D609B46A0B8A14E0753" goes out
    // through the interop bus between the two programs, which this build of
    // the wizard does not link yet; nothing listens without it.
}

void RegisterExecPath()
{
    std::string file = RegistryFileName();
    Platform::ForceDirectoriesNative(file.substr(0, file.rfind('/')));
    TINIOptions registry;
    registry.SetFileName(file);
    registry.Load();
    registry.WriteValue(std::string(RegistryExecPathKey()) + "/@", Platform::ExecutablePath());
    registry.Save();
}
