/*
 * Builds the what() text from the description and any log in the base initialiser, which runs
 * before both strings are moved into the members.
 */
#include "KestruneCore/image/ImageError.h"

#include <utility>

namespace kestrune {

namespace {

std::string joined(const std::string& description, const std::string& log) {
    return log.empty() ? description : description + ": " + log;
}

}  // namespace

ImageError::ImageError(std::string description, std::string log)
    : std::runtime_error(joined(description, log)),
      description_(std::move(description)),
      log_(std::move(log)) {}

}  // namespace kestrune
