#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

namespace ChunkedRender {

/// How much of a chunk folder outlives the renders that made it: finished chunks that no running render
/// needs are removed once they were last used longer ago than `age`, and, least recently used first,
/// while all finished chunks together take more than `bytes`.
struct Retention {
    std::chrono::seconds age = std::chrono::hours(24 * 14);
    std::uintmax_t bytes = std::uintmax_t{2} << 30;
};

/// A lock over a whole chunk folder (its file "folder.lock"): renders hold it shared while they claim the
/// folder and decide which chunks to reuse, pruning holds it alone. Waits until it is granted.
/// std::filesystem::filesystem_error when the lock file cannot be opened.
class FolderLock {
public:
    FolderLock(const std::filesystem::path& folder, bool exclusive);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

/// A running render's claim on a chunk folder: the file "render-<UUID>.claim", locked for as long as the
/// claim lives and removed with it, which lists the chunk keys the render uses. Pruning never removes a
/// chunk that a live claim lists, nor the files a live claim's render writes (its partial chunks and its
/// audio file, named after the claim); a claim whose render has died is no longer locked, and its files
/// go. Make a claim while holding the folder's lock.
class FolderClaim {
public:
    /// std::filesystem::filesystem_error when the claim file cannot be made.
    explicit FolderClaim(const std::filesystem::path& folder);
    ~FolderClaim();
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

    /// The render's UUID, lowercase.
    const std::string& id() const { return id_; }
    /// Lists `keys` in the claim (replacing what it listed). std::filesystem::filesystem_error on failure.
    void publish(const std::vector<std::string>& keys);
    /// "<key>.<first 8 digits of the id>.part.mp4": the chunk being written.
    std::filesystem::path partFile(const std::string& key) const;
    /// "<key>.<first 8 digits of the id>.part.m4a": the voice track being written.
    std::filesystem::path voicePartFile(const std::string& key) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::string id_;
    int fd_ = -1;
};

/// A fresh random (version 4) UUID in its lowercase string form.
std::string uuid();

/// Removes from a chunk folder, under its lock held alone: the claims of renders that have died, the
/// partial chunks, partial voice tracks and audio files ("voice-<id>.m4a") of no live claim, and the
/// finished chunks ("<key>.mp4") and voice tracks ("<key>.m4a") that neither `keep` nor a live claim lists and that `retention` lets go (by the time they were last written, which a render
/// renews on every chunk it reuses). Files of other names and subfolders are never touched; failures to
/// remove are ignored.
void prune(const std::filesystem::path& folder, const std::set<std::string>& keep,
           const Retention& retention);

/// Removes from a chunk folder, under its lock held alone, the finished chunks ("<key>.mp4") and voice
/// tracks ("<key>.m4a") of `keys` that no live claim but the one of id `ownId` lists: what a failed render
/// wrote, when keeping it for the next render would cost room the disk does not have. Failures to remove
/// are ignored.
void discard(const std::filesystem::path& folder, const std::set<std::string>& keys, const std::string& ownId);

}  // namespace ChunkedRender

}  // namespace kestrune
