#include "Kestrune/shell/DeepLink.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace kestrune {

namespace {

// A code as assistants show it ("ABC-123", "abc 123"), or none (the sheet then asks for it). Other texts
// are not codes and open nothing.
bool isCodeText(const QString& code) {
    static const QRegularExpression codeText(QStringLiteral("^[A-Za-z0-9 -]{0,32}$"));
    return codeText.match(code).hasMatch();
}

}  // namespace

DeepLink DeepLink::parse(const QString& text, const QString& linkHost) {
    DeepLink link;
    if (text.size() > longest) return link;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return link;
    const QString host = url.host().toLower();
    const bool ownScheme = url.scheme().compare(QLatin1String("kestrune"), Qt::CaseInsensitive) == 0;
    if (ownScheme && host == QLatin1String("connect")) {
        const QString code =
            QUrlQuery(url).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).trimmed();
        if (!isCodeText(code)) return link;
        link.kind = Kind::connect;
        link.code = code.toUpper();
    } else if (!linkHost.isEmpty() && host == linkHost.toLower()) {
        // A web link: exactly "/connect/<code>" (a trailing slash allowed), the code its last part.
        const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() != 2 || parts.first() != QLatin1String("connect")) return link;
        const QString code = parts.last().trimmed();
        if (code.isEmpty() || !isCodeText(code)) return link;
        link.kind = Kind::connect;
        link.code = code.toUpper();
    } else if (!ownScheme) {
        return link;
    } else if (host == QLatin1String("shared")) {
        link.kind = Kind::shared;
    } else if (QUrlQuery(url).hasQueryItem(QStringLiteral("state"))) {
        link.kind = Kind::signInCallback;
    }
    return link;
}

}  // namespace kestrune
