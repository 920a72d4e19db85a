// Special folders: the machine-wide and the user's application-data
// folders, given as system paths when they lie on a drive (so that settings
// can name them like any other path) and as native paths otherwise.
#include "Common/ShellTools.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"

std::string GetShellFolderPath(int identifier)
{
    std::string native;
    switch (identifier) {
    case CSIDL_COMMON_APPDATA: native = Platform::MachineSettingsDirNative(); break;
    case CSIDL_APPDATA: native = Platform::UserAppDataDirNative(); break;
    default: CheckMsg(false, "Failed to find folder path");
    }
    CheckMsg(!native.empty(), "Failed to find folder path");
    std::string system;
    if (Platform::NativeToSystem(native, system)) return system;
    return native;
}
