/*
 * Picks one of two segmentation networks by a picture's shape and returns that network's mask.
 * shared() loads the model files into one process-wide engine, which needs the general network but
 * can do without the landscape one. mask() then chooses through networkFor() on each call.
 */
#include "KestruneCore/look/PersonMaskSelfie.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace kestrune {

PersonMaskSelfie::PersonMaskSelfie(std::shared_ptr<const PersonMaskModel> general,
                                   std::shared_ptr<const PersonMaskModel> landscape)
    : general_(std::move(general)), landscape_(std::move(landscape)) {
    // networkFor() dereferences this pointer unchecked; the landscape one may be null.
    if (!general_) throw PersonMaskError("person model: no general network");
}

std::shared_ptr<const PersonMaskSelfie> PersonMaskSelfie::shared() {
    struct Loaded {
        std::shared_ptr<const PersonMaskSelfie> engine;
        std::string error;
    };
    // Loaded once per process; whatever cannot be loaded is said here, once, with the file's name.
    const auto say = [](std::string line) {
        constexpr std::string_view model = "person model: ";  // the loader's own tag, said once
        // Searching from position 0 matches at the start alone: "person model: x" prints as
        // "person segmentation: x".
        if (line.rfind(model, 0) == 0) line.erase(0, model.size());
        const std::string text = "person segmentation: " + line + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    };
    // A static whose initialiser throws is initialised again on the next call, so a failure is
    // returned as a value: it is reported once and the load is not retried.
    static const Loaded loaded = [&] {
        const auto folder = PersonMaskModel::defaultFolder();
        std::shared_ptr<const PersonMaskModel> general;
        try {
            general = PersonMaskModel::load(folder / PersonMaskModel::generalFile);
        } catch (const std::exception& e) {
            say(std::string(e.what()) + "; pictures get no person masks");
            return Loaded{nullptr, e.what()};
        }
        std::shared_ptr<const PersonMaskModel> landscape;
        try {
            landscape = PersonMaskModel::load(folder / PersonMaskModel::landscapeFile);
        } catch (const std::exception& e) {
            say(std::string(e.what()) + "; the general network serves every picture");
        }
        return Loaded{std::make_shared<const PersonMaskSelfie>(std::move(general), std::move(landscape)), {}};
    }();
    if (!loaded.engine) throw PersonMaskError(loaded.error);
    return loaded.engine;
}

const PersonMaskModel& PersonMaskSelfie::networkFor(const Bitmap& picture) const {
    // A picture exactly at the limit goes to the general network.
    if (landscape_ && picture.width > landscapeAspect * picture.height) return *landscape_;
    return *general_;
}

std::optional<PersonMask::Mask> PersonMaskSelfie::mask(const Bitmap& picture) const {
    return networkFor(picture).mask(picture);
}

}  // namespace kestrune
