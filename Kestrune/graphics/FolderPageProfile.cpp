#include "Kestrune/graphics/FolderPageProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/WebRTCBlock.h"

namespace kestrune {

namespace {

/// Keeps the benchmark's page to its own folder: files inside it, data: and blob:, nothing else (no
/// network, no other file of the user's).
class FolderRequestGuard : public QWebEngineUrlRequestInterceptor {
public:
    FolderRequestGuard(QString folder, QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        folder_ = (canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical) + '/';
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) return;
        if (scheme == QLatin1String("file") && inside(url.toLocalFile())) return;
        info.block(true);
    }

private:
    bool inside(const QString& path) const {
        const QFileInfo file(path);
        const QString canonical = file.canonicalFilePath();  // symbolic links followed; empty when missing
        const QString resolved = canonical.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : canonical;
        return resolved.startsWith(folder_);
    }
    QString folder_;
};

}  // namespace

std::unique_ptr<QWebEngineProfile> FolderPageProfile::make(const QString& folder) {
    auto profile = std::make_unique<QWebEngineProfile>();
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setUrlRequestInterceptor(new FolderRequestGuard(folder, profile.get()));
    WebRTCBlock::install(*profile);
    QFile runtime(QString::fromStdString((KVScheme::resourceFolder() / "zf-runtime.js").string()));
    if (runtime.open(QIODevice::ReadOnly)) {
        QWebEngineScript script;
        script.setName(QStringLiteral("zf-runtime"));
        // Scripts put in at the document's creation run before its root element exists; the runtime needs it
        // (its styles go there), and runs before any script of the page, once the parser has made it.
        script.setSourceCode(QStringLiteral("(function () {\n"
                                            "const run = function () {\n") +
                             QString::fromUtf8(runtime.readAll()) +
                             QStringLiteral("\n};\n"
                                            "if (document.documentElement) return run();\n"
                                            "const watch = new MutationObserver(() => {\n"
                                            "  if (!document.documentElement) return;\n"
                                            "  watch.disconnect();\n"
                                            "  run();\n"
                                            "});\n"
                                            "watch.observe(document, { childList: true });\n"
                                            "})();\n"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        profile->scripts()->insert(script);
    }
    return profile;
}


}  // namespace kestrune
