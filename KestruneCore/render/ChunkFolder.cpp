/*
 * Lets several renders share one folder of finished chunks and clears out what none of them needs.
 * A FolderLock guards the folder as a whole, while a FolderClaim is a file that stays locked as
 * long as its render lives and lists the keys it uses. prune and discard hold the folder lock
 * exclusively and test claims through inspect: a claim that can be locked belongs to a render that
 * has ended, and one that cannot still protects its keys. Since the kernel drops flock locks once
 * a dead process's descriptors close, a crashed render's claim is recognised without any cleanup
 * of its own.
 */
#include "KestruneCore/render/ChunkFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <system_error>
#include <tuple>

namespace kestrune::ChunkedRender {

namespace fs = std::filesystem;

namespace {

// Reads errno for the error code, so nothing that may change errno can come between the failed
// call and this one.
[[noreturn]] void fail(const std::string& what, const fs::path& file) {
    throw fs::filesystem_error(what, file, std::error_code(errno, std::generic_category()));
}

/// flock that goes on after a signal.
int lockFile(int fd, int operation) {
    int result = 0;
    do result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

void removeQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// Group 1 is the chunk key: 24 lowercase hex digits, the length hashKey produces. Names that don't
// match are neither counted nor removed by prune.
const std::regex& finishedName() {
    static const std::regex r("([0-9a-f]{24})\\.m(p4|4a)");
    return r;
}
// Group 1 is the first 8 digits of the writing render's id, as partFile and voicePartFile put them
// there.
const std::regex& partialName() {
    static const std::regex r("[0-9a-f]{24}\\.([0-9a-f]{8})\\.part\\.m(p4|4a)");
    return r;
}
const std::regex& voiceName() {
    static const std::regex r("voice-([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\\.m4a");
    return r;
}
const std::regex& claimName() {
    static const std::regex r(
        "render-([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\\.claim");
    return r;
}

/// What a claim says: whether its render still runs and, when it does, the keys it lists. A claim that
/// cannot be opened counts as live (it may be being removed by its render), so its files stay.
struct ClaimState {
    bool live = true;
    std::set<std::string> keys;
};

ClaimState inspect(const fs::path& file) {
    ClaimState state;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return state;
    // LOCK_NB makes this a test rather than a wait: a running render holds its claim's lock until
    // it ends, so waiting here would stall the pruning for that long.
    if (lockFile(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: its render has ended without removing it.
        state.live = false;
        removeQuietly(file);
        ::close(fd);
        return state;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // One key per line, the form in which publish writes them.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) state.keys.insert(line);
    return state;
}

}  // namespace

std::string uuid() {
    std::random_device random;
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 4) {
        const std::uint32_t r = random();
        for (int j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    // The high four bits of byte 6 hold the version and the top two of byte 8 the variant: 0xff
    // becomes 0x4f in byte 6 and 0xbf in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

FolderLock::FolderLock(const fs::path& folder, bool exclusive) {
    const fs::path file = folder / "folder.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) fail("cannot open the chunk folder's lock", file);
    if (lockFile(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        // close may overwrite errno, so the lock's own error is kept for fail. The descriptor is
        // closed by hand because no destructor runs for an object whose constructor throws.
        const int error = errno;
        ::close(fd_);
        errno = error;
        fail("cannot lock the chunk folder", file);
    }
}

FolderLock::~FolderLock() {
    ::close(fd_);
}

FolderClaim::FolderClaim(const fs::path& folder) : folder_(folder), id_(uuid()) {
    file_ = folder_ / ("render-" + id_ + ".claim");
    // Between this open and the lock below, the claim looks like that of a dead render. That is
    // why the caller must hold the folder's lock, which keeps prune and discard from inspecting it
    // in between.
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) fail("cannot claim the chunk folder", file_);
    if (lockFile(fd_, LOCK_EX) != 0) {
        const int error = errno;
        ::close(fd_);
        removeQuietly(file_);
        errno = error;
        fail("cannot lock the render's claim", file_);
    }
}

FolderClaim::~FolderClaim() {
    // Removed while still locked, so that no pruning takes it for the claim of a dead render.
    removeQuietly(file_);
    ::close(fd_);
}

void FolderClaim::publish(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) text += key + "\n";
    // Rewrites the file in place, since a new file put in its stead would not carry the lock.
    // ftruncate leaves the write position where it was: without the lseek, a second list after one
    // of 50 bytes would start behind 50 zero bytes.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        fail("cannot write the render's claim", file_);
    // write may take only part of the text, so the loop carries on from what has been written.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write the render's claim", file_);
        done += static_cast<std::size_t>(n);
    }
}

fs::path FolderClaim::partFile(const std::string& key) const {
    return folder_ / (key + "." + id_.substr(0, 8) + ".part.mp4");
}

fs::path FolderClaim::voicePartFile(const std::string& key) const {
    return folder_ / (key + "." + id_.substr(0, 8) + ".part.m4a");
}

void discard(const fs::path& folder, const std::set<std::string>& keys, const std::string& ownId) {
    // The caller must not itself hold a FolderLock on this folder: flock counts each open
    // separately, even within one process, so this would wait for it forever. The same holds for
    // prune.
    const FolderLock lock(folder, true);
    std::set<std::string> others;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // If the folder can't be listed in full, the live claims aren't all known, so nothing is
    // discarded.
    if (ec) return;
    std::smatch match;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        // The render's own claim is skipped because it is still locked and would count as live,
        // shielding the very keys to be discarded.
        if (!std::regex_match(name, match, claimName()) || match[1].str() == ownId) continue;
        ClaimState state = inspect(it->path());
        if (state.live) others.merge(state.keys);
    }
    for (const std::string& key : keys) {
        if (others.contains(key)) continue;
        removeQuietly(folder / (key + ".mp4"));
        removeQuietly(folder / (key + ".m4a"));
    }
}

void prune(const fs::path& folder, const std::set<std::string>& keep, const Retention& retention) {
    const FolderLock lock(folder, true);
    struct Entry {
        fs::path path;
        std::string name;
    };
    // The listing is completed before anything is removed, so that removals don't disturb the
    // iteration and an error midway leaves the folder as it was.
    std::vector<Entry> entries;
    {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return;
            if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
            entries.push_back({it->path(), it->path().filename().string()});
        }
    }

    // The claims first: who still runs, and what they use.
    std::set<std::string> liveIds;
    std::set<std::string> used = keep;
    std::smatch match;
    for (const Entry& entry : entries) {
        if (!std::regex_match(entry.name, match, claimName())) continue;
        const std::string id = match[1].str();
        ClaimState state = inspect(entry.path);
        if (!state.live) continue;
        liveIds.insert(id);
        used.merge(state.keys);
    }
    // Takes both forms of owner: the 8 digits in a partial's name and the whole id in a voice
    // file's name.
    const auto liveOwner = [&](const std::string& prefix) {
        return std::any_of(liveIds.begin(), liveIds.end(),
                           [&](const std::string& id) { return id.starts_with(prefix); });
    };

    // Files being written by renders that have ended, and the finished chunks nobody uses.
    struct Chunk {
        fs::file_time_type used;
        std::uintmax_t bytes = 0;
        fs::path path;
    };
    std::vector<Chunk> unused;
    std::uintmax_t total = 0;
    for (const Entry& entry : entries) {
        std::error_code ec;
        if (std::regex_match(entry.name, match, partialName()) ||
            std::regex_match(entry.name, match, voiceName())) {
            if (!liveOwner(match[1].str())) removeQuietly(entry.path);
            continue;
        }
        if (!std::regex_match(entry.name, match, finishedName())) continue;
        const bool link = fs::symlink_status(entry.path, ec).type() == fs::file_type::symlink;
        // A link counts as 0 bytes, because file_size would follow it and measure its target.
        const std::uintmax_t bytes = link ? 0 : fs::file_size(entry.path, ec);
        if (ec) continue;
        // Chunks in use count towards the total too, though they are never candidates for removal,
        // so they leave less room for the unused ones.
        total += bytes;
        if (used.contains(match[1].str())) continue;
        // A link that poses as a chunk is no chunk of ours: the first to go.
        const fs::file_time_type when =
            link ? fs::file_time_type::min() : fs::last_write_time(entry.path, ec);
        if (ec) continue;
        unused.push_back({when, bytes, entry.path});
    }
    // Least recently written first; the path settles equal times so that the order is fixed.
    std::sort(unused.begin(), unused.end(), [](const Chunk& a, const Chunk& b) {
        return std::tie(a.used, a.path) < std::tie(b.used, b.path);
    });
    const fs::file_time_type oldest = fs::file_time_type::clock::now() - retention.age;
    for (const Chunk& chunk : unused) {
        // With the oldest first, every later chunk is recent enough once this one is, so the loop
        // can stop as soon as the total fits too. With a limit of 10, 7 in use and recent unused
        // chunks of 2 and 3, the total is 12: the 2 goes, 10 fits, and the 3 stays.
        if (chunk.used >= oldest && total <= retention.bytes) break;
        removeQuietly(chunk.path);
        total -= chunk.bytes;
    }
}

}  // namespace kestrune::ChunkedRender
