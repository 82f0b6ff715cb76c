#pragma once

#include <QString>
#include <QUrl>

namespace kestrune {

/// What a `kestrune:` URL asks for. Links come from anywhere (any page or program can open one), so a link
/// only ever opens something for the user to confirm, and a sign-in callback is taken only by the pending
/// sign-in that made its state. Besides `kestrune://connect?code=…`, a web link to the program's link host
/// whose path is `/connect/<code>` opens the same approval.
struct DeepLink {
    enum class Kind { ignore, connect, shared, signInCallback };
    Kind kind = Kind::ignore;
    QString code;  ///< for `connect`: letters, digits, spaces and hyphens (or empty), upper-cased

    static constexpr int longest = 4096;  ///< longer texts are not read as links
    /// The web links' host unless the setting `linkHost` names another.
    static inline const QString defaultLinkHost = QStringLiteral("kestro.app");

    /// `linkHost`: the host of the program's web links (compared without regard to case).
    static DeepLink parse(const QString& text, const QString& linkHost = defaultLinkHost);
};

}  // namespace kestrune
