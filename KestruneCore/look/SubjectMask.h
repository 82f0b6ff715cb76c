#pragma once

#include <memory>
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

    /// The program's subject engine: the people that the shared person network finds (the only subjects a
    /// network here is trained for); none when that network cannot be loaded.
    static std::shared_ptr<const SubjectMask> shared();
};

/// Subjects as the people that a PersonMask engine finds.
class SubjectMaskOfPeople final : public SubjectMask {
public:
    explicit SubjectMaskOfPeople(std::shared_ptr<const PersonMask> people) : people_(std::move(people)) {}
    std::optional<Mask> mask(const Bitmap& picture) const override { return people_->mask(picture); }

private:
    std::shared_ptr<const PersonMask> people_;
};

}  // namespace kestrune
