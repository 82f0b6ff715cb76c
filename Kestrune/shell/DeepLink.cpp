#include "Kestrune/shell/DeepLink.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace kestrune {

DeepLink DeepLink::parse(const QString& text) {
    DeepLink link;
    if (text.size() > longest) return link;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("kestrune"), Qt::CaseInsensitive) != 0)
        return link;
    const QString host = url.host().toLower();
    if (host == QLatin1String("connect")) {
        // A code as assistants show it ("ABC-123", "abc 123"), or none (the sheet then asks for it). Other
        // texts are not codes and open nothing.
        static const QRegularExpression codeText(QStringLiteral("^[A-Za-z0-9 -]{0,32}$"));
        const QString code =
            QUrlQuery(url).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).trimmed();
        if (!codeText.match(code).hasMatch()) return link;
        link.kind = Kind::connect;
        link.code = code.toUpper();
    } else if (host == QLatin1String("shared")) {
        link.kind = Kind::shared;
    } else if (QUrlQuery(url).hasQueryItem(QStringLiteral("state"))) {
        link.kind = Kind::signInCallback;
    }
    return link;
}

}  // namespace kestrune
