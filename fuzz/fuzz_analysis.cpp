// analysis.json from arbitrary bytes: reading never crashes or hangs, and whatever reads writes, reads back
// and writes again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/ProjectAnalysis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrune::ProjectAnalysis analysis;
    try {
        analysis = kestrune::ProjectAnalysis::parse(text);
    } catch (const kestrune::DocumentError&) {
        return 0;
    }
    std::string first = analysis.text();
    std::string second = kestrune::ProjectAnalysis::parse(first).text();
    if (first != second) std::abort();
    return 0;
}
