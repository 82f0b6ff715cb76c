/*
 * Finds the subject of a picture through a chain of engines: a small cache is asked first, a miss
 * goes to the person engine, and a picture without people goes on to the object engine. The two
 * shared engines are built once, on first use, and kept for the life of the process. The cache's
 * list changes from call to call and is guarded by its own lock.
 */
#include "KestruneCore/look/SubjectMask.h"

#include <cstring>
#include <exception>

#include "KestruneCore/look/PersonMaskSelfie.h"
#include "KestruneCore/look/SalientObjectMask.h"

namespace kestrune {

namespace {

/// Two independent 64-bit hashes of the picture's pixels: FNV-1a over the bytes and a multiply-rotate hash
/// over 8-byte words.
std::pair<std::uint64_t, std::uint64_t> hashes(const Bitmap& picture) {
    const std::uint8_t* bytes = picture.rgba.data();
    const std::size_t n = picture.rgba.size();
    // The byte count seeds the second hash, but width and height enter neither, which is why cache
    // entries compare them separately: 2 × 6 and 3 × 4 pictures with equal bytes hash alike.
    std::uint64_t fnv = 0xcbf29ce484222325ULL, mix = 0x9e3779b97f4a7c15ULL ^ n;
    for (std::size_t i = 0; i < n; ++i) fnv = (fnv ^ bytes[i]) * 0x100000001b3ULL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        mix = ((mix ^ (word * 0xff51afd7ed558ccdULL)) << 27 | (mix ^ (word * 0xff51afd7ed558ccdULL)) >> 37) *
              0xc4ceb9fe1a85ec53ULL;
    }
    // Takes the bytes left after the last whole word: 12 bytes make one word and 4 single steps.
    for (; i < n; ++i) mix = (mix ^ bytes[i]) * 0xc4ceb9fe1a85ec53ULL;
    return {fnv, mix};
}

}  // namespace

std::shared_ptr<const SubjectMask> SubjectMask::shared() {
    static const std::shared_ptr<const SubjectMask> engine = []() -> std::shared_ptr<const SubjectMask> {
        std::shared_ptr<const PersonMask> people;
        try {
            people = PersonMaskSelfie::shared();
        } catch (const std::exception&) {
            // Without the person networks every subject is found as an object.
        }
        return std::make_shared<CachedSubjectMask>(std::make_shared<SubjectMaskOfPeopleOrObject>(
            std::move(people), std::make_shared<SalientObjectMask>()));
    }();
    return engine;
}

// A failed load is kept as null and not tried again. Unlike `shared`, this engine has no mask
// cache around it.
std::shared_ptr<const SubjectMask> SubjectMask::sharedPeople() {
    static const std::shared_ptr<const SubjectMask> engine = []() -> std::shared_ptr<const SubjectMask> {
        try {
            return std::make_shared<SubjectMaskOfPeople>(PersonMaskSelfie::shared());
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return engine;
}

std::optional<SubjectMask::Mask> SubjectMaskOfPeopleOrObject::mask(const Bitmap& picture) const {
    // A cut-out is its own subject, whatever the person network would make of its shape.
    if (people_ && !SalientObjectMask::hasClearGround(picture)) {
        // Only PersonMaskError is caught here; another kind of exception reaches the caller.
        try {
            if (auto found = people_->mask(picture)) return found;
        } catch (const PersonMaskError&) {
            // A person engine that cannot run leaves the picture to the object engine.
        }
    }
    if (!objects_) return std::nullopt;
    return objects_->mask(picture);
}

std::optional<SubjectMask::Mask> CachedSubjectMask::mask(const Bitmap& picture) const {
    const auto [hash1, hash2] = hashes(picture);
    const auto same = [&](const Entry& e) {
        return e.width == picture.width && e.height == picture.height && e.hash1 == hash1 && e.hash2 == hash2;
    };
    {
        std::lock_guard guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (same(*it)) {
                // Relinks the list node at the front without copying its mask.
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().mask;
            }
    }
    // Runs without the lock, so a slow segmentation does not hold up lookups. An exception leaves
    // here before anything is stored.
    std::optional<Mask> found = engine_ ? engine_->mask(picture) : std::nullopt;
    if (capacity_ == 0) return found;
    std::lock_guard guard(lock_);
    // Another thread may have stored the same picture meanwhile; dropping its entry keeps one per
    // picture.
    entries_.remove_if(same);
    entries_.push_front(Entry{picture.width, picture.height, hash1, hash2, found});
    while (entries_.size() > capacity_) entries_.pop_back();
    return found;
}

}  // namespace kestrune
