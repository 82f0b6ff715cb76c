#include "KestruneCore/look/SubjectMask.h"

#include <exception>

#include "KestruneCore/look/PersonMaskSelfie.h"

namespace kestrune {

std::shared_ptr<const SubjectMask> SubjectMask::shared() {
    static const std::shared_ptr<const SubjectMask> engine = []() -> std::shared_ptr<const SubjectMask> {
        try {
            return std::make_shared<SubjectMaskOfPeople>(PersonMaskSelfie::shared());
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return engine;
}

}  // namespace kestrune
