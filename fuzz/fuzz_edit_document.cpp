// Edit documents from arbitrary bytes: reading never crashes or hangs, and whatever reads writes, reads back
// and writes again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/EditDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrune::EditDocument doc;
    try {
        doc = kestrune::EditDocument::parse(text);
    } catch (const kestrune::DocumentError&) {
        return 0;
    }
    std::string first = doc.text();
    kestrune::EditDocument again = kestrune::EditDocument::parse(first);
    std::string second = again.text();
    if (first != second) std::abort();
    return 0;
}
