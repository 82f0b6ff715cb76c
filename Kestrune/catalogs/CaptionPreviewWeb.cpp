/*
 * Publishes the address of a style's preview page when a new usable size is set: `setSize` runs
 * `update`, which has `pageFor` build the address, then raises the count and signals. The style id
 * and settings must be in place before the size, as setting them asks for no page.
 */
#include "Kestrune/catalogs/CaptionPreviewWeb.h"

#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QUrlQuery>
#include <cmath>

namespace kestrune {

CaptionPreviewWeb::CaptionPreviewWeb(QObject* parent) : QObject(parent) {}

void CaptionPreviewWeb::setStyleId(const QString& id) {
    if (id == styleId_) return;
    styleId_ = id;
    emit styleIdChanged();
}

void CaptionPreviewWeb::setSize(const QSizeF& size) {
    if (size == size_) return;
    size_ = size;
    emit sizeChanged();
    update();
}

void CaptionPreviewWeb::update() {
    // A width of exactly 10 is still too small; the height is not checked.
    if (size_.width() <= 10 || size_ == loaded_) return;
    loaded_ = size_;
    const QUrl page = pageFor(styleId_, size_);
    if (page.isEmpty()) return;
    url_ = page;
    ++loads_;
    emit urlChanged();
}

QUrl CaptionPreviewWeb::pageFor(const QString& styleId, const QSizeF& size) const {
    const QString base = ServerBase::current(defaults_ ? *defaults_ : CaptionCatalog::shared().defaults());
    QUrl url(base + QStringLiteral("/captions/preview"), QUrl::StrictMode);
    if (!url.isValid()) return {};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("style"), QString::fromLatin1(QUrl::toPercentEncoding(styleId)));
    // An id "a&b" at 320.9 by 180.2 gives `style=a%26b&w=320&h=180`.
    query.addQueryItem(QStringLiteral("w"), QString::number(qint64(std::trunc(size.width()))));
    query.addQueryItem(QStringLiteral("h"), QString::number(qint64(std::trunc(size.height()))));
    url.setQuery(query);
    return url.isValid() ? url : QUrl();
}

}  // namespace kestrune
