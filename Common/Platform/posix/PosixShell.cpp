// POSIX backend: opening a folder in the desktop's file manager through
// the desktop's default handler, started detached so that no child is
// left for this program to reap.
#include "Common/Platform/Platform.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

bool ShellExploreCommand(const std::string& systemPath, std::vector<std::string>& command)
{
    std::string native;
    if (!SystemToNative(systemPath, native)) {
        SetLastError(ENOENT);
        return false;
    }
    command = {"xdg-open", native};
    return true;
}

bool ShellExplore(const std::string& systemPath)
{
    std::vector<std::string> command;
    if (!ShellExploreCommand(systemPath, command)) return false;
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A middle process starts the opener in a session of its own and ends
    // at once; the opener is adopted by init.
    pid_t middle = ::fork();
    if (middle < 0) {
        SetLastError(errno);
        return false;
    }
    if (middle == 0) {
        ::setsid();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t opener;
        int rc = posix_spawnp(&opener, argv[0], &actions, nullptr, argv.data(), environ);
        ::_exit(rc == 0 ? 0 : 127);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        SetLastError(ENOENT);
        return false;
    }
    return true;
}

}   // namespace Platform
