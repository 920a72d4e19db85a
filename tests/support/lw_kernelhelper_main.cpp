// lw_kernelhelper: a second process for the kernel's two-process tests. It
// works on the drives of its environment (the test's LINTWELL_DRIVES and
// settings folder) through its own hard-link manager.
//
//   lw_kernelhelper link SOURCE TARGET [SOURCE TARGET ...]
//       MakeLink of each target to its source, saving the record each time;
//       exit code 3 when one of them was not linked.
//   lw_kernelhelper churn SOURCE TARGET READY
//       links the target to the source and drops the link again, forever
//       (the test kills it at some instant); creates READY after the first
//       round. SIGINT, SIGTERM and SIGHUP stop it at the next safe point:
//       exit code 4.
#include "Common/LiteTools.h"
#include "VXCommon/VXHardLinksKernel.h"

#include <cstdio>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: lw_kernelhelper link SOURCE TARGET ... | churn SOURCE TARGET READY\n");
    return 2;
}

void Announce(const std::string& readyFile)
{
    std::string temp = readyFile + ".part";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fclose(f);
        std::rename(temp.c_str(), readyFile.c_str());
    }
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return Usage();
    std::string command = argv[1];
    try {
        THardLinkManager manager;
        if (command == "link" && argc >= 4 && argc % 2 == 0) {
            int failed = 0;
            for (int i = 2; i + 1 < argc; i += 2)
                if (manager.MakeLink(argv[i + 1], true, argv[i]) != hlrDone) ++failed;
            return failed == 0 ? 0 : 3;
        }
        if (command == "churn" && argc == 5) {
            Platform::InstallStopHandler();
            for (bool first = true;; first = false) {
                manager.MakeLink(argv[3], true, argv[2]);
                manager.DropLink(argv[3], true);
                if (first) Announce(argv[4]);
            }
        }
        return Usage();
    } catch (const EAbort&) {
        return 4;
    } catch (const Exception& e) {
        std::fprintf(stderr, "lw_kernelhelper: %s: %s\n", e.ClassName(), e.Message().c_str());
        return 1;
    }
}
