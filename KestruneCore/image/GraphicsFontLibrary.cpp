/*
 * Finds the raster font files, builds a Pango font map over just those files, and hands out
 * Sessions that measure and lay out text in one font. open() takes the lock, lets load() pick or
 * build the map for the files now in the folders, and moves the lock into the Session, so other
 * threads cannot touch the shared map and context until the Session is destroyed. The mutex is not
 * recursive: a thread that holds a Session must not call open(), find() or setFolders(). Finished
 * maps stay in maps_ under the paths they were built from.
 */
#include "KestruneCore/image/GraphicsFontLibrary.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "KestruneCore/media/RenderError.h"

namespace kestrune::Graphics {

namespace {

// Family names that tell the program's font from the fallback in what Pango loaded.
constexpr std::string_view mainFamily = "Inter";
constexpr const char* fallbackFamily = "DejaVu Sans";

std::string cleanText(std::string_view text) {
    // Repairs the text before walking it, because g_utf8_get_char() and g_utf8_next_char() need
    // valid UTF-8. The result is a copy that must be freed with g_free().
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out;
    out.reserve(text.size());
    for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // Each of these becomes one space, so a line feed between a and b gives "a b" and the text
        // stays one line.
        if (c < 0x20 || c == 0x7f || c == 0x85 || c == 0x2028 || c == 0x2029) {
            out += ' ';
        } else {
            out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        }
    }
    g_free(valid);
    return out;
}

// Font names compared as fontconfig does: ASCII letters in either case.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return g_ascii_tolower(x) == g_ascii_tolower(y);
           });
}

}  // namespace

FontLibrary& FontLibrary::shared() {
    static FontLibrary* library = new FontLibrary();  // lives as long as the process; never destroyed
    return *library;
}

void FontLibrary::setFolders(std::vector<std::filesystem::path> folders) {
    std::lock_guard lock(mutex_);
    folders_ = std::move(folders);
    // Forces the next load() to search the new folders, even when the program's font was already
    // in. The maps stay in maps_ in case the same files turn up again.
    current_ = nullptr;
    refusedMain_.reset();
}

std::optional<std::filesystem::path> FontLibrary::find(std::string_view fileName) {
    std::lock_guard lock(mutex_);
    return search(fileName);
}

std::vector<std::filesystem::path> FontLibrary::folders() const {
    // An empty list means the default folders, so setting one brings them back.
    return folders_.empty() ? defaultFontFolders() : folders_;
}

std::optional<std::filesystem::path> FontLibrary::search(std::string_view fileName) const {
    for (const auto& folder : folders()) {
        std::error_code error;
        const auto path = folder / fileName;
        // With the error code, a folder that is missing or cannot be read counts as not holding
        // the file instead of throwing.
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

void FontLibrary::load() {
    // Once the program's font is in, it stays (with the style fonts found then). While it is missing, each
    // use looks for the files again.
    if (current_ && current_->main) return;
    auto main = search(fontFileName);
    // A file that fontconfig refused counts as absent from the next use on, so the key holds an
    // empty string in its place.
    if (main && main == refusedMain_) main.reset();
    const auto fallback = search(fallbackFontFileName);
    // Each file has a fixed place in the key, with an empty string for one not found, so that
    // different sets of files get different maps.
    Key key{main ? main->string() : "", fallback ? fallback->string() : ""};
    std::vector<std::filesystem::path> styles;
    for (const std::string_view name : styleFontFileNames) {
        const auto style = search(name);
        key.push_back(style ? style->string() : "");
        if (style) styles.push_back(*style);
    }
    if (current_ && key == currentKey_) return;
    auto found = maps_.find(key);
    if (found == maps_.end()) found = maps_.emplace(key, make(main, fallback, styles)).first;
    // Elements of a std::map do not move when others are added, so this pointer stays valid as
    // maps_ grows.
    current_ = &found->second;
    currentKey_ = key;
}

FontLibrary::Fonts FontLibrary::make(const std::optional<std::filesystem::path>& main,
                                     const std::optional<std::filesystem::path>& fallback,
                                     const std::vector<std::filesystem::path>& styles) {
    // A new configuration is empty and does not read the system's font setup, so Pango finds only
    // the files added below.
    FcConfig* config = FcConfigCreate();
    if (!config) throw RenderError("cannot set up the fonts of the text rasters");
    const auto add = [&](const std::optional<std::filesystem::path>& file) {
        return file &&
               FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file->c_str())) == FcTrue;
    };
    Fonts fonts;
    if (add(main)) {
        fonts.main = main;
    } else if (main) {
        refusedMain_ = main;
    }
    if (add(fallback)) fonts.fallback = fallback;
    for (const auto& style : styles) {
        // A style font that does not load is left out: captions in it are drawn in the program's font.
        FcPattern* face =
            FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(style.c_str()), 0, nullptr, nullptr);
        if (!face) continue;
        FcChar8* family = nullptr;
        FcChar8* postscriptName = nullptr;
        // Both name strings belong to the pattern, so they are copied into the StyleFont before
        // FcPatternDestroy().
        if (FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch && add(style)) {
            const bool named =
                FcPatternGetString(face, FC_POSTSCRIPT_NAME, 0, &postscriptName) == FcResultMatch;
            fonts.styles.push_back(StyleFont{style, reinterpret_cast<const char*>(family),
                                             named ? reinterpret_cast<const char*>(postscriptName) : ""});
        }
        FcPatternDestroy(face);
    }
    // Style fonts alone are not enough, because open() turns to one of these two files when no
    // style font matches.
    if (!fonts.main && !fonts.fallback) {
        FcConfigDestroy(config);
        std::string where;
        for (const auto& folder : folders()) where += (where.empty() ? "" : ", ") + folder.string();
        throw RenderError("no font to draw text with: neither " + std::string(fontFileName) + " nor " +
                          std::string(fallbackFontFileName) + " can be loaded from " + where);
    }

    fonts.fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fonts.fontMap), config);  // takes its own reference
    FcConfigDestroy(config);
    fonts.context = pango_font_map_create_context(fonts.fontMap);
    // Outlines as they are designed: no hinting, fractional positions, grey antialiasing.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    // Unhinted metrics keep advances fractional, so that text widths grow in step with the size
    // instead of jumping by whole pixels.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(fonts.context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(fonts.context, FALSE);
    // A fixed language keeps the locale of the process from influencing the choice and shaping of
    // glyphs.
    pango_context_set_language(fonts.context, pango_language_from_string("en"));
    return fonts;
}

FontLibrary::Session FontLibrary::open(double size, int weight) {
    return open(size, weight, {});
}

FontLibrary::Session FontLibrary::open(double size, int weight, std::string_view family) {
    std::unique_lock lock(mutex_);
    load();
    const Fonts& fonts = *current_;
    // The lock now belongs to the session, so a throw further down unlocks the library as well.
    Session session(std::move(lock), fonts.context);

    // Family and PostScript names are both accepted, in either letter case. The loop runs to the
    // end, so the last match counts; without a match style stays null and the program's font is
    // used.
    const StyleFont* style = nullptr;
    if (!family.empty())
        for (const StyleFont& candidate : fonts.styles)
            if (sameName(candidate.family, family) ||
                (!candidate.postscriptName.empty() && sameName(candidate.postscriptName, family)))
                style = &candidate;

    // A style font is asked for by family alone. The program's font gets its weight twice, as a
    // plain weight and as the axis of a variable font, such as "wght=700"; the fallback is asked
    // for in bold. A size of 16 becomes 16384 units, while 0.0001 rounds to 0 and is raised to 1.
    const auto describe = [&](bool main) {
        PangoFontDescription* description = pango_font_description_new();
        if (style) {
            pango_font_description_set_family(description, style->family.c_str());
        } else if (main) {
            pango_font_description_set_family(description, std::string(mainFamily).c_str());
            pango_font_description_set_weight(description, static_cast<PangoWeight>(weight));
            pango_font_description_set_variations(description, ("wght=" + std::to_string(weight)).c_str());
        } else {
            pango_font_description_set_family(description, fallbackFamily);
            pango_font_description_set_weight(description, PANGO_WEIGHT_BOLD);
        }
        // Pango sizes are whole 1/1024 pixels; anything smaller than one such unit draws nothing visible.
        pango_font_description_set_absolute_size(description, std::max(1.0, std::round(size * PANGO_SCALE)));
        return description;
    };
    // Pango may answer with another font when the wanted one is not there, so the family of the
    // loaded font tells what was really opened.
    const auto familyOf = [&](PangoFont* font) {
        PangoFontDescription* loaded = pango_font_describe(font);
        std::string family =
            pango_font_description_get_family(loaded) ? pango_font_description_get_family(loaded) : "";
        pango_font_description_free(loaded);
        return family;
    };

    bool main = fonts.main.has_value();
    session.description_ = describe(main);
    PangoFont* font = pango_font_map_load_font(fonts.fontMap, fonts.context, session.description_);
    if (style) {
        if (font && familyOf(font) == style->family) {
            session.font_.family = style->family;
            session.font_.size = size;
            session.font_.weight = 400;
            session.font_.file = style->file;
            session.measure(font);
            g_object_unref(font);
            return session;
        }
        // Not the style's face after all: the program's font stands in.
        if (font) g_object_unref(font);
        pango_font_description_free(session.description_);
        style = nullptr;
        session.description_ = describe(main);
        font = pango_font_map_load_font(fonts.fontMap, fonts.context, session.description_);
    }
    // Containing the name is enough here, so a family such as "Inter Variable" also passes.
    if (main && (!font || familyOf(font).find(mainFamily) == std::string::npos)) {
        // The file is there but did not give the program's font: draw in the fallback.
        if (font) g_object_unref(font);
        pango_font_description_free(session.description_);
        main = false;
        session.description_ = describe(false);
        font = pango_font_map_load_font(fonts.fontMap, fonts.context, session.description_);
    }
    if (!font) throw RenderError("no font to draw text with: the font files cannot be opened");
    session.font_.family = familyOf(font);
    session.font_.size = size;
    // Records the bold that was asked of the fallback, not the weight the caller passed.
    session.font_.weight = main ? weight : 700;
    session.font_.isFallback = !main;
    session.font_.file = main ? *fonts.main : fonts.fallback.value_or(std::filesystem::path());
    session.measure(font);
    g_object_unref(font);
    return session;
}

void FontLibrary::Session::measure(PangoFont* font) {
    PangoFontMetrics* metrics = pango_font_get_metrics(font, nullptr);
    ascent_ = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
    descent_ = static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
}

FontLibrary::Session::Session(std::unique_lock<std::mutex> lock, PangoContext* context)
    : lock_(std::move(lock)), context_(context) {}

// The description pointer is taken out of other, so that only one of the two destructors frees it.
FontLibrary::Session::Session(Session&& other) noexcept
    : lock_(std::move(other.lock_)),
      context_(std::exchange(other.context_, nullptr)),
      description_(std::exchange(other.description_, nullptr)),
      font_(std::move(other.font_)),
      ascent_(other.ascent_),
      descent_(other.descent_) {}

FontLibrary::Session::~Session() {
    // The body runs before lock_ is destroyed, so the description is freed while the library is
    // still locked. The context belongs to the Fonts entry and is not released here.
    if (description_) pango_font_description_free(description_);
}

// The caller owns the returned layout and must release it before the session ends, because it uses
// the shared context.
PangoLayout* FontLibrary::Session::layout(std::string_view text) const {
    PangoLayout* layout = pango_layout_new(context_);
    pango_layout_set_font_description(layout, description_);
    PangoAttrList* attributes = pango_attr_list_new();
    // The list takes over the attribute, which covers the whole text by default. At size 100 the
    // spacing is -0.01 × 100 × 1024 = -1024 units, which is one pixel less after each letter.
    pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(
                                           static_cast<int>(std::lround(-0.01 * font_.size * PANGO_SCALE))));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    const std::string clean = cleanText(text);
    pango_layout_set_text(layout, clean.c_str(), static_cast<int>(clean.size()));
    return layout;
}

}  // namespace kestrune::Graphics
