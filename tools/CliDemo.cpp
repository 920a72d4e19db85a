// The `demo` command behind `make run`: shows the drive table the program
// works with (letter, native root, size of the drive's file system). The
// demonstration of searching and linking joins it with those commands.
#include "tools/CliCommon.h"

#include "Common/Platform/Platform.h"
#include "Common/WinTools.h"

#include <cstdio>

namespace {

int RunDemo(const Cli::TArgs&)
{
    const auto& drives = Platform::DriveTable();
    std::printf("Lintwell drive table (%zu drive%s):\n", drives.size(), drives.size() == 1 ? "" : "s");
    for (const Platform::TDriveEntry& drive : drives) {
        int64_t length = GetDiskLength(std::string(1, drive.Letter) + ":", false);
        if (length > 0)
            std::printf("  %c:  %-40s %10.1f GiB\n", drive.Letter, drive.Root.c_str(),
                        static_cast<double>(length) / (1024.0 * 1024.0 * 1024.0));
        else
            std::printf("  %c:  %-40s %14s\n", drive.Letter, drive.Root.c_str(), "unavailable");
    }
    std::printf("\nThe full demonstration (search, link, list and drop links on a sample tree)\n"
                "arrives together with the linking commands.\n");
    return Cli::ExitDone;
}

Cli::TRegistrar GDemo({"demo", "demo", "Show the drive table and demonstrate the program", {}, {}, RunDemo});

} // namespace
