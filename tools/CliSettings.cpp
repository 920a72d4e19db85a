// The `settings` command: shows the program settings (settings directories
// with their flags and masks, the six switches, the excluded directories),
// and with --init applies the first-run defaults and saves them.
#include "tools/CliCommon.h"

#include "Common/Platform/Platform.h"
#include "VXCommon/SettingsU.h"

#include <cstdio>
#include <string>

namespace {

// Prints one block per settings directory with its include and exclude masks, then every option
// under the name OptionName gives it, then the excluded directories parsed from the stored text.
// The existed flag only adds "(not saved yet)" after the file name.
void PrintText(TVXSettings& settings, bool existed)
{
    std::printf("Settings file: %s%s\n", settings.IniFileName().c_str(), existed ? "" : " (not saved yet)");
    std::printf("Settings directories (%d):\n", settings.DirCount());
    for (int i = 0; i < settings.DirCount(); ++i) {
        std::printf("  %-8s %s\n", settings.DirEnabled(i) ? "enabled" : "disabled", settings.DirPath(i).c_str());
        std::printf("           include: %s\n", settings.IncludeMasksOf(i).c_str());
        std::printf("           exclude: %s\n", settings.ExcludeMasksOf(i).c_str());
    }
    std::printf("Options:\n");
    for (int k = 0; k < VXOptionCount; ++k)
        std::printf("  %-26s %s\n", OptionName(k), settings.Option(k) ? "True" : "False");
    // The excluded directories are kept as one text, which ParseExcludeDirsText splits into path
    // and enabled pairs; the JSON output reads it the same way.
    auto excluded = ParseExcludeDirsText(settings.ExcludeDirs());
    std::printf("Excluded directories (%zu):\n", excluded.size());
    for (const TExcludedDir& d : excluded)
        std::printf("  %-8s %s\n", d.Enabled ? "enabled" : "disabled", d.Path.c_str());
}

// Builds the same content as PrintText as one JSON object, with "saved" carrying existed. Each
// list puts its first element after "\n  " and later ones after ",\n  ", so two directories give
// "[\n  {...},\n  {...}]" with no trailing comma; the options object separates its entries with ",
// " alone.
std::string JsonText(TVXSettings& settings, bool existed)
{
    using Cli::JsonString;
    std::string out = "{\"file\": " + JsonString(settings.IniFileName()) +
                      ", \"saved\": " + (existed ? "true" : "false") + ",\n \"dirs\": [";
    for (int i = 0; i < settings.DirCount(); ++i) {
        out += i ? ",\n  " : "\n  ";
        out += "{\"path\": " + JsonString(settings.DirPath(i));
        out += ", \"enabled\": " + std::string(settings.DirEnabled(i) ? "true" : "false");
        out += ", \"include\": " + JsonString(settings.IncludeMasksOf(i));
        out += ", \"exclude\": " + JsonString(settings.ExcludeMasksOf(i)) + "}";
    }
    out += "],\n \"options\": {";
    for (int k = 0; k < VXOptionCount; ++k) {
        out += k ? ", " : "";
        out += JsonString(OptionName(k)) + ": " + (settings.Option(k) ? "true" : "false");
    }
    out += "},\n \"excludeDirs\": [";
    auto excluded = ParseExcludeDirsText(settings.ExcludeDirs());
    for (size_t i = 0; i < excluded.size(); ++i) {
        out += i ? ",\n  " : "\n  ";
        out += "{\"path\": " + JsonString(excluded[i].Path);
        out += ", \"enabled\": " + std::string(excluded[i].Enabled ? "true" : "false") + "}";
    }
    return out + "]}\n";
}

int RunSettings(const Cli::TArgs& args)
{
    // The command takes no positional arguments, and the first stray one is named in the usage
    // error.
    if (!args.Positional.empty()) throw Cli::EUsage("unexpected argument " + args.Positional[0]);
    TVXSettings settings;
    if (args.Has("--init")) {
        // --init replaces what the file says: a file that cannot be read is
        // reported and then written anew.
        try {
            settings.Load();
        } catch (const Exception& e) {
            std::fprintf(stderr, "lintwell-cli settings: %s; --init writes the settings anew\n", e.Message().c_str());
        }
        // Defaults are applied after the load so they replace whatever was read. Drives that fail
        // the hard-link probe are only reported and do not stop the save.
        settings.InitDefaults(true, true, true);
        for (const TVXSettings::TProbeFailure& f : settings.ProbeFailures())
            std::fprintf(stderr, "lintwell-cli settings: drive %s left out: hard links cannot be made there (%s)\n",
                         f.Drive.c_str(), f.Reason.c_str());
        settings.Save();
    } else {
        // Without --init a load failure is not caught here and ends the command through main's
        // handlers.
        settings.Load();
    }
    // This is checked after any Save, so with --init it shows whether the write left a file. The
    // name is resolved through symlinks first, so a link counts by its target.
    bool existed = Platform::FileExistsNative(Platform::ResolveSymlinkNative(settings.IniFileName()));
    if (args.Has("--json")) std::fputs(JsonText(settings, existed).c_str(), stdout);
    else PrintText(settings, existed);
    return Cli::ExitDone;
}

// Registered during static initialization, before main runs, so main's lookup finds "settings" by
// name.
Cli::TRegistrar GSettings({"settings",
                           "settings [--init] [--json]",
                           "Show the program settings; --init detects settings directories, switches every "
                           "option on, sets the default excluded directories and saves",
                           {},
                           {"--init", "--json"},
                           RunSettings});

}   // namespace
