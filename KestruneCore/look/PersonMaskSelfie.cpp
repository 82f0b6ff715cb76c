#include "KestruneCore/look/PersonMaskSelfie.h"

#include <exception>
#include <string>

namespace kestrune {

PersonMaskSelfie::PersonMaskSelfie(std::shared_ptr<const PersonMaskModel> general,
                                   std::shared_ptr<const PersonMaskModel> landscape)
    : general_(std::move(general)), landscape_(std::move(landscape)) {
    if (!general_) throw PersonMaskError("person model: no general network");
}

std::shared_ptr<const PersonMaskSelfie> PersonMaskSelfie::shared() {
    struct Loaded {
        std::shared_ptr<const PersonMaskSelfie> engine;
        std::string error;
    };
    static const Loaded loaded = [] {
        const auto folder = PersonMaskModel::defaultFolder();
        try {
            auto general = PersonMaskModel::load(folder / PersonMaskModel::generalFile);
            std::shared_ptr<const PersonMaskModel> landscape;
            try {
                landscape = PersonMaskModel::load(folder / PersonMaskModel::landscapeFile);
            } catch (const std::exception&) {
            }
            return Loaded{std::make_shared<const PersonMaskSelfie>(std::move(general), std::move(landscape)),
                          {}};
        } catch (const std::exception& e) {
            return Loaded{nullptr, e.what()};
        }
    }();
    if (!loaded.engine) throw PersonMaskError(loaded.error);
    return loaded.engine;
}

const PersonMaskModel& PersonMaskSelfie::networkFor(const Bitmap& picture) const {
    if (landscape_ && picture.width > landscapeAspect * picture.height) return *landscape_;
    return *general_;
}

std::optional<PersonMask::Mask> PersonMaskSelfie::mask(const Bitmap& picture) const {
    return networkFor(picture).mask(picture);
}

}  // namespace kestrune
