#include "KestruneCore/media/PhotoLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <vips/vips.h>

#include "KestruneCore/media/ImageFile.h"
#include "KestruneCore/media/MediaLimits.h"

namespace kestrune::PhotoLoader {

namespace {

// ---- The file's first bytes ------------------------------------------------------------------------

// An open file descriptor of a regular file, closed on destruction. Opening never blocks: a named
// pipe or device is refused before anything is read from it.
class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return;
        }
        fd_ = fd;
        size_ = info.st_size;
    }
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    off_t size() const { return size_; }

    // Up to `count` bytes from `offset`; fewer at the end of the file or on a read error.
    std::string read(off_t offset, std::size_t count) const {
        std::string bytes(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd_, bytes.data() + got, count - got, offset + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    int fd_ = -1;
    off_t size_ = 0;
};

bool startsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Signature {
    std::string_view bytes;
    MediaShelf shelf;
};

using namespace std::string_view_literals;

constexpr std::array<Signature, 10> signatures = {{
    {"\xFF\xD8\xFF"sv, MediaShelf::photo},
    {"\x89PNG\r\n\x1A\n"sv, MediaShelf::photo},
    {"GIF8"sv, MediaShelf::photo},
    {"II\x2A\x00"sv, MediaShelf::photo},
    {"MM\x00\x2A"sv, MediaShelf::photo},
    {"%PDF"sv, MediaShelf::other},
    {"PK\x03\x04"sv, MediaShelf::other},
    {"ID3"sv, MediaShelf::audio},
    {"fLaC"sv, MediaShelf::audio},
    {"caff"sv, MediaShelf::audio},
}};

constexpr std::array<std::string_view, 3> audioBrands = {"M4A ", "M4B ", "M4P "};
constexpr std::array<std::string_view, 11> photoBrands = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                          "hevm", "hevs", "mif1", "msf1", "avif"};

bool contains(const auto& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<MediaShelf> shelfByHeader(const std::filesystem::path& file) {
    const OpenFile opened(file);
    if (!opened.isOpen()) return std::nullopt;
    const std::string head = opened.read(0, 16);
    if (head.size() < 3) return std::nullopt;
    for (const Signature& signature : signatures)
        if (startsWith(head, signature.bytes)) return signature.shelf;
    if (head.size() < 12) return std::nullopt;

    const std::string_view view(head);
    const std::string_view form = view.substr(8, 4);
    if (startsWith(view, "RIFF")) {
        if (form == "WAVE") return MediaShelf::audio;
        if (form == "WEBP") return MediaShelf::photo;
        if (form == "AVI ") return MediaShelf::video;
        return std::nullopt;
    }
    if (startsWith(view, "FORM")) {
        if (form == "AIFF" || form == "AIFC") return MediaShelf::audio;
        return std::nullopt;
    }
    if (view.substr(4, 4) == "ftyp") {
        if (!isASCII(form)) return MediaShelf::video;
        if (contains(audioBrands, form)) return MediaShelf::audio;
        if (contains(photoBrands, form)) return MediaShelf::photo;
        return MediaShelf::video;
    }
    return std::nullopt;
}

// The content type a file name's extension stands for, as the system's type registry knows it.
constexpr std::array<std::string_view, 35> pictureExtensions = {
    "jpg", "jpeg", "jpe",  "jfif", "png", "apng", "gif", "tif", "tiff", "webp", "heic", "heics",
    "heif", "hif", "avif", "dng",  "bmp", "ico",  "icns", "svg", "psd",  "jp2",  "j2k",  "jxl",
    "tga",  "exr", "hdr",  "cr2",  "cr3", "nef",  "arw",  "orf", "rw2",  "raf",  "pnm"};
constexpr std::array<std::string_view, 24> soundExtensions = {
    "m4a", "m4b", "m4p", "mp3", "wav", "wave", "aac", "caf", "aif", "aiff", "aifc", "flac",
    "ogg", "oga", "opus", "mka", "wma", "ac3", "eac3", "amr", "au", "snd", "mid", "midi"};
constexpr std::array<std::string_view, 24> movieExtensions = {
    "mov", "qt",  "mp4", "m4v",  "avi", "mkv", "webm", "ogv", "mpg", "mpeg", "mpe", "m2v",
    "ts",  "mts", "m2ts", "3gp", "3g2", "wmv", "flv",  "f4v", "asf", "dv",   "vob", "mxf"};

MediaShelf shelfByExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (extension.size() < 2) return MediaShelf::other;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (contains(movieExtensions, extension)) return MediaShelf::video;
    if (contains(soundExtensions, extension)) return MediaShelf::audio;
    if (contains(pictureExtensions, extension)) return MediaShelf::photo;
    return MediaShelf::other;
}

// ---- libvips ---------------------------------------------------------------------------------------

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Starts libvips once for the process. Its operation cache stays off: a photo file can change between
// two reads under the same name, and every read must see the file as it is now.
bool vipsReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = VIPS_INIT("kestrune") == 0;
        if (!ready) return;
        vips_cache_set_max(0);
        // Problems with a file reach the caller as a missing picture, not as lines on standard error.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                              G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          dropMessage, nullptr);
    });
    return ready;
}

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using Image = std::unique_ptr<VipsImage, ObjectUnref>;
using Source = std::unique_ptr<VipsSource, ObjectUnref>;

// Runs a libvips operation that writes one image, `operation(&out)`: the image, or none (with libvips'
// error text cleared) when it failed.
template <typename Operation>
Image made(Operation&& operation) {
    VipsImage* out = nullptr;
    if (operation(&out) != 0) {
        if (out) g_object_unref(out);
        vips_error_clear();
        return nullptr;
    }
    return Image(out);
}

// Every pixel of `image` computed in the calling thread and held in a new image in memory, with the
// metadata the later steps read (interpretation, orientation, colour profile). None when any step of
// its pipeline fails. libvips' own threaded copy can lose a loader's failure and hand back black
// pixels for a file that is cut short; computing the region here always reports it.
Image materialised(VipsImage* image) {
    const int width = vips_image_get_width(image);
    const int height = vips_image_get_height(image);
    const std::unique_ptr<VipsRegion, ObjectUnref> region(vips_region_new(image));
    VipsRect all{0, 0, width, height};
    if (!region || vips_region_prepare(region.get(), &all) != 0) {
        vips_error_clear();
        return nullptr;
    }
    const auto line = static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(image));
    std::vector<std::uint8_t> pixels(line * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + line * static_cast<std::size_t>(y), VIPS_REGION_ADDR(region.get(), 0, y), line);
    VipsImage* raw = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                     vips_image_get_bands(image), vips_image_get_format(image));
    if (!raw) {
        vips_error_clear();
        return nullptr;
    }
    Image copy(raw);
    copy->Type = vips_image_get_interpretation(image);
    int orientation = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) &&
        vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) == 0)
        vips_image_set_int(copy.get(), VIPS_META_ORIENTATION, orientation);
    const void* profile = nullptr;
    std::size_t length = 0;
    if (vips_image_get_typeof(image, VIPS_META_ICC_NAME) &&
        vips_image_get_blob(image, VIPS_META_ICC_NAME, &profile, &length) == 0 && length > 0)
        vips_image_set_blob_copy(copy.get(), VIPS_META_ICC_NAME, profile, length);
    vips_error_clear();
    return copy;
}

// The loaders of the photo formats. Everything else libvips can read (ImageMagick, PDF, SVG, its own
// format, matrices and so on) is refused: those are not photos and widen what outside files can reach.
enum class Loader { jpeg, png, gif, tiff, webp, heif };

std::optional<Loader> loaderOf(std::string_view name) {
    if (name == "VipsForeignLoadJpegSource") return Loader::jpeg;
    if (name == "VipsForeignLoadPngSource" || name == "VipsForeignLoadSpngSource") return Loader::png;
    if (name == "VipsForeignLoadNsgifSource" || name == "VipsForeignLoadGifSource") return Loader::gif;
    if (name == "VipsForeignLoadTiffSource") return Loader::tiff;
    if (name == "VipsForeignLoadWebpSource") return Loader::webp;
    if (name == "VipsForeignLoadHeifSource") return Loader::heif;
    return std::nullopt;
}

// Whether the first image of a TIFF file is marked as a reduced-resolution copy (bit 0 of its
// NewSubfileType). A DNG file keeps its small preview there and the camera's picture elsewhere; that
// preview is not the photo. Only classic TIFF is looked at; anything unreadable counts as not marked.
bool firstImageIsReduced(const OpenFile& file) {
    const std::string header = file.read(0, 8);
    if (header.size() < 8) return false;
    const bool little = startsWith(header, "II");
    if (!little && !startsWith(header, "MM")) return false;
    auto number = [little](std::string_view bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto byte = static_cast<unsigned char>(bytes[little ? bytes.size() - 1 - i : i]);
            value = (value << 8) | byte;
        }
        return value;
    };
    if (number(std::string_view(header).substr(2, 2)) != 42) return false;
    const std::uint32_t offset = number(std::string_view(header).substr(4, 4));
    const std::string countBytes = file.read(offset, 2);
    if (countBytes.size() < 2) return false;
    const std::uint32_t count = std::min<std::uint32_t>(number(countBytes), 4096);
    const std::string entries = file.read(static_cast<off_t>(offset) + 2, count * 12);
    for (std::size_t i = 0; i + 12 <= entries.size(); i += 12) {
        const std::string_view entry = std::string_view(entries).substr(i, 12);
        if (number(entry.substr(0, 2)) != 254) continue;
        const std::uint32_t type = number(entry.substr(2, 2));
        if (type == 4) return (number(entry.substr(8, 4)) & 1u) != 0;  // LONG
        if (type == 3) return (number(entry.substr(8, 2)) & 1u) != 0;  // SHORT
        return false;
    }
    return false;
}

// A photo file opened for libvips, with its loader and its header read (no pixels decoded yet).
struct Photo {
    std::unique_ptr<OpenFile> file;
    Source source;
    Loader loader = Loader::jpeg;
    Image header;

    // The stored size turned upright.
    PixelSize uprightSize() const {
        const double w = vips_image_get_width(header.get());
        const double h = vips_image_get_height(header.get());
        return vips_image_get_orientation(header.get()) > 4 ? PixelSize{h, w} : PixelSize{w, h};
    }
};

// Opens a photo file: a regular file that one of the photo loaders recognises, whose header reads and
// whose picture is within MediaLimits. None otherwise.
std::optional<Photo> openPhoto(const std::filesystem::path& path) {
    if (!vipsReady()) return std::nullopt;
    Photo photo;
    photo.file = std::make_unique<OpenFile>(path);
    if (!photo.file->isOpen() || photo.file->size() == 0) return std::nullopt;
    photo.source.reset(vips_source_new_from_descriptor(photo.file->descriptor()));
    if (!photo.source) {
        vips_error_clear();
        return std::nullopt;
    }
    const char* name = vips_foreign_find_load_source(photo.source.get());
    if (!name) {
        vips_error_clear();
        return std::nullopt;
    }
    const auto loader = loaderOf(name);
    if (!loader) return std::nullopt;
    photo.loader = *loader;
    if (photo.loader == Loader::tiff && firstImageIsReduced(*photo.file)) return std::nullopt;

    photo.header.reset(vips_image_new_from_source(photo.source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                  "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr));
    if (!photo.header) {
        vips_error_clear();
        return std::nullopt;
    }
    const std::int64_t w = vips_image_get_width(photo.header.get());
    const std::int64_t h = vips_image_get_height(photo.header.get());
    if (w < 1 || h < 1 || w > MediaLimits::maxPictureSide || h > MediaLimits::maxPictureSide ||
        w * h > MediaLimits::maxPicturePixels)
        return std::nullopt;
    return photo;
}

// The image's colours converted from its embedded colour profile to sRGB. Only a profile that fits the
// image's colours is used. CMYK pictures without a fitting profile go through a generic print
// profile. Otherwise, without a fitting profile or when the profile cannot be used, the colours are
// taken as sRGB already.
Image withSRGBColours(Image image) {
    const VipsInterpretation interpretation = vips_image_guess_interpretation(image.get());
    if (interpretation == VIPS_INTERPRETATION_CMYK) {
        Image converted = made([&](VipsImage** out) {
            return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, "input_profile", "cmyk", "intent",
                                      VIPS_INTENT_RELATIVE, nullptr);
        });
        return converted ? std::move(converted) : std::move(image);
    }
    if (!vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME)) return image;
    const void* data = nullptr;
    std::size_t length = 0;
    if (vips_image_get_blob(image.get(), VIPS_META_ICC_NAME, &data, &length) != 0 || length < 20) {
        vips_error_clear();
        return image;
    }
    // The profile header's data colour space.
    const std::string_view space(static_cast<const char*>(data) + 16, 4);
    const bool rgb = interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB16;
    const bool grey = interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16;
    if (!((space == "RGB " && rgb) || (space == "GRAY" && grey))) return image;
    Image converted = made([&](VipsImage** out) {
        return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, "intent", VIPS_INTENT_RELATIVE, nullptr);
    });
    return converted ? std::move(converted) : std::move(image);
}

// An image as an 8-bit sRGB bitmap with straight alpha (opaque when the image has none).
std::optional<Bitmap> toBitmap(Image image) {
    image = withSRGBColours(std::move(image));
    if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB) {
        image = made([&](VipsImage** out) {
            return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
        });
        if (!image) return std::nullopt;
    }
    const VipsBandFormat format = vips_image_get_format(image.get());
    if (format != VIPS_FORMAT_UCHAR) {
        // Sixteen-bit samples keep their high byte; others are clipped to 0..255.
        const gboolean wide = format == VIPS_FORMAT_USHORT || format == VIPS_FORMAT_SHORT;
        image = made([&](VipsImage** out) {
            return vips_cast(image.get(), out, VIPS_FORMAT_UCHAR, "shift", wide, nullptr);
        });
        if (!image) return std::nullopt;
    }
    const int bands = vips_image_get_bands(image.get());
    if (bands == 3)
        image = made([&](VipsImage** out) { return vips_bandjoin_const1(image.get(), out, 255, nullptr); });
    else if (bands > 4)
        image = made([&](VipsImage** out) { return vips_extract_band(image.get(), out, 0, "n", 4, nullptr); });
    else if (bands != 4)
        return std::nullopt;
    if (!image) return std::nullopt;

    const int width = vips_image_get_width(image.get());
    const int height = vips_image_get_height(image.get());
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory) {
        vips_error_clear();
        return std::nullopt;
    }
    std::unique_ptr<void, decltype(&g_free)> owned(memory, &g_free);
    Bitmap bitmap(width, height);
    if (size != bitmap.rgba.size()) return std::nullopt;
    std::memcpy(bitmap.rgba.data(), memory, size);
    return bitmap;
}

}  // namespace

MediaShelf kind(const std::filesystem::path& file) {
    if (const auto shelf = shelfByHeader(file)) return *shelf;
    return shelfByExtension(file);
}

std::optional<PixelSize> pixelSize(const std::filesystem::path& file) {
    const auto photo = openPhoto(file);
    if (!photo) return std::nullopt;
    return photo->uprightSize();
}

std::optional<Bitmap> thumbnail(const std::filesystem::path& file, int maxPixels) {
    if (maxPixels < 1) return std::nullopt;
    const auto photo = openPhoto(file);
    if (!photo) return std::nullopt;

    // The stored picture's size at the end; a quarter turn does not change the longer side.
    const int storedWidth = vips_image_get_width(photo->header.get());
    const int storedHeight = vips_image_get_height(photo->header.get());
    const int longer = std::max(storedWidth, storedHeight);
    const double scale = std::min(1.0, static_cast<double>(maxPixels) / longer);
    const int width = std::clamp(static_cast<int>(std::lround(storedWidth * scale)), 1, maxPixels);
    const int height = std::clamp(static_cast<int>(std::lround(storedHeight * scale)), 1, maxPixels);

    // Decoded at a reduced size where the format can (JPEG by 2, 4 or 8; WebP by any factor). The whole
    // picture is always decoded, never a preview stored beside it. Every loader stops at data that is
    // missing or broken; libvips' own thumbnailer lets some formats (PNG) fill a cut-short file with
    // black, so the steps are done here.
    Image image;
    if (photo->loader == Loader::jpeg) {
        int shrink = 8;
        while (shrink > 1 && static_cast<double>(longer) / shrink < std::max(width, height)) shrink /= 2;
        image = made([&](VipsImage** out) {
            return vips_jpegload_source(photo->source.get(), out, "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL,
                                        "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        });
    } else if (photo->loader == Loader::webp) {
        image = made([&](VipsImage** out) {
            return vips_webpload_source(photo->source.get(), out, "scale", scale, "access", VIPS_ACCESS_SEQUENTIAL,
                                        "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        });
    } else if (photo->loader == Loader::heif) {
        image = made([&](VipsImage** out) {
            return vips_heifload_source(photo->source.get(), out, "thumbnail", FALSE, "access",
                                        VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
        });
    } else {
        image.reset(vips_image_new_from_source(photo->source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                               VIPS_FAIL_ON_TRUNCATED, nullptr));
        if (!image) vips_error_clear();
    }
    if (!image) return std::nullopt;

    // Resampled to the exact size, with colours weighted by their alpha so that transparent pixels do
    // not bleed into their neighbours: first shrunk by whole factors while decoding, then held in
    // memory, then brought to the size. Decoding happens in the middle step, so a file that turns out
    // broken ends the read there.
    const int loadedWidth = vips_image_get_width(image.get());
    const int loadedHeight = vips_image_get_height(image.get());
    const bool resize = loadedWidth != width || loadedHeight != height;
    const bool alpha = resize && vips_image_hasalpha(image.get());
    const VipsBandFormat format = vips_image_get_format(image.get());
    if (alpha) image = made([&](VipsImage** out) { return vips_premultiply(image.get(), out, nullptr); });
    const int xShrink = std::max(1, loadedWidth / width);
    const int yShrink = std::max(1, loadedHeight / height);
    if (image && (xShrink > 1 || yShrink > 1))
        image = made([&](VipsImage** out) { return vips_shrink(image.get(), out, xShrink, yShrink, nullptr); });
    if (!image) return std::nullopt;
    Image decoded = materialised(image.get());
    if (!decoded) return std::nullopt;
    const int shrunkWidth = vips_image_get_width(decoded.get());
    const int shrunkHeight = vips_image_get_height(decoded.get());
    if (shrunkWidth != width || shrunkHeight != height)
        decoded = made([&](VipsImage** out) {
            return vips_resize(decoded.get(), out, static_cast<double>(width) / shrunkWidth, "vscale",
                               static_cast<double>(height) / shrunkHeight, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        });
    if (decoded && alpha) {
        decoded = made([&](VipsImage** out) { return vips_unpremultiply(decoded.get(), out, nullptr); });
        if (decoded) decoded = made([&](VipsImage** out) { return vips_cast(decoded.get(), out, format, nullptr); });
    }
    if (!decoded) return std::nullopt;
    Image upright = made([&](VipsImage** out) { return vips_autorot(decoded.get(), out, nullptr); });
    if (!upright) return std::nullopt;

    auto bitmap = toBitmap(std::move(upright));
    if (!bitmap || bitmap->empty() || std::max(bitmap->width, bitmap->height) > maxPixels) return std::nullopt;
    return bitmap;
}

Bitmap downscaled(const Bitmap& image, int maxPixels) {
    if (maxPixels < 1 || image.empty() ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return image;
    const double scale = static_cast<double>(maxPixels) / std::max(image.width, image.height);
    if (scale >= 1) return image;
    const int width = std::max(1, static_cast<int>(image.width * scale));
    const int height = std::max(1, static_cast<int>(image.height * scale));
    if (!vipsReady()) return image;

    // Laid over black (alpha dropped), resampled with a Lanczos kernel, opaque. A bitmap without
    // transparency is resampled in 8 bits as it is.
    Image in(vips_image_new_from_memory(image.rgba.data(), image.rgba.size(), image.width, image.height, 4,
                                        VIPS_FORMAT_UCHAR));
    if (!in) {
        vips_error_clear();
        return image;
    }
    double lowestAlpha = 0;
    {
        const Image alpha = made([&](VipsImage** out) { return vips_extract_band(in.get(), out, 3, nullptr); });
        if (!alpha || vips_min(alpha.get(), &lowestAlpha, nullptr) != 0) {
            vips_error_clear();
            return image;
        }
    }
    Image step = lowestAlpha >= 255 ? std::move(in)
                                    : made([&](VipsImage** out) { return vips_premultiply(in.get(), out, nullptr); });
    if (step) step = made([&](VipsImage** out) { return vips_extract_band(step.get(), out, 0, "n", 3, nullptr); });
    const double xScale = static_cast<double>(width) / image.width;
    const double yScale = static_cast<double>(height) / image.height;
    if (step)
        step = made([&](VipsImage** out) {
            return vips_resize(step.get(), out, xScale, "vscale", yScale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        });
    if (step && vips_image_get_format(step.get()) != VIPS_FORMAT_UCHAR) {
        step = made([&](VipsImage** out) { return vips_round(step.get(), out, VIPS_OPERATION_ROUND_RINT, nullptr); });
        if (step) step = made([&](VipsImage** out) { return vips_cast_uchar(step.get(), out, nullptr); });
    }
    if (step) step = made([&](VipsImage** out) { return vips_bandjoin_const1(step.get(), out, 255, nullptr); });
    if (!step || vips_image_get_width(step.get()) != width || vips_image_get_height(step.get()) != height)
        return image;

    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(step.get(), &size);
    if (!memory) {
        vips_error_clear();
        return image;
    }
    std::unique_ptr<void, decltype(&g_free)> owned(memory, &g_free);
    Bitmap result(width, height);
    if (size != result.rgba.size()) return image;
    std::memcpy(result.rgba.data(), memory, size);
    return result;
}

std::optional<std::vector<std::uint8_t>> jpegData(const std::filesystem::path& file, int maxPixels, double quality) {
    if (std::isnan(quality)) return std::nullopt;
    const auto still = thumbnail(file, maxPixels);
    if (!still) return std::nullopt;
    try {
        return ImageFile::encodeJPEG(*still, std::clamp(quality, 0.0, 1.0));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kestrune::PhotoLoader
