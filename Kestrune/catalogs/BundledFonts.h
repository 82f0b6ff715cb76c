#pragma once

#include <QString>
#include <optional>

namespace kestrune {

/// The font files that come with the program (the data folder's `fonts`), made available by name so that a
/// caption style's `font` (a PostScript name such as "Bangers-Regular") resolves to a family to draw in.
class BundledFonts {
public:
    /// What a style's font name draws in: a family, and for a face whose name says so, italic.
    struct Face {
        QString family;
        bool italic = false;
    };

    /// Registers every ".ttf" file directly in the program's font folder (no subfolder, no other extension)
    /// for this process, once; a file that fails to register is skipped without a message.
    static void registerBundledFonts();
    /// The same over `folder`, for each call (a test's own folder); the names found join those known.
    static void registerFolder(const QString& folder);
    /// The family of a registered font by its PostScript name, or by the family part of it before the "-"
    /// ("Bangers" for "Bangers-Regular"); nothing when no registered font has it.
    static std::optional<QString> registeredFamily(const QString& fontName);
    /// The face to draw a style's font in: a registered font of that name, else a free face that stands in
    /// for the system fonts of the built-in styles (monospace for Menlo, an italic serif for Snell
    /// Roundhand), else `fallback`.
    static Face face(const QString& fontName, const QString& fallback);
    /// The PostScript name (name record 6) of a TrueType or OpenType file's "name" table; empty when the
    /// table holds none or is cut short.
    static QString postScriptName(const QByteArray& nameTable);
};

}  // namespace kestrune
