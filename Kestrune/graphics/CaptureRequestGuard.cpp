/*
 * Lets kv, data and blob requests through, and blocks and counts the rest, comparing schemes in
 * lower case.
 */
#include "Kestrune/graphics/CaptureRequestGuard.h"

#include <QUrl>

namespace kestrune {

void CaptureRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QString scheme = info.requestUrl().scheme().toLower();
    if (scheme == "kv" || scheme == "data" || scheme == "blob") return;
    info.block(true);
    ++blocked_;
}

}  // namespace kestrune
