#pragma once

// The processor a benchmark ran on, for the figures it prints: its model and the widest vector registers
// the program's loops choose at run time (a figure from a machine without 512-bit registers is not one
// from a machine with them).

#include <fstream>
#include <string>

#include "KestruneCore/media/VectorWidth.h"

namespace kestrune::bench {

/// "processor: <model name>, AVX2 yes|no, AVX-512 yes|no", and " (not used: a build with 256-bit loops)"
/// where the processor has AVX-512 and the build leaves its loops out.
inline std::string processorLine() {
    std::string model = "unknown model";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) {
            if (const auto colon = line.find(':'); colon != std::string::npos && colon + 2 <= line.size())
                model = line.substr(colon + 2);
            break;
        }
    const auto yes = [](bool has) { return has ? "yes" : "no"; };
    return "processor: " + model + ", AVX2 " + yes(__builtin_cpu_supports("avx2")) + ", AVX-512 " +
           yes(__builtin_cpu_supports("avx512f")) +
           (!wideVectorsBuilt && __builtin_cpu_supports("avx512f") ? " (not used: a build with 256-bit loops)"
                                                                   : "");
}

}  // namespace kestrune::bench
