#pragma once

// Tools that the analysis benchmarks run to make their material (espeak-ng, ffmpeg), the picture of their clip,
// and what they measure of their own process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace kestrune::bench {

/// Runs `argv` (found on the PATH) with no input and its output discarded; whether it exited with 0.
inline bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Seconds of processor time used so far by all of the process's threads.
inline double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// The process's peak resident memory so far, in MB (0 when /proc cannot tell).
inline double peakMegabytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double kilobytes = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf kB", &kilobytes) == 1) break;
    std::fclose(status);
    return kilobytes / 1024;
}

/// The benches' minute of picture, as an input of ffmpeg's lavfi: a dark 1080x1920 screen whose caption drifts
/// down, a line of text that drifts across, and a counter that changes every second.
inline std::string harbourPicture() {
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    return "color=c=0x284058:s=1080x1920:r=30:d=60,"
           "drawtext=fontfile=" + font + ":text='HARBOUR MARKET':fontsize=110:fontcolor=white:x=(w-tw)/2:y=200+t*18,"
           "drawtext=fontfile=" + font + ":text='OPEN 6AM - 2PM':fontsize=80:fontcolor=yellow:x=60+t*6:y=1500,"
           "drawtext=fontfile=" + font + ":text='%{eif\\:t\\:d}':fontsize=140:fontcolor=white:x=w-tw-60:y=60";
}

}  // namespace kestrune::bench
