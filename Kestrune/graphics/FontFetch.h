#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QNetworkAccessManager;

namespace kestrune {

/// Fonts that graphics pages ask for (kv://font/<name>) and the program lacks, fetched on demand from the
/// motion runtime's hosting (`base` + "/fonts/" + name) into a folder of their own and kept there for later
/// captures. Only plain file names of font types (.ttf, .otf, .woff, .woff2, .ttc) are fetched, only over
/// https or plain http to this machine, without following redirects, within `timeoutMs` and `maxBytes`; the
/// bytes must begin as a font file does and are written whole or not at all. A name that could not be had
/// is not asked for again by the same fetcher. Main thread.
class FontFetch : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<std::filesystem::path>)>;
    static constexpr qint64 maxBytes = 16 * 1024 * 1024;
    static constexpr int timeoutMs = 30000;

    /// True for a plain file name with a font type's extension.
    static bool fontName(const QString& name);
    /// True when `bytes` begin with the signature of a TrueType, OpenType, WOFF, WOFF2 or collection file.
    static bool looksLikeFont(const QByteArray& bytes);

    FontFetch(QUrl base, std::filesystem::path folder, QObject* parent = nullptr);
    ~FontFetch() override;

    const std::filesystem::path& folder() const { return folder_; }
    /// The local file of the font: one fetched earlier, else a fresh download; none when it can't be had.
    /// `done` is called once, possibly before this returns.
    void fetch(const QString& name, Done done);

private:
    void finish(const QString& name, std::optional<std::filesystem::path> file);

    QNetworkAccessManager* network_;
    QUrl base_;
    std::filesystem::path folder_;
    std::map<QString, std::vector<Done>> waiting_;
    std::set<QString> failed_;
};

}  // namespace kestrune
