// Window skins: Qt style sheets, one built into the programs ("Office2003
// (internal)", the default) and the others read from the "Skins" folder,
// and the skin support that remembers the user's choice in SkinData.ini so
// that both programs and the next run use it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The skins and the one in effect for the whole application.
class TVXSkinManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* DefaultSkinName = "Office2003 (internal)";

    explicit TVXSkinManager(QObject* parent = nullptr);
    // The folder of skin files, "Skins" in the program data folder; each
    // "<name>.qss" in it is the skin <name>.
    QString SkinDirectory() const { return FSkinDirectory; }
    void SetSkinDirectory(const QString& folder) { FSkinDirectory = folder; }
    QStringList SkinNames() const;
    QString SkinName() const { return FSkinName; }
    QString StyleSheet() const { return FStyleSheet; }
    // Applies the skin to the application; an unknown name keeps the
    // current skin and returns false. Emits SkinChanged on a change.
    bool SetSkinName(const QString& name);

signals:
    void SkinChanged(const QString& name);

private:
    bool LoadStyleSheet(const QString& name, QString& sheet) const;

    QString FSkinDirectory;
    QString FSkinName;
    QString FStyleSheet;
};

class TVXSkinSupport {
public:
    // The skin file: Corvatek/Lintwell/SkinData.ini below the user's
    // application-data folder (native path).
    static QString SkinFileName();

    // Given by the main window; the support saves whenever it changes skin.
    void SetSkinManager(TVXSkinManager* manager);
    TVXSkinManager* SkinManager() const { return FSkinManager; }
    // Switches to the saved skin when the file names one other than the
    // current. Raises the store's error when the file cannot be read.
    void LoadSkin();
    // Writes the current skin's name when it differs from the stored one.
    void SaveSkin();

private:
    TVXSkinManager* FSkinManager = nullptr;
    QMetaObject::Connection FConnection;
};

// The process's skin support.
TVXSkinSupport& VXSkinSupport();
