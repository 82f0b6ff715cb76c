#pragma once

#include <memory>
#include <optional>

#include "KestruneCore/look/PersonMask.h"
#include "KestruneCore/look/PersonMaskModel.h"

namespace kestrune {

/// The program's person segmentation: the selfie segmentation networks, the landscape one (256 × 144) for
/// pictures more than 1.2 times as wide as tall and the general one (256 × 256) for all others, so that
/// a 16:9 frame is squeezed less on its way into the network. Measured on the astronaut photograph against
/// a hand-made outline: IoU 0.78 to 0.80 for the landscape network against 0.71 for the general one on a
/// 16:9 frame; on a 9:16 frame both 0.76; on the square photograph itself 0.91 for the general one
/// against 0.88.
class PersonMaskSelfie final : public PersonMask {
public:
    static constexpr double landscapeAspect = 1.2;

    /// `landscape` may be none: then the general network serves every picture.
    PersonMaskSelfie(std::shared_ptr<const PersonMaskModel> general,
                     std::shared_ptr<const PersonMaskModel> landscape);

    /// The networks of PersonMaskModel::defaultFolder(), loaded on first use and kept for the process. Throws
    /// PersonMaskError, the same on every call, when the general network cannot be loaded (a missing or
    /// broken landscape file leaves the general network for every picture). Either failure is written once,
    /// on the first call, as a "person segmentation: " line naming the file and what it costs.
    static std::shared_ptr<const PersonMaskSelfie> shared();

    std::optional<Mask> mask(const Bitmap& picture) const override;

    /// The network that `picture` goes through.
    const PersonMaskModel& networkFor(const Bitmap& picture) const;

private:
    std::shared_ptr<const PersonMaskModel> general_;
    std::shared_ptr<const PersonMaskModel> landscape_;
};

}  // namespace kestrune
