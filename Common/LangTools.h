// Text lookup for localizable messages. The only locale is the neutral
// one, which answers the default text for every id.
#pragma once

#include <memory>
#include <string>

class TLocaleData {
public:
    virtual ~TLocaleData() = default;
    virtual std::string Text(const std::string& id, const std::string& def) const = 0;
};

class TNeutralLocaleData : public TLocaleData {
public:
    std::string Text(const std::string& id, const std::string& def) const override;
};

// Created at start-up (static initialisation of the foundation), freed at exit.
class TLocaleManager {
public:
    static TLocaleManager* Instance();   // nullptr before creation / after shutdown
    static void Create();
    static void Destroy();
    const TLocaleData& Current() const { return *FCurrent; }

private:
    std::unique_ptr<TLocaleData> FCurrent;
};

// Asserts "ID is empty" and "No Locale loaded yet".
std::string LocalizedText(const std::string& id, const std::string& def);
