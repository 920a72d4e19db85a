// Skins as application style sheets, and the saved choice.
#include "VXCommon/Windows/UVXSkinSupport.h"

#include "Common/INITools.h"
#include "Common/Platform/Platform.h"
#include "VXCommon/Windows/UVXHelp.h"
#include "VXCommon/Windows/VXMessage.h"

#include <QApplication>
#include <QDir>
#include <QFile>

namespace {

// Key in SkinData.ini under which SaveSkin writes the chosen skin's name and from which LoadSkin
// reads it.
const char* const SkinValuePath = "SkinManager/CurrentSkin";
// This resource can only be opened once the constructor's Q_INIT_RESOURCE has registered the
// library's resources.
const char* const BuiltInSkinResource = ":/lintwell/skins/Office2003.qss";

// The name is used as given, so folder ".../Skins" and name "Blue" give ".../Skins/Blue.qss";
// LoadStyleSheet rejects names with a slash before calling this.
QString SkinFileOf(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name + QStringLiteral(".qss");
}

}   // namespace

// The skin folder is fixed here from ProgramDataFolder(), so SetProgramDataFolder must run before
// construction to take effect. The constructor only loads the default sheet into FStyleSheet;
// nothing reaches the application until SetSkinName runs.
TVXSkinManager::TVXSkinManager(QObject* parent)
    : QObject(parent), FSkinDirectory(ProgramDataFolder() + QStringLiteral("/Skins")),
      FSkinName(QString::fromUtf8(DefaultSkinName))
{
    // The built-in skin lives in this static library's resources.
    Q_INIT_RESOURCE(LintwellGui);
    // A failed read is ignored here and leaves FStyleSheet empty.
    LoadStyleSheet(FSkinName, FStyleSheet);
}

QStringList TVXSkinManager::SkinNames() const
{
    // The built-in skin always comes first, then the files in name order; chopped(4) drops ".qss",
    // so "Blue.qss" lists as "Blue".
    QStringList names{QString::fromUtf8(DefaultSkinName)};
    QStringList files = QDir(FSkinDirectory).entryList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name);
    for (const QString& file : files) names << file.chopped(4);
    return names;
}

// On false, sheet is left as it was, so callers can keep their current sheet.
bool TVXSkinManager::LoadStyleSheet(const QString& name, QString& sheet) const
{
    std::string content;
    if (name == QString::fromUtf8(DefaultSkinName)) {
        QFile resource(QString::fromUtf8(BuiltInSkinResource));
        if (!resource.open(QIODevice::ReadOnly)) return false;
        sheet = QString::fromUtf8(resource.readAll());
        return true;
    }
    // A name with a slash could point outside the skin folder, so it is refused like an empty one.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return false;
    if (!Platform::ReadWholeFileNative(SkinFileOf(FSkinDirectory, name).toStdString(), content)) return false;
    sheet = QString::fromStdString(content);
    return true;
}

bool TVXSkinManager::SetSkinName(const QString& name)
{
    QString sheet;
    if (!LoadStyleSheet(name, sheet)) return false;
    // Applying the current name again still resets the application's style sheet but emits
    // nothing; LoadSkin uses this to apply the skin at start.
    bool changed = name != FSkinName;
    FSkinName = name;
    FStyleSheet = sheet;
    // Without a QApplication the cast gives null and only the fields change.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(sheet);
    // Through the connection made in SetSkinManager, this signal makes the support save the
    // choice.
    if (changed) emit SkinChanged(name);
    return true;
}

QString TVXSkinSupport::SkinFileName()
{
    return QString::fromStdString(Platform::UserAppDataDirNative()) + QStringLiteral("/Corvatek/Lintwell/SkinData.ini");
}

void TVXSkinSupport::SetSkinManager(TVXSkinManager* manager)
{
    // Drops the previous manager's connection so that manager no longer triggers saves. The
    // manager is the connection's context, so the connection also ends when the manager is
    // destroyed.
    QObject::disconnect(FConnection);
    FSkinManager = manager;
    if (manager) FConnection = QObject::connect(manager, &TVXSkinManager::SkinChanged, manager, [this] { SaveSkin(); });
}

void TVXSkinSupport::LoadSkin()
{
    if (!FSkinManager) return;
    std::string file = SkinFileName().toStdString();
    if (!Platform::FileExistsNative(file)) {
        // Apply the current skin so the windows wear it from the start.
        FSkinManager->SetSkinName(FSkinManager->SkinName());
        return;
    }
    TINIOptions ini;
    ini.SetFileName(file);
    ini.Load();
    QString current = FSkinManager->SkinName();
    QString saved = QStr(ini.ReadStringDef(SkinValuePath, StdStr(current)));
    // If the saved skin matches the current one, or fails to load (a "Blue" whose file is gone),
    // the current skin is applied instead. A saved skin that loads emits SkinChanged, and SaveSkin
    // then finds the same value and writes nothing.
    if (saved == current || !FSkinManager->SetSkinName(saved)) FSkinManager->SetSkinName(current);
}

void TVXSkinSupport::SaveSkin()
{
    if (!FSkinManager) return;
    std::string file = SkinFileName().toStdString();
    // Everything before the last slash, the ".../Corvatek/Lintwell" folder, which must exist
    // before Save can write the file.
    std::string folder = file.substr(0, file.rfind('/'));
    if (!Platform::ForceDirectoriesNative(folder)) return;
    TINIOptions ini;
    ini.SetFileName(file);
    ini.Load();
    std::string current = StdStr(FSkinManager->SkinName());
    // The default alone cannot tell a missing key from a stored equal one, so ValueExists decides;
    // a missing key is always written.
    if (ini.ReadStringDef(SkinValuePath, current) == current && ini.ValueExists(SkinValuePath)) return;
    ini.WriteValue(SkinValuePath, current);
    ini.Save();
}

TVXSkinSupport& VXSkinSupport()
{
    // Function-local static: built on first call and shared by every caller.
    static TVXSkinSupport support;
    return support;
}
