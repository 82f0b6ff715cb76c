#include "KestruneCore/media/DecodedFrames.h"

#include <future>
#include <optional>
#include <system_error>

namespace kestrune {

namespace {

/// What says that a file is still the one a picture was read from.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool operator==(const FileStamp&) const = default;
};

/// The file's stamp; none when the file can't be looked at (its read then says why).
std::optional<FileStamp> stampOf(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    return FileStamp{size, modified};
}

bool sameComposition(const SDRComposition& a, const SDRComposition& b) {
    return a.rotation == b.rotation && a.crop == b.crop && a.width == b.width && a.height == b.height &&
           a.natural == b.natural;
}

Bitmap readStill(const std::filesystem::path& file, const SDRComposition& composition, double time) {
    return oneFrame(file, composition, time, DecodedFrames::stillDecoderThreads);
}

std::size_t bytesOf(const Bitmap& picture) {
    return picture.rgba.size() + picture.rowSpans.size() * sizeof(std::pair<int, int>);
}

}  // namespace

struct DecodedFrames::Entry {
    std::filesystem::path file;
    FileStamp stamp;
    SDRComposition composition;
    double time = 0;
    Bitmap picture;
};

/// A read under way: the picture, or what the read threw, for whoever asks for the same one meanwhile.
struct DecodedFrames::Reading {
    std::filesystem::path file;
    FileStamp stamp;
    SDRComposition composition;
    double time = 0;
    std::shared_future<Bitmap> picture;
};

struct DecodedFrames::Probed {
    std::filesystem::path file;
    FileStamp stamp;
    MediaProbe::Result facts;
};

/// The files whose facts are kept.
constexpr std::size_t probesKept = 32;

DecodedFrames::DecodedFrames(std::size_t maxBytes, Reader read)
    : maxBytes_(maxBytes), read_(read ? std::move(read) : Reader(&readStill)) {}

DecodedFrames::~DecodedFrames() = default;

Bitmap DecodedFrames::frame(const std::filesystem::path& file, const SDRComposition& composition, double time) {
    const std::optional<FileStamp> stamp = stampOf(file);
    // A file that can't be looked at is read as it is (its read says why), shared with no one.
    if (!stamp) return read_(file, composition, time);
    std::promise<Bitmap> promise;
    std::shared_ptr<Reading> reading;
    std::shared_future<Bitmap> other;
    {
        const std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->time == time && it->file == file && it->stamp == *stamp &&
                sameComposition(it->composition, composition)) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().picture;
            }
        for (const auto& r : readings_)
            if (r->time == time && r->file == file && r->stamp == *stamp && sameComposition(r->composition, composition))
                other = r->picture;
        if (!other.valid()) {
            reading = std::make_shared<Reading>(Reading{file, *stamp, composition, time, promise.get_future().share()});
            readings_.push_back(reading);
        }
    }
    // Someone else reads it: their picture, or what their read threw.
    if (other.valid()) return other.get();
    std::optional<Bitmap> picture;
    try {
        picture = read_(file, composition, time);
    } catch (...) {
        const std::lock_guard lock(mutex_);
        readings_.remove(reading);
        promise.set_exception(std::current_exception());
        throw;
    }
    // A file that changed while it was read may have given a picture of either version: it isn't kept.
    const bool keep = stampOf(file) == stamp && bytesOf(*picture) <= maxBytes_;
    const std::size_t size = bytesOf(*picture);
    const std::lock_guard lock(mutex_);
    readings_.remove(reading);
    promise.set_value(*picture);
    if (!keep) return std::move(*picture);
    for (auto it = entries_.begin(); it != entries_.end();)
        if (it->time == time && it->file == file && sameComposition(it->composition, composition)) {
            bytes_ -= bytesOf(it->picture);  // an older version of the file
            it = entries_.erase(it);
        } else {
            ++it;
        }
    while (!entries_.empty() && bytes_ + size > maxBytes_) {
        bytes_ -= bytesOf(entries_.back().picture);
        entries_.pop_back();
    }
    entries_.push_front(Entry{file, *stamp, composition, time, *picture});
    bytes_ += size;
    return std::move(*picture);
}

MediaProbe::Result DecodedFrames::probe(const std::filesystem::path& file) {
    const std::optional<FileStamp> stamp = stampOf(file);
    if (!stamp) return MediaProbe::probe(file);
    {
        const std::lock_guard lock(mutex_);
        for (const Probed& p : probed_)
            if (p.file == file && p.stamp == *stamp) return p.facts;
    }
    MediaProbe::Result facts = MediaProbe::probe(file);
    if (stampOf(file) != stamp) return facts;
    const std::lock_guard lock(mutex_);
    probed_.remove_if([&](const Probed& p) { return p.file == file; });
    probed_.push_front(Probed{file, *stamp, facts});
    if (probed_.size() > probesKept) probed_.pop_back();
    return facts;
}

std::size_t DecodedFrames::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t DecodedFrames::bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace kestrune
