/*
 * Turns a motion document into a web page and asks that page which items show at each frame time.
 * pageFromShell embeds the document ahead of the runtime script; once a view has loaded that page,
 * plan calls the page's own plan function batch by batch and turns the answers into Entry lists,
 * which frameKey and spriteKey reduce to short hashed names. The remaining functions pick the
 * runtime folder, read its manifest and choose a number of workers. A plan under way lives in
 * shared pointers held by its callbacks, not in the class.
 */
#include "Kestrune/graphics/MotionOverlay.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/ZFOverlay.h"
#include "KestruneCore/graphics/FrameCache.h"

namespace kestrune {

namespace {

// The first half of the SHA-256 (32 hex digits).
std::string halfDigest(const std::string& text) { return FrameCache::sha256Hex(text).substr(0, 32); }

// A missing file, broken JSON and a top-level array all come back as none, so callers need a
// single test.
std::optional<QJsonObject> manifestOf(const std::filesystem::path& runtime) {
    QFile f(QString::fromStdString((runtime / "motion-files.json").string()));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument json = QJsonDocument::fromJson(f.readAll());
    if (!json.isObject()) return std::nullopt;
    return json.object();
}

// All or nothing: one unsuitable element refuses the whole list. An empty list gives an empty
// vector, which differs from none.
std::optional<std::vector<double>> numbers(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    std::vector<double> out;
    for (const QVariant& v : value.toList()) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        // QVariant converts "1.5" and true to a double without complaint, so `ok` alone would let
        // strings and booleans through.
        if (!ok || v.typeId() == QMetaType::QString || v.typeId() == QMetaType::Bool) return std::nullopt;
        out.push_back(d);
    }
    return out;
}

// Tests the stored type rather than whether a conversion works, so a numeric string does not count
// and the caller keeps its default.
bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<MotionOverlay::Entry> MotionOverlay::Entry::fromItem(const QVariantMap& item,
                                                                   std::optional<bool> layer,
                                                                   const std::set<std::string>& behind) {
    const QVariant id = item.value("id"), sig = item.value("sig");
    if (id.typeId() != QMetaType::QString || sig.typeId() != QMetaType::QString) return std::nullopt;
    Entry e;
    e.id = id.toString().toStdString();
    e.sig = sig.toString().toStdString();
    // With `layer` true, an id in `behind` passes and any other is dropped; with false it is the
    // other way round. Without a layer nothing is filtered.
    if (layer && *layer != (behind.count(e.id) > 0)) return std::nullopt;
    // A transform needs exactly five numbers. A list of four leaves `m` unset, and then neither
    // identity() nor the invisibility test in frameKey can hold for this entry.
    if (const auto m = numbers(item.value("m")); m && m->size() == 5)
        e.m = std::array{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4]};
    const QVariant isolated = item.value("isolated");
    // A missing or non-boolean value counts as isolated.
    e.isolated = isolated.typeId() == QMetaType::Bool ? isolated.toBool() : true;
    e.c = numbers(item.value("c"));
    if (isNumber(item.value("a"))) e.a = item.value("a").toDouble();
    if (isNumber(item.value("at"))) e.at = item.value("at").toDouble();
    if (item.value("rest").typeId() == QMetaType::QString)
        e.rest = item.value("rest").toString().toStdString();
    return e;
}

// The comparison is exact, so a scale of 0.9999 is not the identity, and neither is an entry
// without a transform.
bool MotionOverlay::Entry::identity() const {
    return m && *m == std::array<double, 5>{0, 0, 1, 1, 0};
}

std::optional<std::string> MotionOverlay::pageFromShell(const std::string& shellText,
                                                        const std::string& docJson, int width, int height,
                                                        int fps, std::optional<bool> layer) {
    const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(docJson));
    if (!parsed.isObject()) return std::nullopt;
    QJsonObject object = parsed.object();
    // The caller's rate replaces any "fps" that the document brings.
    object["fps"] = fps;
    QString docText = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    // A "</script>" inside one of the document's strings would end the inline script early.
    // JavaScript reads "<\/" in a string as "</", so the values stay the same.
    docText.replace("</", "<\\/");

    QString shell = QString::fromStdString(shellText);
    static const QRegularExpression viewport("<meta name=\"viewport\"[^>]*>");
    const QRegularExpressionMatch match = viewport.match(shell);
    if (match.hasMatch())
        shell.replace(
            match.capturedStart(), match.capturedLength(),
            QString("<meta name=\"viewport\" content=\"width=%1, height=%2\" />").arg(width).arg(height));
    // The search below looks for the rewritten address, so this replacement has to come first.
    shell.replace("src=\"motion-runtime.js\"", "src=\"kv://motion/motion-runtime.js\"");
    const qsizetype tag = shell.indexOf("<script src=\"kv://motion/motion-runtime.js\"");
    if (tag < 0) return std::nullopt;
    // The boot object goes in front of the runtime's tag, so that it is defined by the time the
    // runtime script runs.
    shell.insert(tag, "<script>window.__MOTION_BOOT__ = {doc: " + docText +
                          ", mode: \"render\", device: true};</script>\n");
    if (layer) {
        // The layer call goes at the end of the body, after the runtime's tag, and does nothing if
        // the runtime did not set `__motion`. A shell without "</body>" gets no layer call.
        const qsizetype body = shell.lastIndexOf("</body>");
        if (body >= 0)
            shell.insert(body, QString("<script>window.__motion && window.__motion.layer(\"%1\")</script>\n")
                                   .arg(*layer ? "behind" : "front"));
    }
    return shell.toStdString();
}

std::optional<std::string> MotionOverlay::motionPage(const std::filesystem::path& runtime,
                                                     const std::string& docJson, int width, int height,
                                                     int fps, std::optional<bool> layer) {
    // An empty shell.html opens but still ends as none, because pageFromShell finds no script tag
    // in it.
    std::ifstream in(runtime / "shell.html", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return pageFromShell(text.str(), docJson, width, height, fps, layer);
}

// Works as a chain: each answer appends its frames and starts the next batch, and the step past
// the last time calls `done`. `view` is held by reference, so it has to outlive the chain.
void MotionOverlay::plan(ZFOverlay& view, const std::vector<double>& times,
                         const std::set<std::string>& behind, std::optional<bool> layer,
                         std::function<void(std::optional<Frames>, QString)> done) {
    auto frames = std::make_shared<Frames>();
    // The function stored here captures this same pointer, a cycle that would keep it and `frames`
    // alive for good. The ends of the chain break it by clearing `*step`.
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    *step = [&view, times, behind, layer, done, frames, step](std::size_t from) {
        // Also the way out for an empty `times`: `done` gets an empty plan at once and the page is
        // not asked.
        if (from >= times.size()) {
            *step = nullptr;
            return done(std::move(*frames), {});
        }
        QVariantList batch;
        // With a batch size of 600, 1300 times go out as 600, 600 and 100.
        for (std::size_t i = from; i < std::min(times.size(), from + planBatch); ++i) batch << times[i];
        view.callAsync("return window.__motion.plan(times);", {{"times", batch}},
                       [behind, layer, done, frames, step, from, count = batch.size()](const QVariant& v,
                                                                                       const QString& error) {
                           if (!error.isEmpty()) {
                               // The copy puts off the release of the step function and its
                               // captures until `done` has returned.
                               auto keep = *step;
                               *step = nullptr;
                               return done(std::nullopt, error);
                           }
                           QVariantList answer;
                           if (v.typeId() == QMetaType::QVariantList) {
                               answer = v.toList();
                               for (const QVariant& f : answer)
                                   if (f.typeId() != QMetaType::QVariantMap) answer.clear();
                           }
                           // `count` is at least 1 here, so an answer that was no list, and left
                           // `answer` empty, ends in this branch as well. The empty error text
                           // tells it apart from a script failure.
                           if (answer.size() != count) {
                               auto keep = *step;
                               *step = nullptr;
                               return done(std::nullopt, {});
                           }
                           // A frame without an "items" list still adds an empty entry list, which
                           // keeps `frames` parallel to `times`.
                           for (const QVariant& f : answer) {
                               std::vector<Entry> entries;
                               const QVariant list = f.toMap().value("items");
                               if (list.typeId() == QMetaType::QVariantList)
                                   for (const QVariant& item : list.toList())
                                       if (item.typeId() == QMetaType::QVariantMap)
                                           if (auto e = Entry::fromItem(item.toMap(), layer, behind))
                                               entries.push_back(std::move(*e));
                               frames->push_back(std::move(entries));
                           }
                           // Runs a copy, because the last step clears `*step` and would otherwise
                           // destroy the function while it is running.
                           auto next = *step;
                           next(from + static_cast<std::size_t>(count));
                       });
    };
    // A copy for the same reason: with no times, the first step is also the one that clears
    // `*step`.
    auto first = *step;
    first(0);
}

std::string MotionOverlay::linesKey(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return "mo-" + halfDigest(text);
}

// The lines keep the entries' order, so the same items in another order give another key. Frames
// with nothing visible share one key.
std::string MotionOverlay::frameKey(const std::vector<Entry>& entries) {
    std::vector<std::string> lines;
    for (const Entry& e : entries)
        if (!(e.m && e.a <= 0 && !e.rest)) lines.push_back(e.id + "=" + e.sig);
    return linesKey(lines);
}

std::string MotionOverlay::spriteKey(const std::string& sig) {
    return "ms-" + halfDigest(sig);
}

std::filesystem::path MotionOverlay::resourceRuntime() {
    return KVScheme::builtInFolders().motion;
}

std::optional<std::filesystem::path> MotionOverlay::runtimeInUse(const std::filesystem::path& root,
                                                                 const QString& build) {
    // The name comes from a setting and is joined to `root`, so it has to be a plain name before
    // it is used as a folder.
    if (!build.isEmpty() && KVScheme::plainName(build) &&
        std::filesystem::is_regular_file(root / build.toStdString() / "shell.html"))
        return root / build.toStdString();
    const auto builtIn = resourceRuntime();
    if (std::filesystem::is_regular_file(builtIn / "shell.html")) return builtIn;
    return std::nullopt;
}

std::int64_t MotionOverlay::runtimeCore(const std::filesystem::path& runtime) {
    const auto manifest = manifestOf(runtime);
    if (!manifest) return 0;
    const QJsonValue core = manifest->value("core");
    if (!core.isDouble()) return 0;
    const double d = core.toDouble();
    // The cast drops a fraction: 2.5 becomes 2, no longer equals `d` and gives 0, while 3.0 gives
    // 3.
    return d == static_cast<double>(static_cast<std::int64_t>(d)) ? static_cast<std::int64_t>(d) : 0;
}

std::optional<QString> MotionOverlay::runtimeBuild(const std::filesystem::path& runtime) {
    const auto manifest = manifestOf(runtime);
    if (!manifest || !manifest->value("build").isString()) return std::nullopt;
    return manifest->value("build").toString();
}

int MotionOverlay::motionWorkerCount(std::int64_t setting, double memoryGiB, Thermal thermal, bool lowPower) {
    // An explicit setting bypasses memory, heat and low power. The limit is applied in 64 bits
    // before narrowing, so a huge value becomes 8 rather than wrapping.
    if (setting >= 1) return static_cast<int>(std::min<std::int64_t>(setting, 8));
    // Rows go by memory, columns by the order of Thermal. With 16 GiB and nominal heat the last
    // row gives 6, which low-power mode cuts to 3; with 7 GiB and serious heat the third row gives
    // 3.
    static constexpr int table[4][4] = {{2, 2, 2, 2}, {3, 3, 3, 2}, {4, 4, 3, 2}, {6, 4, 3, 2}};
    // The bounds are exclusive, so exactly 8 GiB already falls in the last row.
    const int row = memoryGiB < 4 ? 0 : memoryGiB < 6 ? 1 : memoryGiB < 8 ? 2 : 3;
    int count = table[row][static_cast<int>(thermal)];
    if (lowPower) count = std::min(count, 3);
    return count;
}

int MotionOverlay::motionWorkerCount(std::int64_t setting) {
    // Stays 0 where /proc/meminfo cannot be read, which selects the smallest row and so 2 workers.
    double gib = 0;
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    double kib = 0;
    while (meminfo >> name >> kib) {
        if (name == "MemTotal:") {
            // The file counts in units of 1024 bytes: 8388608 gives exactly 8 GiB.
            gib = kib * 1024.0 / 1073741824.0;
            break;
        }
        // Drops the rest of the line, such as the "kB" unit, so that the next read starts at a
        // name.
        meminfo.ignore(256, '\n');
    }
    return motionWorkerCount(setting, gib, Thermal::nominal, false);
}

}  // namespace kestrune
