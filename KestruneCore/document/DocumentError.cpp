/*
 * Forms the what() text from path and description, leaving out the colon when the path is empty.
 */
#include "KestruneCore/document/DocumentError.h"

namespace kestrune {

namespace {
std::string joined(const std::string& path, const std::string& description) {
    return path.empty() ? description : path + ": " + description;
}
}  // namespace

// The base class is initialised before the members, so both strings are still whole when joined.
DocumentError::DocumentError(std::string codingPath, std::string description)
    : std::runtime_error(joined(codingPath, description)),
      path_(std::move(codingPath)),
      description_(std::move(description)) {}

}  // namespace kestrune
