// The built-in sounds as WAV files in the user's cache folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "KestruneCore/analysis/WAVWriter.h"
#include "KestruneCore/render/SoundLibrary.h"

namespace kestrune::SoundLibrary {

namespace {

namespace fs = std::filesystem;

// Guards checkedFiles(), and is held for the lookup and the entry only.
std::mutex& filesLock() {
    static std::mutex lock;
    return lock;
}

/// The files checked or written in this process, with their sizes.
std::map<fs::path, std::uintmax_t>& checkedFiles() {
    static std::map<fs::path, std::uintmax_t> files;
    return files;
}

std::vector<std::uint8_t> fileBytes(std::string_view name) {
    const std::optional<Sound> made = sound(name, fileRate);
    // url() has already found the name in the catalogue, so missing samples mean that the
    // catalogue and the recipes disagree, which is a programming error and not bad input.
    if (!made) throw std::logic_error("built-in sound without samples: " + std::string(name));
    return wavBytes(MonoAudio{fileRate, made->samples}, 0, std::nullopt);
}

/// Whether `file` holds exactly `bytes`.
bool holds(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::error_code error;
    // The size is compared first, so a missing file or one of another length is turned down
    // without being read.
    if (fs::file_size(file, error) != bytes.size() || error) return false;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> content(bytes.size());
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) return false;
    // Plain char may be signed: the byte 0x80 could read as -128 and would not equal 128 without
    // the cast.
    return std::equal(content.begin(), content.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
    throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

/// Writes `bytes` to a new file beside `file`, flushed to the disk, and renames it over `file`.
void replaceAtomically(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    static std::atomic<unsigned> serial{0};
    fs::path temporary = file;
    // The process id separates programs and the serial separates calls within one, giving names
    // such as "pop.wav.1234-0.tmp". Staying in the same folder matters because a rename can't
    // cross file systems.
    temporary += "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot write the sound file", temporary, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from `done`; one
        // interrupted by a signal is simply repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved at once, because close() and unlink() may change errno. A write of zero bytes
            // sets no errno, so EIO stands in for it.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail("cannot write the sound file", temporary, error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot write the sound file", temporary, error);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot put the sound file in place", file, error);
    }
}

}  // namespace

fs::path filesFolder() {
    // A relative XDG_CACHE_HOME is passed over in favour of HOME, and an empty HOME counts as
    // unset.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && fs::path(cache).is_absolute())
        return fs::path(cache) / "kestrune" / "sounds";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".cache" / "kestrune" / "sounds";
    throw std::runtime_error("no cache folder for the sound files: neither XDG_CACHE_HOME nor HOME is set");
}

std::optional<fs::path> url(std::string_view name) {
    // Tested before the folder is looked up, so an unknown name gives none even where
    // filesFolder() would throw.
    if (!contains(name)) return std::nullopt;
    return url(name, filesFolder());
}

std::optional<fs::path> url(std::string_view name, const fs::path& folder) {
    if (!contains(name)) return std::nullopt;
    const fs::path file = folder / (std::string(name) + ".wav");
    {
        std::lock_guard guard(filesLock());
        if (const auto it = checkedFiles().find(file); it != checkedFiles().end()) {
            std::error_code error;
            // A file that has since been deleted or changed in size falls through to the full
            // comparison below. Entries go by the path as given, so the same folder spelled
            // differently is checked afresh.
            if (fs::file_size(file, error) == it->second && !error) return file;
        }
    }
    // Not held while the sound is made or written: two callers making the same file both write it whole,
    // and the later rename replaces the earlier file with an equal one.
    const std::vector<std::uint8_t> bytes = fileBytes(name);
    // A matching file left by an earlier run is kept, and the folder is created only when
    // something has to be written.
    if (!holds(file, bytes)) {
        fs::create_directories(folder);
        replaceAtomically(file, bytes);
    }
    std::lock_guard guard(filesLock());
    // Reached only once the file is known to match or has been replaced; a failed write throws
    // before this and leaves no entry.
    checkedFiles()[file] = bytes.size();
    return file;
}

}  // namespace kestrune::SoundLibrary
