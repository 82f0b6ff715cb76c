#pragma once

#include <stdexcept>
#include <string>

namespace kestrune {

/// The one error type of the document library: a record that does not read, or a value that cannot be
/// written. `codingPath()` names where in the JSON the problem lies ("pieces[2].clip"), empty at the top.
class DocumentError : public std::runtime_error {
public:
    DocumentError(std::string codingPath, std::string description);

    const std::string& codingPath() const noexcept { return path_; }
    const std::string& description() const noexcept { return description_; }

private:
    std::string path_;
    std::string description_;
};

}  // namespace kestrune
