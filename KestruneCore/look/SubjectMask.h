#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "KestruneCore/look/PersonMask.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// A segmentation engine that finds the subject of a picture (what a sticker cut-out keeps): the same
/// 8-bit coverage as PersonMask::Mask at the picture's size, none when it finds no subject. Implementations
/// are immutable once made and may serve several threads at once.
class SubjectMask {
public:
    using Mask = PersonMask::Mask;

    virtual ~SubjectMask() = default;

    /// The subject of `picture` (8-bit RGBA, sRGB, rows top to bottom); none when there is none. Throws
    /// PersonMaskError when the segmentation cannot run.
    virtual std::optional<Mask> mask(const Bitmap& picture) const = 0;

    /// The program's subject engine: the people that the shared person network finds, else the picture's
    /// salient object (SalientObjectMask), with the last masks kept (CachedSubjectMask). Never none.
    static std::shared_ptr<const SubjectMask> shared();
    /// The people that the shared person network finds, nothing else (quick enough for every frame of a
    /// video); null when the person network cannot be loaded.
    static std::shared_ptr<const SubjectMask> sharedPeople();
};

/// Subjects as the people that a PersonMask engine finds.
class SubjectMaskOfPeople final : public SubjectMask {
public:
    explicit SubjectMaskOfPeople(std::shared_ptr<const PersonMask> people) : people_(std::move(people)) {}
    std::optional<Mask> mask(const Bitmap& picture) const override { return people_->mask(picture); }

private:
    std::shared_ptr<const PersonMask> people_;
};

/// People first, else the one object that stands out: the mask of `people` when it finds someone, otherwise
/// (no person, a person engine that cannot run or is missing, or a picture whose ground is already clear,
/// see SalientObjectMask::hasClearGround) the mask of `objects`.
class SubjectMaskOfPeopleOrObject final : public SubjectMask {
public:
    SubjectMaskOfPeopleOrObject(std::shared_ptr<const PersonMask> people,
                                std::shared_ptr<const SubjectMask> objects)
        : people_(std::move(people)), objects_(std::move(objects)) {}
    std::optional<Mask> mask(const Bitmap& picture) const override;

private:
    std::shared_ptr<const PersonMask> people_;
    std::shared_ptr<const SubjectMask> objects_;
};

/// Keeps the masks of the last `capacity` pictures that `engine` found (with or without a subject), so that
/// a still shown on many frames is segmented once. Pictures are told apart by their size and two 64-bit
/// hashes of their pixels; the least recently used mask goes first. Errors are not kept. Safe on several
/// threads: two threads missing the same picture at once both segment it.
class CachedSubjectMask final : public SubjectMask {
public:
    explicit CachedSubjectMask(std::shared_ptr<const SubjectMask> engine, std::size_t capacity = 8)
        : engine_(std::move(engine)), capacity_(capacity) {}
    std::optional<Mask> mask(const Bitmap& picture) const override;

private:
    struct Entry {
        int width = 0, height = 0;
        std::uint64_t hash1 = 0, hash2 = 0;
        std::optional<Mask> mask;
    };

    std::shared_ptr<const SubjectMask> engine_;
    std::size_t capacity_;
    mutable std::mutex lock_;
    mutable std::list<Entry> entries_;  // most recently used first
};

}  // namespace kestrune
