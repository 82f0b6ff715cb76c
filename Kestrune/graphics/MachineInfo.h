#pragma once

#include <filesystem>
#include <string>

namespace kestrune {

/// What the developer benchmarks report about the machine they ran on, as Linux tells it.
class MachineInfo {
public:
    /// The thermal state from the kernel's thermal zones: 0 nominal, 1 fair (a zone at or past its passive
    /// trip point), 2 serious (past a hot one), 3 critical (past a critical one), the worst zone counting;
    /// −1 when no zone's temperature can be read (many virtual machines have none).
    static int thermalState(const std::filesystem::path& zones = "/sys/class/thermal");
    /// The computer's model: the firmware's vendor and product name, else the device tree's model, else the
    /// processor's model name; "unknown" when none can be read.
    static std::string deviceModel();
    /// This process's peak resident memory (VmHWM) in MiB; −1 when it cannot be read.
    static double peakMemoryMB();
};

}  // namespace kestrune
