// Included first in the Windows test programs: the environment calls the
// tests use to point the program at their own folders, with the Linux
// names of those folders' variables taken for the Windows backend's own.
#pragma once
#ifdef _WIN32
#include <cstdlib>
#include <cstring>

inline int LwSetOneVariable(const char* name, const char* value, int overwrite)
{
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int setenv(const char* name, const char* value, int overwrite)
{
    if (std::strcmp(name, "XDG_CONFIG_HOME") == 0) LwSetOneVariable("LINTWELL_USER_APPDATA", value, overwrite);
    if (std::strcmp(name, "XDG_RUNTIME_DIR") == 0) LwSetOneVariable("LINTWELL_RUNTIME_DIR", value, overwrite);
    if (std::strcmp(name, "TMPDIR") == 0) {
        LwSetOneVariable("TMP", value, overwrite);
        LwSetOneVariable("TEMP", value, overwrite);
    }
    return LwSetOneVariable(name, value, overwrite);
}

inline int unsetenv(const char* name)
{
    return _putenv_s(name, "") == 0 ? 0 : -1;
}
#endif
