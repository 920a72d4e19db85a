// The `demo` command behind `make run`: shows this machine's drive table,
// then builds a small sample drive with duplicate files in a temporary
// folder (with its own settings and runtime folders, so nothing of the
// user's is touched) and runs the real commands on it one after another:
// settings, find, link, list, detach. Everything it made is removed at the end.
#include "tools/CliCommon.h"

#include "Common/LiteTools.h"
#include "Common/Platform/Platform.h"
#include "Common/WinTools.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#ifdef _WIN32
#include <process.h>
#endif
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Wraps text in single quotes for a POSIX shell, and each quote inside becomes '\'' (close,
// escaped quote, reopen), so it's turns into 'it'\''s'.
std::string Quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The missing parent folders are made first, and binary mode keeps the sample bytes exactly as
// given, with no line-end translation.
void WriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Sample content: deterministic bytes of the given size.
std::string Content(size_t size, unsigned seed)
{
    // Each byte is the top eight bits of a linear congruential step, so the same size and seed
    // always give the same bytes; seed 1 starts x at 2654435762.
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Owns a temporary folder holding a sample drive, a config folder and a runtime folder, and runs
// the program against them; the destructor removes the whole folder, so everything a run made goes
// with the object.
class TDemo {
public:
    TDemo()
    {
        // Twelve characters of a new GUID keep the folders of separate runs apart in the shared
        // temporary folder.
        FRoot = fs::path(Platform::TempDirNative()) / ("lintwell-demo-" + NewCompactGUID().substr(0, 12));
        FDrive = FRoot / "drive";
        fs::create_directories(FDrive);
        fs::create_directories(FRoot / "config");
        fs::create_directories(FRoot / "run");
        // The runtime folder gets owner-only access (0700), the mode the XDG base directory rules
        // require of XDG_RUNTIME_DIR, which Run points here.
        fs::permissions(FRoot / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~TDemo()
    {
        // The error-code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }

    const fs::path& Drive() const { return FDrive; }

    // Runs one command of this program in the demo's environment, showing
    // it as the user would type it.
    int Run(const std::vector<std::string>& args)
    {
        std::string shown;
        // An argument is shown bare unless it holds a space, a single quote or a backslash, in
        // which case it is shown in shell quotes.
        for (const std::string& a : args) shown += " " + (a.find_first_of(" '\\") == std::string::npos ? a : Quoted(a));
        std::printf("\n$ lintwell-cli%s\n", shown.c_str());
        std::fflush(stdout);
#ifdef _WIN32
        // No shell to set the variables for one command: they are set here
        // and the program inherits them.
        const std::pair<const char*, std::string> env[] = {{"LINTWELL_DRIVES", "D=" + FDrive.string()},
                                                           {"LINTWELL_COMMON_APPDATA", (FRoot / "config").string()},
                                                           {"LINTWELL_USER_APPDATA", (FRoot / "config").string()},
                                                           {"LINTWELL_RUNTIME_DIR", (FRoot / "run").string()},
                                                           {"TMP", FRoot.string()},
                                                           {"TEMP", FRoot.string()},
                                                           {"LINTWELL_SYSLOG", "0"}};
        for (const auto& [name, value] : env) _putenv_s(name, value.c_str());
        std::string exe = Platform::ExecutablePath();
        // Quoted as the C runtime reads its command line back: backslashes
        // before a quote are doubled.
        auto quote = [](const std::string& a) {
            std::string out = "\"";
            size_t slashes = 0;
            for (char c : a) {
                if (c == '\\') {
                    ++slashes;
                    continue;
                }
                out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
                slashes = 0;
                out += c;
            }
            out.append(slashes * 2, '\\');
            return out + "\"";
        };
        std::vector<std::string> quoted = {quote(exe)};
        for (const std::string& a : args) quoted.push_back(quote(a));
        std::vector<const char*> argv;
        for (const std::string& a : quoted) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // With _P_WAIT the call blocks until the child ends and returns its exit code.
        int rc = static_cast<int>(_spawnv(_P_WAIT, exe.c_str(), argv.data()));
#else
        // Assignments written before the command set these variables for that one command only,
        // pointing the drive, config, runtime and temporary folders into the demo folder.
        std::string env = "LINTWELL_DRIVES=" + Quoted("D=" + FDrive.string()) +
                          " LINTWELL_COMMON_APPDATA=" + Quoted((FRoot / "config").string()) +
                          " XDG_CONFIG_HOME=" + Quoted((FRoot / "config").string()) +
                          " XDG_RUNTIME_DIR=" + Quoted((FRoot / "run").string()) + " TMPDIR=" + Quoted(FRoot.string()) +
                          " LINTWELL_SYSLOG=0";
        std::string command = env + " " + Quoted(Platform::ExecutablePath());
        for (const std::string& a : args) command += " " + Quoted(a);
        // Standard error is merged into standard output so messages keep their order; the value
        // std::system returns is only compared with 0.
        int rc = std::system((command + " 2>&1").c_str());
#endif
        std::fflush(stdout);
        return rc;
    }

    void ShowLinks(const std::vector<std::string>& files)
    {
        std::printf("\nLink counts on the sample drive:\n");
        // Through the layer: the standard library does not count links on
        // every system.
        for (auto& f : files) {
            Platform::TFile file;
            Platform::TFileInfo info;
            // GetInfo runs only when the file opened, and either failure prints missing instead of
            // a count.
            bool seen = file.OpenNative((FDrive / f).string(), Platform::TFile::omRead) && file.GetInfo(info);
            std::printf("  %-36s %s\n", f.c_str(), seen ? std::to_string(info.LinkCount).c_str() : "missing");
        }
    }

private:
    fs::path FRoot;
    fs::path FDrive;
};

int RunDemo(const Cli::TArgs&)
{
    const auto& drives = Platform::DriveTable();
    std::printf("This machine's drive table (%zu drive%s):\n", drives.size(), drives.size() == 1 ? "" : "s");
    for (const Platform::TDriveEntry& drive : drives) {
        // The length is divided by 1024 cubed to give GiB, so 2147483648 prints as 2.0.
        int64_t length = GetDiskLength(std::string(1, drive.Letter) + ":", false);
        std::printf("  %c:  %-40s %10.1f GiB\n", drive.Letter, drive.Root.c_str(),
                    static_cast<double>(length) / (1024.0 * 1024.0 * 1024.0));
    }

    TDemo demo;
    std::printf("\nA sample drive D: with duplicate files is made in %s\n", demo.Drive().string().c_str());
    // Three copies of one photo and two of one report, plus notes.txt with its own seed, give two
    // groups of identical files and one unique file.
    const std::vector<std::string> files = {"photos/2023/beach.jpg",     "backup/photos/beach.jpg",
                                            "backup/old/beach copy.jpg", "docs/report.txt",
                                            "backup/docs/report.txt",    "docs/notes.txt"};
    std::string photo = Content(300000, 1), report = Content(20000, 2);
    WriteFile(demo.Drive() / files[0], photo);
    WriteFile(demo.Drive() / files[1], photo);
    WriteFile(demo.Drive() / files[2], photo);
    WriteFile(demo.Drive() / files[3], report);
    WriteFile(demo.Drive() / files[4], report);
    WriteFile(demo.Drive() / files[5], Content(5000, 3));
    demo.ShowLinks(files);

    std::string d = demo.Drive().string();
    int failures = 0;
    // Each failed step adds one, and every step runs even when an earlier one has failed.
    failures += demo.Run({"drives"}) != 0;
    failures += demo.Run({"settings", "--init"}) != 0;
    failures += demo.Run({"find", "D:\\"}) != 0;
    failures += demo.Run({"link", "D:\\"}) != 0;
    demo.ShowLinks(files);
    failures += demo.Run({"list", "D"}) != 0;
    // Detach is given a native path on the sample drive, while the earlier commands use D:, so
    // both path forms are used.
    failures += demo.Run({"detach", d + "/backup/docs/report.txt"}) != 0;
    failures += demo.Run({"list", "D"}) != 0;
    demo.ShowLinks(files);
    std::printf("\nThe sample drive is removed again.%s\n",
                failures ? Format(" %d step(s) failed.", failures).c_str() : "");
    return failures ? Cli::ExitFailed : Cli::ExitDone;
}

// The namespace-scope object registers the command at program start; the two empty lists mean it
// takes no options, and RunDemo ignores its arguments.
Cli::TRegistrar GDemo({"demo",
                       "demo",
                       "Show the drive table, then find, link, list and detach files on a sample drive",
                       {},
                       {},
                       RunDemo});

}   // namespace
