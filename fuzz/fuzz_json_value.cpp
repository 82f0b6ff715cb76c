// Untyped JSON values from arbitrary bytes: reading never crashes or hangs; a value that reads writes to text
// that reads back to an equal value and writes again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrune::JSONValue value;
    try {
        value = kestrune::JSONValue::parse(text);
    } catch (const kestrune::DocumentError&) {
        return 0;
    }
    std::string first = value.text();
    kestrune::JSONValue again = kestrune::JSONValue::parse(first);
    if (!(again == value)) std::abort();
    if (again.text() != first) std::abort();
    return 0;
}
