// POSIX backend: what is wrong with a drive list given by the user
// (LINTWELL_DRIVES), in words, so that a list the parser drops entries of
// never leaves the user with an empty or short drive table unexplained.
#include "Common/Platform/posix/PosixInternal.h"

#include "Common/SysUtils.h"

#include <set>
#include <sys/stat.h>

namespace Platform {

std::vector<std::string> DriveListProblems(const std::string& text)
{
    std::vector<std::string> problems;
    std::set<char> letters;
    size_t i = 0;
    while (i <= text.size()) {
        size_t next = text.find(',', i);
        if (next == std::string::npos) next = text.size();
        std::string item = Trim(text.substr(i, next - i));
        i = next + 1;
        if (item.empty() || item[0] == '#' || item[0] == ';') continue;
        // The parser decides what counts; this only says why.
        std::vector<TDriveEntry> taken = Posix::ParseDriveList(item, ',');
        if (taken.empty()) {
            size_t eq = item.find('=');
            std::string why = eq == std::string::npos             ? "no \"=\" between drive letter and folder"
                              : Trim(item.substr(eq + 1)).empty() ? "no folder after \"=\""
                                                                  : "the drive must be one letter A to Z";
            problems.push_back(Format("\"%s\" is left out: %s (form: C=/home/me,D=/srv/data)", item, why));
            continue;
        }
        const TDriveEntry& drive = taken.front();
        if (!letters.insert(drive.Letter).second) {
            problems.push_back(
                Format("\"%s\" is left out: drive %s: is given before", item, std::string(1, drive.Letter)));
            continue;
        }
        struct stat st;
        if (::stat(drive.Root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            problems.push_back(
                Format("drive %s: folder \"%s\" does not exist", std::string(1, drive.Letter), drive.Root));
    }
    return problems;
}

}   // namespace Platform
