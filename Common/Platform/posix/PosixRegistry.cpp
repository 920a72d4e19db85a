// POSIX backend: no system registry. The programs keep its keys in
// registry.ini instead, through the ini store above this layer.
#include "Common/Platform/Registry.h"

#include "Common/Platform/Platform.h"

#include <cerrno>

namespace Platform {

namespace {

bool NoRegistry()
{
    SetLastError(ENOSYS);
    return false;
}

}   // namespace

bool SystemRegistryAvailable()
{
    return false;
}

std::string SystemRegistryName()
{
    return "";
}

bool RegistryReadString(const std::string&, const std::string&, std::string&)
{
    return NoRegistry();
}

bool RegistryWriteString(const std::string&, const std::string&, const std::string&)
{
    return NoRegistry();
}

bool RegistryDeleteValue(const std::string&, const std::string&)
{
    return NoRegistry();
}

bool RegistryListValues(const std::string&, std::vector<std::string>&)
{
    return NoRegistry();
}

bool RegistryDeleteKey(const std::string&)
{
    return NoRegistry();
}

}   // namespace Platform
