// POSIX backend of folder watching, on inotify. Inotify watches single
// folders, so a subtree watch keeps one watch per folder: folders that
// appear get theirs (and their own subfolders are scanned once the watch is
// in place, so nothing made in between goes unwatched), folders that go or
// move away lose theirs. A full queue is reported as a lost batch and the
// tree is scanned again for folders that lack a watch.
#include "Common/Platform/FolderWatch.h"
#include "Common/Platform/posix/PosixInternal.h"

#include "Common/SysUtils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

struct TDirectoryWatch::TImpl {
    std::string SystemRoot;   // with a trailing delimiter
    std::string NativeRoot;   // without a trailing '/'
    uint32_t Filter = 0;
    bool Subtree = false;
    dev_t Device = 0;
    int Inotify = -1;
    int CancelEvent = -1;
    std::atomic<bool> Cancelled{false};
    // Watch descriptor -> the folder's path relative to the root, in system
    // form with a trailing delimiter ("" for the root itself).
    std::map<int, std::string> Folders;
    mutable std::mutex Lock;   // Folders and the notes
    std::vector<std::string> Notes;
    bool LimitNoted = false;
    bool NameNoted = false;

    uint32_t Mask() const
    {
        uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW |
                        IN_EXCL_UNLINK;
        if (Filter & (fwSize | fwLastWrite)) mask |= IN_MODIFY;
        if (Filter & fwAttributes) mask |= IN_ATTRIB;
        return mask;
    }

    std::string NativeOf(const std::string& relative) const
    {
        std::string native = NativeRoot;
        if (!relative.empty()) native += "/" + StringReplaceAll(ExcludeTrailingPathDelimiter(relative), "\\", "/");
        return native;
    }

    void Note(bool& noted, const std::string& text)
    {
        if (noted) return;
        noted = true;
        Notes.push_back(text);
    }

    // Adds a watch for one folder; false when it cannot be watched. Under Lock.
    bool AddOne(const std::string& relative)
    {
        int wd = ::inotify_add_watch(Inotify, NativeOf(relative).c_str(), Mask());
        if (wd < 0) {
            if (errno == ENOSPC) {
                std::string limit;
                ReadWholeFileNative("/proc/sys/fs/inotify/max_user_watches", limit);
                Note(LimitNoted,
                     Format("Folder watching reached the system's limit of %s watched folders per user "
                            "(fs.inotify.max_user_watches); folders beyond it are not watched. Raise it with "
                            "\"sysctl fs.inotify.max_user_watches=524288\" (and in /etc/sysctl.d to keep it).",
                            Trim(limit).empty() ? std::string("?") : Trim(limit)));
            }
            return false;
        }
        Folders[wd] = relative;
        return true;
    }

    // Watches a folder and, with subtree, every folder below it: each
    // folder's watch is in place before it is listed. Under Lock.
    void AddTree(const std::string& relative)
    {
        std::vector<std::string> pending{relative};
        while (!pending.empty()) {
            std::string rel = pending.back();
            pending.pop_back();
            if (!AddOne(rel)) continue;
            if (!Subtree) continue;
            std::string native = NativeOf(rel);
            DIR* d = ::opendir(native.c_str());
            if (!d) continue;
            while (struct dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
                struct stat st;
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
                if (st.st_dev != Device) continue;   // another volume
                if (name.find('\\') != std::string::npos) {
                    NoteBadName(native + "/" + name);
                    continue;
                }
                pending.push_back(rel + name + PathDelim);
            }
            ::closedir(d);
        }
    }

    void NoteBadName(const std::string& native)
    {
        Note(NameNoted, Format("Folder watching skips \"%s\": a name with a backslash cannot be a system path",
                               native));
    }

    // Drops the watches of a folder and everything below it. Under Lock.
    void RemoveTree(const std::string& relative)
    {
        for (auto it = Folders.begin(); it != Folders.end();) {
            if (it->second.compare(0, relative.size(), relative) == 0) {
                ::inotify_rm_watch(Inotify, it->first);
                it = Folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool Wanted(bool isDir) const { return (Filter & (isDir ? fwDirName : fwFileName)) != 0; }

    // Turns one event into records and watch changes. Under Lock.
    void Handle(const struct inotify_event& ev, std::vector<TFolderChange>& changes, bool& overflow)
    {
        if (ev.mask & IN_Q_OVERFLOW) {
            overflow = true;
            AddTree("");   // folders made while events were lost get their watches
            return;
        }
        auto found = Folders.find(ev.wd);
        if (ev.mask & IN_IGNORED) {
            if (found != Folders.end()) Folders.erase(found);
            return;
        }
        if (found == Folders.end() || ev.len == 0) return;
        std::string name = ev.name;
        bool isDir = (ev.mask & IN_ISDIR) != 0;
        if (name.find('\\') != std::string::npos) {
            NoteBadName(NativeOf(found->second) + "/" + name);
            return;
        }
        std::string relative = found->second + name;
        auto add = [&](int action, bool wanted) {
            if (wanted) changes.push_back({action, SystemRoot + relative});
        };
        if (ev.mask & IN_CREATE) {
            if (isDir && Subtree) AddTree(relative + PathDelim);
            add(faAdded, Wanted(isDir));
        } else if (ev.mask & IN_MOVED_TO) {
            if (isDir && Subtree) AddTree(relative + PathDelim);
            add(faRenamedNew, Wanted(isDir));
        } else if (ev.mask & IN_MOVED_FROM) {
            if (isDir) RemoveTree(relative + PathDelim);
            add(faRenamedOld, Wanted(isDir));
        } else if (ev.mask & IN_DELETE) {
            add(faRemoved, Wanted(isDir));
        } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
            add(faModified, true);
        }
    }
};

TDirectoryWatch::TDirectoryWatch(const std::string& systemDir, uint32_t filter, bool subtree)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->SystemRoot = IncludeTrailingPathDelimiter(systemDir);
    FImpl->Filter = filter;
    FImpl->Subtree = subtree;
    auto raise = [&](int code) {
        if (FImpl->Inotify >= 0) ::close(FImpl->Inotify);
        if (FImpl->CancelEvent >= 0) ::close(FImpl->CancelEvent);
        SetLastError(code);
        throw EOSError(Format("Cannot watch folder \"%s\": %s", systemDir, SystemErrorText(code)), code);
    };
    std::string native;
    if (!SystemToNative(FImpl->SystemRoot, native)) raise(ENOENT);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    FImpl->NativeRoot = native;
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) raise(errno);
    if (!S_ISDIR(st.st_mode)) raise(ENOTDIR);
    FImpl->Device = st.st_dev;
    FImpl->Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FImpl->Inotify < 0) raise(errno);
    FImpl->CancelEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FImpl->CancelEvent < 0) raise(errno);
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    if (!FImpl->AddOne("")) raise(errno);
    // The root has its watch (the same again for the walk); now the folders below it.
    if (subtree) FImpl->AddTree("");
}

TDirectoryWatch::~TDirectoryWatch()
{
    ::close(FImpl->Inotify);
    ::close(FImpl->CancelEvent);
}

TDirectoryWatch::TWaitResult TDirectoryWatch::Wait(int timeoutMs, std::vector<TFolderChange>& changes,
                                                   bool& overflow)
{
    overflow = false;
    if (FImpl->Cancelled) return wrCancelled;
    struct pollfd p[2] = {{FImpl->CancelEvent, POLLIN, 0}, {FImpl->Inotify, POLLIN, 0}};
    int r;
    while ((r = ::poll(p, 2, timeoutMs)) < 0 && errno == EINTR) {}
    if (r < 0) {
        Posix::FailErrno();
        return wrFailed;
    }
    if (FImpl->Cancelled || (p[0].revents & POLLIN)) return wrCancelled;
    if (r == 0) return wrTimeout;
    alignas(struct inotify_event) char buffer[65536];
    bool any = false;
    for (;;) {
        ssize_t n = ::read(FImpl->Inotify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        std::lock_guard<std::mutex> guard(FImpl->Lock);
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(buffer + at);
            FImpl->Handle(*ev, changes, overflow);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
    }
    return any ? wrChanges : wrTimeout;
}

void TDirectoryWatch::Cancel()
{
    FImpl->Cancelled = true;
    uint64_t one = 1;
    if (::write(FImpl->CancelEvent, &one, sizeof one) < 0) {}
}

std::vector<std::string> TDirectoryWatch::TakeNotes()
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    std::vector<std::string> notes;
    notes.swap(FImpl->Notes);
    return notes;
}

int TDirectoryWatch::WatchedFolderCount() const
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    return static_cast<int>(FImpl->Folders.size());
}

} // namespace Platform
