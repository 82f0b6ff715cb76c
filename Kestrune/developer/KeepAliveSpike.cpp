/*
 * Runs a repeating self-test and logs how each round went, then condenses the log into a short
 * report. Two timers drive it: one draws frames, the other is a single shot that endBeat sets
 * again, so a beat leads to the next only once its network result is in. The text probe reads the
 * frame drawn last, which ties the two together. generation_ separates one test from the next, so
 * that a late reply cannot write into the wrong log. The summary is worked out from the file's
 * text alone and needs no running test.
 */
#include "Kestrune/developer/KeepAliveSpike.h"

#include "KestruneCore/analysis/TesseractTextEngine.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageColour.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/Bitmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPointer>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace kestrune {

namespace {

// Integer division gives 66 ms, a little over 15 frames a second.
constexpr int frameInterval = 1000 / 15;
constexpr int gpuSide = 512;  // 512 × 512 × 4 bytes: a 1 MiB buffer

// With a step of 0.01, 1.23456 becomes 123.456 steps, rounds to 123 and comes back as 1.23. The
// step must not be 0.
double roundedTo(double value, double step) { return std::round(value / step) * step; }

/// printf's own formatting (its rounding of halves included), which Qt's asprintf does not keep.
template <typename... Args>
QString printed(const char* format, Args... args) {
    // snprintf cuts longer text to 159 bytes and the closing zero.
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return QString::fromUtf8(text);
}

QString stateWord(Qt::ApplicationState state) {
    switch (state) {
        case Qt::ApplicationActive: return QStringLiteral("active");
        case Qt::ApplicationInactive: return QStringLiteral("inactive");
        // summaryOf looks for this exact word in the log, so the two must change together.
        default: return QStringLiteral("background");  // hidden or suspended
    }
}

/// A value read back from the log as the summary's tallies name it.
QString valueText(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String: return value.toString();
        // A logged false therefore shows up in a tally as "0".
        case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QJsonValue::Double: return QString::number(value.toDouble());
        // This is what a key absent from the row yields.
        case QJsonValue::Undefined: return QStringLiteral("-");
        case QJsonValue::Null: return QStringLiteral("null");
        case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QStringLiteral("-");
}

}  // namespace

KeepAliveSpike::KeepAliveSpike(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    // The clock starts with the object and not with the test, so the first line of a log seldom
    // has a time near 0. The summary relies only on differences and on the order of times.
    start_.start();
    frameTimer_.setInterval(frameInterval);
    // Qt's default coarse timer may be off by about 5 percent of the interval.
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &KeepAliveSpike::pushFrame);
    beatTimer_.setSingleShot(true);
    connect(&beatTimer_, &QTimer::timeout, this, &KeepAliveSpike::beat);
}

// Defined here because the unique_ptr members need the complete ImageContext and
// TesseractTextEngine, which the header only declares.
KeepAliveSpike::~KeepAliveSpike() = default;

// The two words are read by position: "-keepAliveSpike nopip solo" sets the control mode without
// mixing. An unknown mode word leaves the mode as it is but still takes its place, and if the
// third element is absent the mixing stays unchanged.
void KeepAliveSpike::applyArguments(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("-keepAliveSpike"));
    if (at < 0) return;
    if (at + 1 < arguments.size()) {
        const QString& mode = arguments[at + 1];
        if (mode == QLatin1String("pip") || mode == QLatin1String("nopip")) setMode(mode);
    }
    if (at + 2 < arguments.size()) setMixWithOthers(arguments[at + 2] != QLatin1String("solo"));
}

void KeepAliveSpike::setMode(const QString& mode) {
    if (mode != QLatin1String("pip") && mode != QLatin1String("nopip")) return;
    if (mode == mode_) return;
    mode_ = mode;
    emit changed();
}

void KeepAliveSpike::setMixWithOthers(bool mix) {
    if (mix == mix_) return;
    mix_ = mix;
    emit changed();
}

double KeepAliveSpike::now() const { return roundedTo(double(start_.nsecsElapsed()) / 1e9, 0.01); }

void KeepAliveSpike::startTest() {
    if (running_) return;
    error_.clear();
    // The message does not end the start: the test goes on in this mode too.
    if (mode_ == QLatin1String("pip")) error_ = QString::fromLatin1(pipMissing);
    running_ = true;
    // Replies still under way from an earlier test no longer match and are dropped. beats_ is not
    // set back, so after a test of 20 beats the next one begins with n = 21.
    ++generation_;
    QDir().mkpath(QFileInfo(options_.logPath).path());
    // log only appends, so the old file has to go first or the summary would mix two tests. The
    // folder must exist before the first line is written.
    QFile::remove(options_.logPath);
    log({{QStringLiteral("event"), QStringLiteral("start")},
         {QStringLiteral("mode"), mode_},
         {QStringLiteral("mix"), mix_}});
    frameTimer_.start();
    emit changed();
    // The first beat runs at once, before the frame timer can fire, so the first test of a new
    // object logs "noframe" for its text reading. running_ must already be true, or beat would
    // return without doing anything.
    beat();
}

void KeepAliveSpike::stopTest() {
    if (!running_) return;
    frameTimer_.stop();
    beatTimer_.stop();
    // A request may still be out. Checking running_ alone would not be enough when its reply comes
    // in, since a new test could have begun by then.
    ++generation_;
    running_ = false;
    log({{QStringLiteral("event"), QStringLiteral("stop")}});
    emit changed();
}

void KeepAliveSpike::pushFrame() {
    ++frameNo_;
    QImage image(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    // The phase goes from 0 to 59/60 and starts over. Frame 30 gives 0.5 and puts the square's
    // left edge at 0.5 × 460 = 230; at the last step it is near 452, so the 80 px square stays
    // within the 540 px width.
    const double phase = double(frameNo_ % 60) / 60;
    QPainter painter(&image);
    // A new QImage holds undefined pixels, so the whole area is painted before anything else.
    painter.fillRect(image.rect(), QColor::fromRgbF(0.08f, 0.08f, 0.10f));
    // The square crosses the frame once every 60 frames; its lower edge 440 px above the bottom.
    painter.fillRect(QRectF(phase * 460, frameHeight - 440 - 80, 80, 80), QColor::fromRgbF(1.0f, 0.78f, 0.2f));
    QFont font = painter.font();
    font.setPixelSize(56);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString text = QStringLiteral("KESTRUNE\nbeat %1\n%2").arg(beats_).arg(QStringLiteral("inline"));
    painter.drawText(QRectF(40, 80, 460, 400), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    // The painter must let go of the image before the image is moved away.
    painter.end();
    frame_ = std::move(image);
    emit frameChanged();
}

QString KeepAliveSpike::gpuProbe() {
    // The context is made at the first beat and kept. gpuTried_ remembers a failed attempt, so
    // later beats answer "nodevice" without trying again.
    if (!gpuTried_) {
        gpuTried_ = true;
        try {
            gpu_ = std::make_unique<ImageContext>();
        } catch (const std::exception&) {
            gpu_.reset();  // no device: stays so
        }
    }
    if (!gpu_) return QStringLiteral("nodevice");
    // The grey level changes from beat to beat: beat 51 gives 0.2, beat 255 gives 1 and beat 256
    // starts again at 0.
    const double level = double(beats_ % 256) / 255;
    std::vector<std::uint8_t> buffer(std::size_t(gpuSide) * gpuSide * 4);
    try {
        gpu_->render(Image::colour(ImageColour::linear(level, level, level)), ImageRect{0, 0, gpuSide, gpuSide},
                     buffer.data(), std::size_t(gpuSide) * 4);
    } catch (const std::exception& e) {
        return QStringLiteral("err:") + QString::fromUtf8(e.what()).left(60);
    }
    return QStringLiteral("ok");
}

QString KeepAliveSpike::visionProbe() {
    if (frame_.isNull()) return QStringLiteral("noframe");
    // A failure to create the reader is kept as text and reported at later beats, instead of
    // loading the engine anew each time.
    if (!reader_ && readerFailure_.isEmpty()) {
        try {
            reader_ = std::make_unique<TesseractTextEngine>();
        } catch (const std::exception& e) {
            readerFailure_ = QString::fromUtf8(e.what()).left(60);
        }
    }
    if (!reader_) return QStringLiteral("err:") + readerFailure_;
    // The frame is stored as native 32-bit words; RGBA8888 fixes the byte order to R, G, B, A on
    // any machine.
    const QImage rgba = frame_.convertToFormat(QImage::Format_RGBA8888);
    Bitmap bitmap(rgba.width(), rgba.height());
    // Copied line by line because QImage has its own stride, while the target rows follow each
    // other at width × 4 bytes, 2160 for a 540 px frame.
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(bitmap.rgba.data() + std::size_t(y) * rgba.width() * 4, rgba.constScanLine(y),
                    std::size_t(rgba.width()) * 4);
    try {
        // One line with a glyph is enough for "ok"; what the text says is not compared.
        for (const TextEngine::Line& line : reader_->lines(bitmap))
            if (line.reading && !line.reading->glyphs.empty()) return QStringLiteral("ok");
    } catch (const std::exception& e) {
        return QStringLiteral("err:") + QString::fromUtf8(e.what()).left(60);
    }
    return QStringLiteral("empty");
}

QUrl KeepAliveSpike::healthURL(const QString& base) {
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    QString path = url.path();
    // A base path of "/api" or "/api/" gives "/api/health", and an empty one gives "/health". Null
    // strings below remove the query and the fragment altogether.
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("health"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString KeepAliveSpike::netResult(int httpStatus, int networkError) {
    // The status comes first because Qt also sets an error for HTTP failures: a 404 is reported as
    // "404", while a refused connection, which has no status, gives "err:1".
    if (httpStatus > 0) return QString::number(httpStatus);
    if (networkError != 0) return QStringLiteral("err:") + QString::number(networkError);
    return QStringLiteral("0");
}

void KeepAliveSpike::beat() {
    if (!running_) return;
    const qint64 n = ++beats_;
    const QString state = stateWord(QGuiApplication::applicationState());
    QElapsedTimer cpu;
    cpu.start();
    double sum = 0;
    // The sum goes into the line as x; with its result unused, the compiler could drop the loop
    // and there would be nothing to time.
    for (int i = 0; i < 200000; ++i) sum += std::sin(double(i));
    const double cpuMs = roundedTo(double(cpu.nsecsElapsed()) / 1e6, 0.1);
    const QString gpu = gpuProbe();
    const QString vision = visionProbe();
    QJsonObject line{{QStringLiteral("n"), n},
                     {QStringLiteral("state"), state},
                     {QStringLiteral("cpuMs"), cpuMs},
                     {QStringLiteral("gpu"), gpu},
                     {QStringLiteral("vision"), vision},
                     {QStringLiteral("x"), std::isfinite(sum)}};
    // The three texts go in with one arg call, so a percent sign and digit inside a probe's error
    // text is not taken for a placeholder.
    const QString head = QStringLiteral("#%1 %2 pip=false gpu=%3 vision=%4 net=").arg(n).arg(state, gpu, vision);

    const QUrl url = healthURL(options_.relay ? options_.relay() : QString());
    // Without a usable address the beat ends here, and the test goes on with "-" as its network
    // result.
    if (url.isEmpty()) {
        endBeat(line, head, QStringLiteral("-"));
        return;
    }
    QNetworkRequest request(url);
    // Only endBeat sets the next beat, so a request that never finished would halt the test; the
    // limit makes it end with an error after 3 s without progress.
    request.setTransferTimeout(3000);
    QNetworkReply* reply = network_.get(request);
    const int generation = generation_;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, line, head] {
        // Released before the generation check, so that a dropped reply is freed too.
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QString net = netResult(status.isValid() ? status.toInt() : 0, int(reply->error()));
        if (generation != generation_) return;  // the test ended meanwhile
        endBeat(line, head, net);
    });
}

void KeepAliveSpike::endBeat(QJsonObject line, QString head, QString net) {
    line.insert(QStringLiteral("net"), net);
    line.insert(QStringLiteral("pip"), pipActive());
    last_ = head + net;
    log(std::move(line));
    // A slot on this signal may stop the test, which is why running_ is looked at only afterwards.
    emit changed();
    // The next beat a pause after this one ended: beats never overlap.
    if (running_) beatTimer_.start(options_.beatPause);
}

void KeepAliveSpike::log(QJsonObject line) {
    line.insert(QStringLiteral("t"), now());
    // Keys come out sorted, as the object keeps them.
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    // Opened and closed for each line, so what was logged so far can be read during a test and
    // does not depend on a proper end of the program.
    QFile file(options_.logPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write(bytes);  // a failure is silent
}

void KeepAliveSpike::summarize() {
    QFile file(options_.logPath);
    // A log that cannot be opened counts as an empty one and still gives the full set of lines,
    // with zero beats.
    summary_ = summaryOf(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    emit changed();
}

// Three rows with "ok" and one with "noframe" give "noframe×1 ok×3"; no rows give an empty text.
QString KeepAliveSpike::tally(const QString& key, const QList<QJsonObject>& rows) {
    QMap<QString, int> counts;  // in ascending order of the text
    for (const QJsonObject& row : rows) ++counts[valueText(row.value(key))];
    QStringList tokens;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        tokens << it.key() + QChar(0x00d7) + QString::number(it.value());
    return tokens.join(QLatin1Char(' '));
}

QStringList KeepAliveSpike::summaryOf(const QByteArray& log) {
    QList<QJsonObject> rows, beats, background;
    for (const QByteArray& text : log.split('\n')) {
        // The newline after the last entry leaves an empty piece at the end.
        if (text.isEmpty()) continue;
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        if (!doc.isObject()) continue;  // not a line of ours
        rows << doc.object();
    }
    for (const QJsonObject& row : rows) {
        // Only beats carry n; the start and stop lines lack it and count as events alone.
        if (!row.contains(QStringLiteral("n"))) continue;
        beats << row;
        if (row.value(QStringLiteral("state")) == QLatin1String("background")) background << row;
    }
    QStringList gaps;
    for (qsizetype i = 1; i < beats.size(); ++i) {
        const QJsonValue a = beats[i - 1].value(QStringLiteral("t")), b = beats[i].value(QStringLiteral("t"));
        if (!a.isDouble() || !b.isDouble()) continue;
        const double d = b.toDouble() - a.toDouble();
        // Beats at 10.00 and 15.20 are 5.2 s apart and give "5s gap at 10s", named by the time of
        // the beat before the gap.
        if (d > 2.5) gaps << printed("%.0fs gap at %.0fs", d, a.toDouble());
    }
    const auto time = [](const QJsonObject& row) {
        const QJsonValue t = row.value(QStringLiteral("t"));
        return t.isDouble() ? t.toDouble() : 0.0;
    };
    // Time from the first beat to the last, so a single beat spans 0 s.
    const double span = beats.isEmpty() ? 0 : time(beats.last()) - time(beats.first());
    QStringList events;
    for (const QJsonObject& row : rows)
        if (row.value(QStringLiteral("event")).isString()) events << row.value(QStringLiteral("event")).toString();
    // The order is fixed, and the gap line names at most the first six gaps.
    return {
        printed("%d beats over %.0f s; %d while in background", int(beats.size()), span,
                          int(background.size())),
        QStringLiteral("background PiP: ") + tally(QStringLiteral("pip"), background),
        QStringLiteral("background GPU: ") + tally(QStringLiteral("gpu"), background),
        QStringLiteral("background Vision: ") + tally(QStringLiteral("vision"), background),
        QStringLiteral("background net: ") + tally(QStringLiteral("net"), background),
        QStringLiteral("suspended: ") +
            (gaps.isEmpty() ? QStringLiteral("no suspension gaps") : QStringList(gaps.mid(0, 6)).join(QStringLiteral(", "))),
        QStringLiteral("events: ") + events.join(QStringLiteral(", ")),
    };
}

}  // namespace kestrune
