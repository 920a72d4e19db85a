// Text lookup for localizable messages. The neutral locale is the only one:
// it answers each id with its default text. The locale manager is made
// during static initialisation, so lookups work before main runs.
#include "Common/LangTools.h"

#include "Common/SysUtils.h"

namespace {

// Constant-initialised, so it is null (not garbage) for any static
// initialiser that runs before this module's.
TLocaleManager* GLocaleManager = nullptr;

struct TLocaleManagerLifetime {
    TLocaleManagerLifetime() { TLocaleManager::Create(); }
    ~TLocaleManagerLifetime() { TLocaleManager::Destroy(); }
} GLocaleManagerLifetime;

}   // namespace

std::string TNeutralLocaleData::Text(const std::string&, const std::string& def) const
{
    return def;
}

TLocaleManager* TLocaleManager::Instance()
{
    return GLocaleManager;
}

void TLocaleManager::Create()
{
    if (GLocaleManager) return;
    auto* manager = new TLocaleManager();
    manager->FCurrent = std::make_unique<TNeutralLocaleData>();
    GLocaleManager = manager;
}

void TLocaleManager::Destroy()
{
    delete GLocaleManager;
    GLocaleManager = nullptr;
}

std::string LocalizedText(const std::string& id, const std::string& def)
{
    LW_ASSERT(!id.empty(), "ID is empty");
    TLocaleManager* manager = TLocaleManager::Instance();
    LW_ASSERT(manager != nullptr, "No Locale loaded yet");
    return manager->Current().Text(id, def);
}
