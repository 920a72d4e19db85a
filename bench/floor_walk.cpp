// The floor of a same-file search: what any search of a folder must do and
// nothing more, to measure the real search against.
//
//   bench_floor DIR
//
// It walks DIR (no symbolic link followed, the folder's own volume only),
// reads the information of every entry, and then reads only the bytes no
// search can skip: the first 4 KiB of the regular files that share their
// size with another file, and the rest of the files whose bytes so far still
// match another file's, chunk by chunk, so that the files that turn out
// equal are read whole and the others only up to the chunk where they part.
// Hard links of one file are read once. One thread, plain reads, no check
// sums kept beyond a cheap hash of each chunk. Prints what it did.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct TFloorFile {
    std::string Path;
    int64_t Size;
    uint64_t Device;
    uint64_t Inode;
};

std::vector<TFloorFile> Files;
uint64_t Entries = 0;
uint64_t BytesRead = 0;
dev_t RootDevice = 0;

void Walk(int dirFd, const std::string& path)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        ++Entries;
        struct stat st;
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string child = path + '/' + name;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != RootDevice) continue;
            int fd = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) Walk(fd, child);
        } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
            Files.push_back({std::move(child), static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                             static_cast<uint64_t>(st.st_ino)});
        }
    }
    ::closedir(dir);
}

uint64_t Hash(const unsigned char* data, size_t count)
{
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ count;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        h = (h ^ word) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    for (; i < count; ++i) h = (h ^ data[i]) * 0x100000001b3ULL;
    return h;
}

// Reads count bytes at offset of the file (short when the file shrank);
// returns the hash of what was read, or 0 when it could not be read.
uint64_t ReadChunk(int fd, std::vector<unsigned char>& buffer, int64_t offset, int64_t count)
{
    if (fd < 0) return 0;
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, buffer.data() + done, static_cast<size_t>(count - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    BytesRead += static_cast<uint64_t>(done);
    return Hash(buffer.data(), static_cast<size_t>(done)) | 1;
}

// Files of one size whose bytes up to offset are equal: splits them by the
// next chunk until each file stands alone or its end is reached.
uint64_t Refine(std::vector<const TFloorFile*> group, int64_t offset, std::vector<unsigned char>& buffer)
{
    int64_t size = group.front()->Size;
    // Descriptors stay open while the group is small; a large group opens
    // each file for each chunk, as a search would have to.
    bool keepOpen = group.size() <= 256;
    std::unordered_map<const TFloorFile*, int> open;
    auto fdOf = [&](const TFloorFile* f) {
        auto it = open.find(f);
        if (it != open.end()) return it->second;
        int fd = ::open(f->Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (keepOpen) open.emplace(f, fd);
        return fd;
    };
    uint64_t equalFiles = 0;
    struct TLevel {
        std::vector<const TFloorFile*> Files;
        int64_t Offset;
    };
    std::vector<TLevel> work{{std::move(group), offset}};
    while (!work.empty()) {
        TLevel level = std::move(work.back());
        work.pop_back();
        if (level.Offset >= size) {
            equalFiles += level.Files.size();
            continue;
        }
        int64_t chunk = std::min<int64_t>(int64_t(1) << 20, level.Offset * 4);
        chunk = std::min(chunk, size - level.Offset);
        std::unordered_map<uint64_t, std::vector<const TFloorFile*>> byHash;
        for (const TFloorFile* f : level.Files) {
            int fd = fdOf(f);
            uint64_t h = ReadChunk(fd, buffer, level.Offset, chunk);
            if (!keepOpen && fd >= 0) ::close(fd);
            if (h != 0) byHash[h].push_back(f);
        }
        for (auto& [h, same] : byHash)
            if (same.size() >= 2) work.push_back({std::move(same), level.Offset + chunk});
    }
    for (auto& [f, fd] : open)
        if (fd >= 0) ::close(fd);
    return equalFiles;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_floor DIR\n");
        return 2;
    }
    std::string root = argv[1];
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(root.c_str());
        return 1;
    }
    RootDevice = st.st_dev;
    Walk(fd, root);

    // Same size, distinct files (one name per hard-linked file).
    std::unordered_map<int64_t, std::vector<const TFloorFile*>> bySize;
    std::unordered_set<uint64_t> seen;
    for (const TFloorFile& f : Files) {
        if (!seen.insert(f.Inode ^ (f.Device << 48)).second) continue;
        bySize[f.Size].push_back(&f);
    }
    // The heads first, in the order of the files' places on the disk as far
    // as the inode numbers tell it (a file system places data near its inode).
    std::vector<const TFloorFile*> candidates;
    for (auto& [size, group] : bySize)
        if (group.size() >= 2) candidates.insert(candidates.end(), group.begin(), group.end());
    std::sort(candidates.begin(), candidates.end(),
              [](const TFloorFile* a, const TFloorFile* b) { return a->Inode < b->Inode; });
    std::vector<unsigned char> buffer(size_t(1) << 20);
    std::unordered_map<uint64_t, std::vector<const TFloorFile*>> byHead;
    for (const TFloorFile* f : candidates) {
        int fd = ::open(f->Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        uint64_t h = ReadChunk(fd, buffer, 0, std::min<int64_t>(4096, f->Size));
        if (fd >= 0) ::close(fd);
        if (h != 0) byHead[h * 31 + static_cast<uint64_t>(f->Size)].push_back(f);
    }
    uint64_t equalFiles = 0;
    for (auto& [key, group] : byHead)
        if (group.size() >= 2) equalFiles += Refine(std::move(group), 4096, buffer);
    std::printf("entries %llu, files %zu, same-size files %llu, files equal to another %llu, bytes read %llu\n",
                static_cast<unsigned long long>(Entries), Files.size(),
                static_cast<unsigned long long>(candidates.size()), static_cast<unsigned long long>(equalFiles),
                static_cast<unsigned long long>(BytesRead));
    return 0;
}
