#pragma once

// Reading and writing one record from and to JSON text, for the record tests.

#include <string>
#include <string_view>

#include "KestruneCore/document/JSONPath.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"

namespace kestrune::testing {

template <class R>
R readText(std::string_view text) {
    return R::read(JSONReader::parse(text), JSONPath());
}

template <class R>
std::string writeText(const R& record) {
    return JSONWriter::textOf(record);
}

}  // namespace kestrune::testing
