#pragma once

#include <pango/pangocairo.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestruneCore/image/Graphics.h"

namespace kestrune::Graphics {

// The fonts of the rasters for the whole process (inside the image library only): a private fontconfig
// configuration that holds nothing but the program's font file, the fallback file and the caption styles'
// font files, found by name in the font folders, and the Pango font map over it, so that the fonts installed
// on the machine never change how the rasters look. Pango is not safe to use from several threads at once, so
// every use holds the library's lock through a Session.
class FontLibrary {
public:
    static FontLibrary& shared();

    void setFolders(std::vector<std::filesystem::path> folders);
    /// The first folder that holds a regular file of this name, joined with the name.
    std::optional<std::filesystem::path> find(std::string_view fileName);

    // Text work in one font while the library is locked.
    class Session {
    public:
        Session(Session&& other) noexcept;
        Session& operator=(Session&&) = delete;
        ~Session();

        PangoContext* context() const { return context_; }
        const PangoFontDescription* description() const { return description_; }
        const Font& font() const { return font_; }
        double ascent() const { return ascent_; }
        double descent() const { return descent_; }

        /// A one-line layout of `text` in this font with the text card's letter spacing (−0.01 × size).
        /// Control characters and line separators become spaces and invalid UTF-8 the replacement character,
        /// so the layout never breaks.
        PangoLayout* layout(std::string_view text) const;

    private:
        friend class FontLibrary;
        Session(std::unique_lock<std::mutex> lock, PangoContext* context);
        void measure(PangoFont* font);  // ascent and descent of the font opened

        std::unique_lock<std::mutex> lock_;
        PangoContext* context_ = nullptr;
        PangoFontDescription* description_ = nullptr;
        Font font_;
        double ascent_ = 0;
        double descent_ = 0;
    };

    /// Locks the library, loads the font files when needed and opens the program's font at `size` pixels and
    /// `weight` (the fallback bold sans when the program's font is missing). Throws RenderError when neither
    /// font file is in the folders.
    Session open(double size, int weight);
    /// The same for one of the caption styles' fonts, named by its family ("Press Start 2P") or PostScript
    /// name ("PressStart2P-Regular"), in its own weight: the program's font at `weight` when no style font
    /// found is that one.
    Session open(double size, int weight, std::string_view family);

private:
    // A Pango font map over one private configuration and the files in it. Maps are kept for the life of the
    // process, one for each pair of files ever used, because Pango and fontconfig do not give back all
    // they hold when a map goes away.
    struct StyleFont {
        std::filesystem::path file;
        std::string family;
        std::string postscriptName;
    };
    struct Fonts {
        PangoFontMap* fontMap = nullptr;
        PangoContext* context = nullptr;
        std::optional<std::filesystem::path> main;      // the program's font, when it loaded
        std::optional<std::filesystem::path> fallback;  // the fallback, when it loaded
        std::vector<StyleFont> styles;                  // the caption styles' fonts that loaded
    };
    // The files found: program's font, fallback, then each style font ("" for one not found).
    using Key = std::vector<std::string>;

    FontLibrary() = default;
    // With the lock held:
    std::optional<std::filesystem::path> search(std::string_view fileName) const;
    std::vector<std::filesystem::path> folders() const;
    void load();
    Fonts make(const std::optional<std::filesystem::path>& main,
               const std::optional<std::filesystem::path>& fallback,
               const std::vector<std::filesystem::path>& styles);

    std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
    std::map<Key, Fonts> maps_;
    const Fonts* current_ = nullptr;
    Key currentKey_;
    std::optional<std::filesystem::path> refusedMain_;  // found but not loadable; not tried again
};

}  // namespace kestrune::Graphics
