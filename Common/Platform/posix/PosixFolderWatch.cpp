// POSIX backend of folder watching, on inotify or fanotify.
//
// Inotify watches single folders, so a subtree watch keeps one watch per
// folder: folders that appear get theirs (and their own subfolders are
// scanned once the watch is in place, so nothing made in between goes
// unwatched), folders that go or move away lose theirs. A full queue is
// reported as a lost batch and the tree is scanned again for folders that
// lack a watch.
//
// Fanotify (for a privileged process) marks the whole file system once and
// reports each change as the handle of its folder plus the entry's name; the
// folder's handle is opened and its current path read back (once per folder:
// the answer is kept), and changes outside the watched folder are dropped.
// Nothing has to follow folders that appear or go, and there is no
// per-folder limit, but every change of the volume costs a little; so the
// automatic choice takes it only where the watches per folder reach the
// system's limit. Folders that found no watch at the limit are tried again
// now and then; once they have one, the client hears of a lost batch, as
// what changed in between was not seen.
#include "Common/Platform/FolderWatch.h"
#include "Common/Platform/posix/PosixInternal.h"

#include "Common/SysUtils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <unordered_map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

std::atomic<TWatchMethod> ChosenMethod{TWatchMethod::Auto};
std::atomic<int> RetryIntervalMs{30000};

// The folder of a fanotify record: the handle of its folder and the entry's name.
struct TFanotifyName {
    const struct file_handle* Handle = nullptr;
    const char* Name = nullptr;
};

// The first folder-and-name record of a fanotify event (its metadata, and
// the event's bytes as read), if any.
TFanotifyName FanotifyNameOf(const struct fanotify_event_metadata& meta, const char* event)
{
    TFanotifyName r;
    const char* at = event + meta.metadata_len;
    const char* end = event + meta.event_len;
    while (at + sizeof(struct fanotify_event_info_header) <= end) {
        auto* header = reinterpret_cast<const struct fanotify_event_info_header*>(at);
        if (header->len < sizeof *header || at + header->len > end) break;
        if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME &&
            header->len >= sizeof(struct fanotify_event_info_fid) + sizeof(struct file_handle)) {
            auto* fid = reinterpret_cast<const struct fanotify_event_info_fid*>(at);
            auto* handle = reinterpret_cast<const struct file_handle*>(fid->handle);
            const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
            const char* recordEnd = at + header->len;
            if (name < recordEnd && std::memchr(name, 0, static_cast<size_t>(recordEnd - name))) {
                r.Handle = handle;
                r.Name = name;
                return r;
            }
        }
        at += header->len;
    }
    return r;
}

}   // namespace

void SetFolderWatchMethod(TWatchMethod method)
{
    ChosenMethod = method;
}
void SetFolderWatchRetryInterval(int milliseconds)
{
    RetryIntervalMs = milliseconds;
}
TWatchMethod FolderWatchMethod()
{
    return ChosenMethod;
}

struct TDirectoryWatch::TImpl {
    std::string SystemRoot;   // with a trailing delimiter
    std::string NativeRoot;   // without a trailing '/'
    uint32_t Filter = 0;
    bool Subtree = false;
    TWatchMethod Requested = TWatchMethod::Auto;
    dev_t Device = 0;
    int Inotify = -1;
    int CancelEvent = -1;
    // The whole-volume watch: the fanotify group, the root folder (its mount
    // opens the handles), and the paths of folder handles seen lately
    // ("" for a folder outside the watch or gone).
    std::atomic<bool> WholeVolume{false};
    int Fanotify = -1;
    int RootFd = -1;
    std::string VolumeRoot;   // the root's path as the system gives it back (no links in it)
    std::unordered_map<std::string, std::string> FolderPaths;
    std::atomic<bool> Cancelled{false};
    // Watch descriptor -> the folder's path relative to the root, in system
    // form with a trailing delimiter ("" for the root itself).
    std::map<int, std::string> Folders;
    mutable std::mutex Lock;   // Folders and the notes
    std::vector<std::string> Notes;
    bool LimitNoted = false;
    bool NameNoted = false;
    // Folders (relative, as in Folders) whose watch failed at the limit,
    // and when they are tried again. Under Lock.
    std::vector<std::string> LimitFailed;
    std::chrono::steady_clock::time_point NextRetry;

    uint32_t Mask() const
    {
        uint32_t mask =
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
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

    // The per-user limit of watches was reached: says which limit it is (the
    // machine's, or a lower one of the user namespace the process runs in)
    // and how to raise it. Under Lock.
    void NoteLimit()
    {
        std::string key = "fs.inotify.max_user_watches", limit, own;
        ReadWholeFileNative("/proc/sys/fs/inotify/max_user_watches", limit);
        ReadWholeFileNative("/proc/sys/user/max_inotify_watches", own);
        limit = Trim(limit);
        own = Trim(own);
        auto number = [](const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); };
        if (!own.empty() && (limit.empty() || number(own) < number(limit))) {
            key = "user.max_inotify_watches";
            limit = own;
        }
        Note(LimitNoted, Format("Folder watching reached the system's limit of %s watched folders per user (%s); "
                                "folders beyond it are not watched for now and are tried again every 30 seconds. "
                                "Raise it with \"sysctl %s=524288\" (and in /etc/sysctl.d to keep it).",
                                limit.empty() ? std::string("?") : limit, key, key));
    }

    // Adds a watch for one folder; false when it cannot be watched. Under Lock.
    bool AddOne(const std::string& relative)
    {
        int wd = ::inotify_add_watch(Inotify, NativeOf(relative).c_str(), Mask());
        if (wd < 0) {
            if (errno == ENOSPC) {
                if (LimitFailed.empty())
                    NextRetry = std::chrono::steady_clock::now() + std::chrono::milliseconds(RetryIntervalMs.load());
                LimitFailed.push_back(relative);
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
                    std::string bad = native;
                    bad += '/';
                    bad += name;
                    NoteBadName(bad);
                    continue;
                }
                pending.push_back(rel + name + PathDelim);
            }
            ::closedir(d);
        }
    }

    void NoteBadName(const std::string& native)
    {
        Note(NameNoted,
             Format("Folder watching skips \"%s\": a name with a backslash cannot be a system path", native));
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

    // After watches were added: folders that failed at the limit either move
    // the watch onto the whole volume (automatic choice, where the process
    // may) or are noted. True when the watch moved (the client must take it
    // as a lost batch: what changed meanwhile was not seen). Under Lock.
    bool SettleLimit()
    {
        if (LimitFailed.empty() || WholeVolume) return false;
        if (Requested == TWatchMethod::Auto && SwitchToVolume()) return true;
        NoteLimit();
        return false;
    }

    bool SwitchToVolume()
    {
        RootFd = ::open(NativeRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (RootFd >= 0 && OpenVolume()) {
            ::close(Inotify);
            Inotify = -1;
            Folders.clear();
            LimitFailed.clear();
            WholeVolume = true;
            return true;
        }
        if (RootFd >= 0) ::close(RootFd);
        RootFd = -1;
        // Not again: the process may not, and that will not change.
        Requested = TWatchMethod::PerFolder;
        return false;
    }

    // Gives the folders that failed at the limit another try when it is
    // time; true when one of them (or a folder below it) has a watch now.
    // Under Lock.
    bool RetryLimitFailed()
    {
        if (LimitFailed.empty() || std::chrono::steady_clock::now() < NextRetry) return false;
        std::vector<std::string> failed;
        failed.swap(LimitFailed);
        size_t before = Folders.size();
        for (const std::string& rel : failed) {
            struct stat st;
            if (::lstat(NativeOf(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) AddTree(rel);
        }
        if (!LimitFailed.empty())
            NextRetry = std::chrono::steady_clock::now() + std::chrono::milliseconds(RetryIntervalMs.load());
        return Folders.size() > before;
    }

    // --- The whole-volume watch ---

    uint64_t VolumeMask() const
    {
        uint64_t mask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ONDIR;
        if (Filter & (fwSize | fwLastWrite)) mask |= FAN_MODIFY;
        if (Filter & fwAttributes) mask |= FAN_ATTRIB;
        return mask;
    }

    // Marks the root's file system; errno set and false when the process
    // may not or the volume cannot report folder handles. RootFd is open.
    bool OpenVolume()
    {
        int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME,
                                 O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (fd < 0) return false;
        // The root must come back from its own handle, or no change could be placed.
        std::string back;
        if (::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, VolumeMask(), RootFd, nullptr) != 0 ||
            !PathOfHandle(RootHandle(), back)) {
            int code = errno ? errno : EOPNOTSUPP;
            ::close(fd);
            errno = code;
            return false;
        }
        VolumeRoot = back;
        Fanotify = fd;
        return true;
    }

    // The root's handle in the bytes a fanotify record carries; "" when the
    // volume has none.
    std::string RootHandle() const
    {
        std::string bytes(sizeof(struct file_handle) + MAX_HANDLE_SZ, '\0');
        auto* h = reinterpret_cast<struct file_handle*>(bytes.data());
        h->handle_bytes = MAX_HANDLE_SZ;
        int mountId = 0;
        if (::name_to_handle_at(RootFd, "", h, &mountId, AT_EMPTY_PATH) != 0) return "";
        bytes.resize(sizeof(struct file_handle) + h->handle_bytes);
        return bytes;
    }

    // The current path of the folder with the given handle (as the bytes
    // of a struct file_handle); false when it is gone or cannot be opened.
    bool PathOfHandle(const std::string& handle, std::string& path) const
    {
        if (handle.size() < sizeof(struct file_handle)) {
            errno = EOPNOTSUPP;
            return false;
        }
        std::string copy = handle;   // open_by_handle_at wants it writable and aligned
        int fd = ::open_by_handle_at(RootFd, reinterpret_cast<struct file_handle*>(copy.data()),
                                     O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        char link[PATH_MAX + 1];
        std::string proc = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = ::fstat(fd, &st) == 0 && st.st_nlink > 0 ? ::readlink(proc.c_str(), link, PATH_MAX) : -1;
        int code = errno;
        ::close(fd);
        if (n <= 0 || n >= PATH_MAX || link[0] != '/') {
            errno = n <= 0 ? (code ? code : ENOENT) : ENAMETOOLONG;
            return false;
        }
        path.assign(link, static_cast<size_t>(n));
        return true;
    }

    // The folder of a record relative to the root in system form with a
    // trailing delimiter; false for a folder outside the watch, gone, or
    // one whose name cannot be a system path. Under Lock.
    bool RelativeFolder(const struct file_handle* handle, std::string& relative)
    {
        std::string key(reinterpret_cast<const char*>(handle), sizeof(struct file_handle) + handle->handle_bytes);
        auto found = FolderPaths.find(key);
        if (found == FolderPaths.end()) {
            std::string native, rel;
            bool inside = false;
            if (PathOfHandle(key, native)) {
                std::string prefix = VolumeRoot == "/" ? "/" : VolumeRoot + "/";
                if (native == VolumeRoot) {
                    inside = true;
                } else if (native.compare(0, prefix.size(), prefix) == 0) {
                    rel = native.substr(prefix.size());
                    if (rel.find('\\') != std::string::npos) {
                        NoteBadName(native);
                    } else {
                        inside = true;
                        rel = StringReplaceAll(rel, "/", "\\") + PathDelim;
                    }
                }
            }
            if (FolderPaths.size() >= 65536) FolderPaths.clear();
            // "\n" cannot start a relative folder: it marks one outside.
            found = FolderPaths.emplace(key, inside ? rel : std::string("\n")).first;
        }
        if (found->second == "\n") return false;
        relative = found->second;
        return true;
    }

    // Turns one fanotify event into records. The system may merge changes
    // of one name into one event; then the order follows what is there now
    // (a name that exists was removed first, else added first). Under Lock.
    void HandleVolume(const struct fanotify_event_metadata& event, const char* bytes,
                      std::vector<TFolderChange>& changes, bool& overflow)
    {
        const struct fanotify_event_metadata* meta = &event;
        if (meta->mask & FAN_Q_OVERFLOW) {
            overflow = true;
            return;
        }
        bool isDir = (meta->mask & FAN_ONDIR) != 0;
        TFanotifyName info = FanotifyNameOf(event, bytes);
        if (!info.Handle) return;
        std::string relative;
        bool inside = RelativeFolder(info.Handle, relative);
        // A folder that moves or goes within the watch, or into or out of
        // it, changes the paths of the handles below it; a folder that moves
        // between two places outside changes nothing kept for the watch.
        if (isDir && inside && (meta->mask & (FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE))) FolderPaths.clear();
        if (!inside || (!Subtree && !relative.empty())) return;
        std::string name = info.Name;
        if (name.empty() || name == ".") return;
        if (name.find('\\') != std::string::npos) {
            NoteBadName(NativeOf(relative) + "/" + name);
            return;
        }
        std::string path = SystemRoot + relative + name;
        bool gone = (meta->mask & (FAN_DELETE | FAN_MOVED_FROM)) != 0;
        bool came = (meta->mask & (FAN_CREATE | FAN_MOVED_TO)) != 0;
        bool goneFirst = false;
        if (gone && came) {
            struct stat st;
            goneFirst = ::lstat((NativeOf(relative) + "/" + name).c_str(), &st) == 0;
        }
        bool wanted = Wanted(isDir);
        auto add = [&](uint64_t bit, int action, bool want) {
            if ((meta->mask & bit) && want) changes.push_back({action, path});
        };
        auto addGone = [&] {
            add(FAN_DELETE, faRemoved, wanted);
            add(FAN_MOVED_FROM, faRenamedOld, wanted);
        };
        if (goneFirst) addGone();
        add(FAN_CREATE, faAdded, wanted);
        add(FAN_MOVED_TO, faRenamedNew, wanted);
        add(FAN_MODIFY | FAN_ATTRIB, faModified, !isDir || came);
        if (!goneFirst) addGone();
    }

    // Reads what is queued, a bounded amount at a time (the whole volume
    // may never fall quiet); false when nothing was.
    bool ReadVolume(std::vector<TFolderChange>& changes, bool& overflow)
    {
        alignas(struct fanotify_event_metadata) char buffer[65536];
        bool any = false;
        for (int reads = 0; reads < 32; ++reads) {
            ssize_t n = ::read(Fanotify, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            any = true;
            std::lock_guard<std::mutex> guard(Lock);
            // Events are aligned to 4 bytes only: each one's metadata is copied out.
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct fanotify_event_metadata)) <= n;) {
                struct fanotify_event_metadata meta;
                std::memcpy(&meta, buffer + at, sizeof meta);
                if (meta.event_len < sizeof meta || meta.metadata_len < sizeof meta || at + meta.event_len > n) break;
                if (meta.fd >= 0) ::close(meta.fd);
                if (meta.vers == FANOTIFY_METADATA_VERSION) HandleVolume(meta, buffer + at, changes, overflow);
                at += meta.event_len;
            }
        }
        return any;
    }
};

TDirectoryWatch::TDirectoryWatch(const std::string& systemDir, uint32_t filter, bool subtree, TWatchMethod method)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->SystemRoot = IncludeTrailingPathDelimiter(systemDir);
    FImpl->Filter = filter;
    FImpl->Subtree = subtree;
    auto raise = [&](int code) {
        if (FImpl->Inotify >= 0) ::close(FImpl->Inotify);
        if (FImpl->CancelEvent >= 0) ::close(FImpl->CancelEvent);
        if (FImpl->RootFd >= 0) ::close(FImpl->RootFd);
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
    FImpl->CancelEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FImpl->CancelEvent < 0) raise(errno);
    FImpl->Requested = method;
    if (method == TWatchMethod::WholeVolume) {
        FImpl->RootFd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (FImpl->RootFd >= 0 && FImpl->OpenVolume()) {
            FImpl->WholeVolume = true;
            return;
        }
        raise(errno);
    }
    FImpl->Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FImpl->Inotify < 0) raise(errno);
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    if (!FImpl->AddOne("")) {
        int code = errno;
        // Not even the root at the limit: the whole volume, where allowed.
        if (FImpl->SettleLimit()) return;
        raise(code);
    }
    // The root has its watch (the same again for the walk); now the folders below it.
    if (subtree) FImpl->AddTree("");
    FImpl->SettleLimit();
}

TDirectoryWatch::~TDirectoryWatch()
{
    if (FImpl->Inotify >= 0) ::close(FImpl->Inotify);
    if (FImpl->Fanotify >= 0) ::close(FImpl->Fanotify);
    if (FImpl->RootFd >= 0) ::close(FImpl->RootFd);
    ::close(FImpl->CancelEvent);
}

TDirectoryWatch::TWaitResult TDirectoryWatch::Wait(int timeoutMs, std::vector<TFolderChange>& changes, bool& overflow)
{
    overflow = false;
    if (FImpl->Cancelled) return wrCancelled;
    if (!FImpl->WholeVolume) {
        std::lock_guard<std::mutex> guard(FImpl->Lock);
        if (FImpl->RetryLimitFailed() || FImpl->SettleLimit()) {
            overflow = true;
            return wrChanges;
        }
        if (!FImpl->LimitFailed.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FImpl->NextRetry -
                                                                              std::chrono::steady_clock::now())
                            .count() +
                        1;
            if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(std::max<long long>(left, 0));
        }
    }
    int source = FImpl->WholeVolume ? FImpl->Fanotify : FImpl->Inotify;
    struct pollfd p[2] = {{FImpl->CancelEvent, POLLIN, 0}, {source, POLLIN, 0}};
    int r;
    while ((r = ::poll(p, 2, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (r < 0) {
        Posix::FailErrno();
        return wrFailed;
    }
    if (FImpl->Cancelled || (p[0].revents & POLLIN)) return wrCancelled;
    if (r == 0) {
        if (FImpl->WholeVolume) return wrTimeout;
        std::lock_guard<std::mutex> guard(FImpl->Lock);
        if (!FImpl->RetryLimitFailed()) return wrTimeout;
        overflow = true;
        return wrChanges;
    }
    if (FImpl->WholeVolume) return FImpl->ReadVolume(changes, overflow) ? wrChanges : wrTimeout;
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
    if (::write(FImpl->CancelEvent, &one, sizeof one) < 0) {
    }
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
    if (FImpl->WholeVolume) return 1;
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    return static_cast<int>(FImpl->Folders.size());
}

TWatchMethod TDirectoryWatch::Method() const
{
    return FImpl->WholeVolume ? TWatchMethod::WholeVolume : TWatchMethod::PerFolder;
}

bool WholeVolumeWatchAvailable(const std::string& systemDir, std::string& why)
{
    try {
        TDirectoryWatch probe(systemDir, fwFileName, true, TWatchMethod::WholeVolume);
        return true;
    } catch (const Exception& e) {
        why = e.Message();
        return false;
    }
}

}   // namespace Platform
