/*
 * Lets the user choose a video, a new background and a stretch of time, previews the result and
 * asks a service to apply it. load() reads the target's edit; later changes go through
 * keyMaybeChanged, which raises run_, restarts the debounce timer and reads the footage ahead.
 * makePreview then renders a pair of frames on pool_, and takePreview keeps the pair only if its
 * run number is still the newest. The worker jobs hold copies and shared pointers and don't touch
 * the sheet, whose own state stays with its thread.
 */
#include "Kestrune/home/RemoveBackgroundSheet.h"

#include "Kestrune/home/ProjectsBrowserModel.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "KestruneCore/document/RemoveBackgroundChoice.h"
#include "KestruneCore/document/RemoveBackgroundEdit.h"
#include "KestruneCore/document/RemoveBackgroundRange.h"
#include "KestruneCore/look/PersonMaskSelfie.h"
#include "KestruneCore/media/DecodedFrames.h"
#include "KestruneCore/render/BeforeAfterRender.h"
#include "KestruneCore/render/BeforeAfterStill.h"
#include "KestruneCore/render/Renderer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QUuid>
#include <QtConcurrent>
#include <cmath>

namespace kestrune {

namespace {

using Kind = RemoveBackgroundChoice::Kind;

/// A picked photo is kept at most this long on its longer side.
constexpr double largestPhotoSide = 2400;
/// Pictures a reader can't shrink while decoding are read whole only up to this many pixels.
constexpr qint64 largestWholePhoto = 40'000'000;

RemoveBackgroundChoice::RGB rgbOf(const QColor& colour) {
    const QColor c = colour.toRgb();
    return {c.redF(), c.greenF(), c.blueF()};
}

QColor colourOf(const RemoveBackgroundChoice::RGB& rgb) {
    return QColor::fromRgbF(float(rgb.r), float(rgb.g), float(rgb.b));
}

// Goes from one JSON library to the other by way of text; a value that isn't an object comes out
// as an empty one.
QJsonObject qtObject(const nlohmann::json& value) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(value.dump())).object();
}

QImage previewImage(const Bitmap& bitmap) {
    if (bitmap.empty()) return {};
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGBA8888);
    // Copied row by row, four bytes a pixel, so the two sides needn't lay out their rows alike: a
    // row of 1280 pixels is 5120 bytes.
    for (int y = 0; y < bitmap.height; ++y)
        std::memcpy(image.scanLine(y), bitmap.pixel(0, y), static_cast<std::size_t>(bitmap.width) * 4);
    return image;
}

/// Whether two frames of one size differ by less than one level on average.
bool sameFrame(const Bitmap& a, const Bitmap& b) {
    // Frames of different size, or empty ones, never count as the same.
    if (a.width != b.width || a.height != b.height || a.rgba.empty()) return false;
    std::uint64_t difference = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) difference += std::uint64_t(std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    // The sum runs over single bytes, alpha included: a frame of 2 by 2 pixels has 16 of them, so
    // a total difference of 15 passes and 16 doesn't.
    return difference < a.rgba.size();
}

}  // namespace

// What a render job hands back to the sheet. A failed run carries only its error text and an
// overtaken one only the superseded flag; the pictures are null in both.
struct RemoveBackgroundSheet::PreviewResult {
    QImage before;
    QImage after;
    QString error;
    bool superseded = false;
    bool noPerson = false;
    /// The unchanged frame and what it was made of, kept for the next preview of the same moment.
    std::shared_ptr<const Bitmap> beforeFrame;
    // Belongs to beforeFrame: the frame may be used again only where this key matches.
    QString beforeKey;
};

// Everything a job needs, gathered on the sheet's thread before the job starts, so that no worker
// reads the sheet's fields.
struct RemoveBackgroundSheet::PreviewInputs {
    BeforeAfterStill still;
    /// What the unchanged frame is made of: its edit, the moment, the scale and the picked photo.
    QString beforeKey;
};

QString RemoveBackgroundSheet::unavailableText() {
    return QStringLiteral(
        "Background removal can't run on this computer: its person network is missing from Kestro's data "
        "folder.");
}

// Asks for the shared network only to see whether that throws; an empty string means that it is
// there, otherwise the exception's text is returned.
QString RemoveBackgroundSheet::programSegmentationProblem() {
    try {
        (void)PersonMaskSelfie::shared();
        return {};
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    }
}

RemoveBackgroundSheet::RemoveBackgroundSheet(ProjectLibrary& library, Services services, QObject* parent)
    : QObject(parent),
      library_(&library),
      services_(std::move(services)),
      choice_(std::make_unique<RemoveBackgroundChoice>()),
      range_(std::make_unique<RemoveBackgroundRange>()),
      decoded_(std::make_shared<DecodedFrames>()),
      reads_(std::make_shared<std::atomic<quint64>>(0)),
      current_(std::make_shared<std::atomic<quint64>>(0)),
      pairs_(std::make_shared<BeforeAfterRender>()) {
    // Any reported problem is replaced by the one fixed text; while unavailable_ is filled, no
    // preview is made and canApply() is false.
    if (services_.segmentationProblem && !services_.segmentationProblem().isEmpty()) unavailable_ = unavailableText();
    connect(&library, &ProjectLibrary::summariesChanged, this, &RemoveBackgroundSheet::videosChanged);
    debounce_.setSingleShot(true);
    connect(&debounce_, &QTimer::timeout, this, &RemoveBackgroundSheet::makePreview);
    // Two previews at most: the one that counts, and one a newer change overtook while it ran. Their
    // threads stay a minute after their last frame, each with the image context it made for its first.
    pool_.setMaxThreadCount(2);
    pool_.setExpiryTimeout(60'000);
    // Reading ahead: the newest moment's read starts at once beside at most one an older change began.
    readPool_.setMaxThreadCount(2);
    // The starting state is the baseline, so the first keyMaybeChanged announces only a real
    // difference. The choice and the range must exist by now, as the key reads both.
    lastKey_ = previewKey();
}

RemoveBackgroundSheet::~RemoveBackgroundSheet() {
    // Comes before the pools are cleared, so a job that starts in between finds its number
    // overtaken and returns at once.
    closed();
    // Only what already runs is waited for (a read, a pair of frames); what waits to start is dropped.
    readPool_.clear();
    pool_.clear();
    readPool_.waitForDone();
    pool_.waitForDone();
}

void RemoveBackgroundSheet::closed() {
    debounce_.stop();
    // run_ counts up by one from change to change and won't reach the largest number, so every
    // preview still waiting finds itself overtaken.
    current_->store(~quint64(0));
    // Does the same for the reads that haven't begun.
    ++*reads_;
    // The helper thread and its image context go with the last render that holds them.
    pairs_.reset();
    // The picked photo's temporary copy goes with the sheet (applying keeps its own copy in the media).
    if (!photoFile_.isEmpty()) QFile::remove(photoFile_);
}

// The videos and loading ----------------------------------------------------------------------------------

QVariantList RemoveBackgroundSheet::videos() const {
    QVariantList out;
    if (!library_) return out;
    for (const ProjectSummary& s : library_->summaries()) {
        // The browser's own test, so the sheet offers the videos that are counted there.
        if (!ProjectsBrowserModel::counted(s)) continue;
        out.append(QVariantMap{{"name", s.name},
                               {"title", s.title == QLatin1String("Untitled video") ? QStringLiteral("Untitled") : s.title}});
    }
    return out;
}

QString RemoveBackgroundSheet::targetTitle() const {
    // An empty target, or one that isn't among the offered videos, falls through to the prompt.
    for (const QVariant& v : videos())
        if (v.toMap().value("name").toString() == target_) return v.toMap().value("title").toString();
    return QStringLiteral("Choose a video");
}

QString RemoveBackgroundSheet::folderOf(const QString& name) const {
    // Only a valid project name becomes a path. Any other gives an empty string, which the callers
    // take as having no folder.
    if (!ProjectLibrary::isProjectName(name)) return {};
    return QDir(projectsRoot()).filePath(name);
}

void RemoveBackgroundSheet::setTarget(const QString& target) {
    if (target == target_) return;
    target_ = target;
    emit targetChanged();
    load();
}

// Keeps a target that is already set. Otherwise it takes the open project if that has an
// edit.json, then the first offered video with one, then simply the first offered. The edit is
// loaded again in each case, even if nothing was chosen.
void RemoveBackgroundSheet::chooseTarget() {
    if (target_.isEmpty() && library_) {
        const QVariantList offered = videos();
        const auto hasEditFile = [this](const QString& name) {
            const QString folder = folderOf(name);
            return !folder.isEmpty() && QFile::exists(QDir(folder).filePath(QStringLiteral("edit.json")));
        };
        const QString current = library_->current().name();
        QString chosen;
        for (const QVariant& v : offered)
            if (v.toMap().value("name").toString() == current && hasEditFile(current)) chosen = current;
        for (const QVariant& v : offered) {
            if (!chosen.isEmpty()) break;
            if (hasEditFile(v.toMap().value("name").toString())) chosen = v.toMap().value("name").toString();
        }
        if (chosen.isEmpty() && !offered.isEmpty()) chosen = offered.first().toMap().value("name").toString();
        if (!chosen.isEmpty()) {
            target_ = chosen;
            emit targetChanged();
        }
    }
    load();
}

void RemoveBackgroundSheet::load() {
    before_ = QImage();
    after_ = QImage();
    // The pictures read of the video shown before are let go (a run still under way keeps its own).
    decoded_ = std::make_shared<DecodedFrames>();
    readAheadKey_.clear();
    // A read still waiting for the former video finds a newer number and isn't made.
    ++*reads_;
    noPerson_ = false;
    emit previewChanged();
    setProblem({});
    // Called on every way out, so the views also hear of a video without an edit. The key comes
    // last because it depends on hasEdit_ and the range, which must be settled by then.
    const auto done = [this] {
        emit loaded();
        emit rangeChanged();
        emit applyingChanged();
        keyMaybeChanged();
    };
    const QString folder = target_.isEmpty() ? QString() : folderOf(target_);
    // A video whose folder went away is not made again by looking at it.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        store_.reset();
        hasEdit_ = noFootage_ = false;
        removedText_.clear();
        done();
        return;
    }
    // The open project is read through the library's own store, so that it doesn't get a second
    // one; another video gets a store of its own.
    if (library_ && library_->current().name() == target_)
        store_ = library_->currentShared();
    else
        store_ = std::make_shared<ProjectStore>(target_);
    QFile file(store_->editFilePath());
    std::optional<EditDocument> doc;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
        // Kept beside the decoded document, because the removals are looked up in the JSON text
        // itself.
        bytes = file.readAll();
        try {
            // An edit that can't be decoded leaves doc empty and is treated like a video that has
            // none.
            doc = store_->decodeEdit(bytes);
        } catch (const std::exception&) {
        }
    }
    if (!doc) {
        hasEdit_ = noFootage_ = false;
        removedText_.clear();
        done();
        return;
    }
    // A document without pieces has no footage. hasEdit_ is then false as well, which turns off
    // preview and applying, while noFootage_ gives emptyMessage its own text for the case.
    noFootage_ = doc->pieces.empty();
    hasEdit_ = !noFootage_;
    // Set before the range is loaded, which takes its length from here.
    choice_->duration = doc->duration();
    choice_->frameWidth = double(doc->format.width);
    choice_->frameHeight = double(doc->format.height);
    const auto removals = RemoveBackgroundEdit::removals(std::string_view(bytes.constData(), bytes.size()));
    removedText_ = removals.empty() ? QString() : QString::fromStdString(RemoveBackgroundEdit::statusText(removals));
    range_->load(choice_->duration);
    done();
}

double RemoveBackgroundSheet::duration() const { return choice_->duration; }
double RemoveBackgroundSheet::frameWidth() const { return choice_->frameWidth; }
double RemoveBackgroundSheet::frameHeight() const { return choice_->frameHeight; }

// The first reason that holds wins, from the missing network down to the single video; an empty
// string means that the sheet can be used.
QString RemoveBackgroundSheet::emptyMessage() const {
    if (!unavailable_.isEmpty()) return unavailable_;
    if (hasEdit_) return {};
    if (videos().isEmpty()) return QStringLiteral("Make a video first, then remove its background here.");
    if (noFootage_)
        return QStringLiteral(
            "This video is graphics only: there's no one in it to cut out. Pick a video with you in it.");
    return QStringLiteral("Make this video first (or ask the AI in chat to), then remove its background here.");
}

// The background choices ----------------------------------------------------------------------------------

QString RemoveBackgroundSheet::kind() const {
    return QString::fromUtf8(RemoveBackgroundChoice::kindName(choice_->kind).data());
}

void RemoveBackgroundSheet::setKind(const QString& kind) {
    // A name that stands for no kind is ignored, and so is the current one.
    const auto chosen = RemoveBackgroundChoice::kindNamed(kind.toStdString());
    if (!chosen || *chosen == choice_->kind) return;
    choice_->kind = *chosen;
    emit choiceChanged();
    // canApply() depends on the kind: switching to a photo without having picked one makes
    // applying impossible.
    emit applyingChanged();
    keyMaybeChanged();
}

// Writes the getter and setter of one colour. An invalid colour or the one already set changes
// nothing and emits nothing; otherwise the field is stored before the key is compared, or the
// preview would miss the change.
#define KESTRUNE_COLOUR_FIELD(getter, setter, field)             \
    QColor RemoveBackgroundSheet::getter() const {               \
        return colourOf(choice_->field);                         \
    }                                                            \
    void RemoveBackgroundSheet::setter(const QColor& colour) {   \
        if (!colour.isValid() || rgbOf(colour) == choice_->field) \
            return;                                              \
        choice_->field = rgbOf(colour);                          \
        emit choiceChanged();                                    \
        keyMaybeChanged();                                       \
    }
KESTRUNE_COLOUR_FIELD(color, setColor, color)
KESTRUNE_COLOUR_FIELD(top, setTop, top)
KESTRUNE_COLOUR_FIELD(bottom, setBottom, bottom)
KESTRUNE_COLOUR_FIELD(patternGround, setPatternGround, patternGround)
#undef KESTRUNE_COLOUR_FIELD

QString RemoveBackgroundSheet::hex(const QColor& colour) const {
    return QString::fromStdString(RemoveBackgroundChoice::hexString(rgbOf(colour)));
}

QString RemoveBackgroundSheet::pattern() const { return QString::fromStdString(choice_->pattern); }

void RemoveBackgroundSheet::setPattern(const QString& pattern) {
    // Only these four names are taken; any other leaves the pattern as it was.
    if (!QStringList{"grid", "dots", "lines", "paper"}.contains(pattern) || pattern.toStdString() == choice_->pattern)
        return;
    choice_->pattern = pattern.toStdString();
    emit choiceChanged();
    keyMaybeChanged();
}

QUrl RemoveBackgroundSheet::photoFileUrl() const {
    return photoFile_.isEmpty() ? QUrl() : QUrl::fromLocalFile(photoFile_);
}

// Reads a picked picture, shrinks it and encodes it as JPEG, which is held twice: in memory for
// applying and as a temporary file for the preview's renderer. The fields change only at the end,
// so each early return leaves the earlier photo in place.
void RemoveBackgroundSheet::loadPhoto(const QUrl& file) {
    if (file.isEmpty()) return;
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    const QString notAPicture = QStringLiteral("That file isn't a picture Kestro can read. Choose a photo.");
    QImageReader reader(path);
    // Turns the picture upright as it is read, but size() still gives the stored width and height.
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) {
        setProblem(notAPicture);
        return;
    }
    // The flag is part of a quarter turn either way. A photo stored as 4000 by 3000 on its side
    // counts as 3000 by 4000 from here on.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
    // For 3000 by 4000 the factor is 2400 / 4000 = 0.6, which gives 1800 by 2400. The cap at 1
    // keeps a picture of 800 by 600 at its own size.
    const double factor = std::min(largestPhotoSide / std::max(size.width(), size.height()), 1.0);
    const QSize wanted(int(std::lround(size.width() * factor)), int(std::lround(size.height() * factor)));
    // The reader shrinks while it decodes where its format allows (JPEG does), so a huge photo never sits
    // in memory whole; others are read whole only when that stays small.
    if (factor < 1 && !reader.supportsOption(QImageIOHandler::ScaledSize) &&
        qint64(size.width()) * size.height() > largestWholePhoto) {
        // For example 8000 by 6000 is 48,000,000 pixels, over the limit of 40,000,000, in a format
        // that can't shrink while reading.
        setProblem(QStringLiteral("That photo is too large to read. Choose a smaller one."));
        return;
    }
    QImage image;
    if (factor < 1 && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // The scaled size is of the stored picture, before it is turned upright.
        reader.setScaledSize(reader.transformation() & QImageIOHandler::TransformationRotate90 ? wanted.transposed()
                                                                                                : wanted);
        image = reader.read();
    } else {
        image = reader.read();
        if (!image.isNull() && factor < 1)
            image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull()) {
        setProblem(notAPicture);
        return;
    }
    // Makes the size exact where the reader returned another one than it was asked for.
    if (image.size() != wanted) image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(88);
    // JPEG has no transparency, so the picture goes in without an alpha channel.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) return;
    // Each photo gets a new file name. The preview key contains that name, so picking another
    // picture changes the key; under a fixed name the old preview would stay.
    const QString name = QDir(QDir::tempPath())
                             .filePath(QStringLiteral("bg-preview-%1.jpg")
                                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    QFile out(name);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(jpeg);
        out.close();
    }
    if (!photoFile_.isEmpty()) QFile::remove(photoFile_);
    photo_ = jpeg;
    photoFile_ = name;
    // The id belonged to the photo before; emptied, it makes the next apply import the new one.
    adopted_.clear();
    if (problem_ == notAPicture) setProblem({});
    emit choiceChanged();
    emit applyingChanged();
    keyMaybeChanged();
}

QJsonObject RemoveBackgroundSheet::backgroundDescription() const {
    return qtObject(choice_->backgroundDescription());
}

QJsonObject RemoveBackgroundSheet::frameItem() const {
    // The choice doesn't follow photoFile_ by itself, so the flag is set right before the item is
    // built, here as in previewKey and previewInputs.
    choice_->hasPhotoFile = !photoFile_.isEmpty();
    return qtObject(choice_->frameItem());
}

// The range -----------------------------------------------------------------------------------------------

bool RemoveBackgroundSheet::whole() const { return range_->whole; }
double RemoveBackgroundSheet::from() const { return range_->from; }
double RemoveBackgroundSheet::to() const { return range_->to; }
double RemoveBackgroundSheet::shownAt() const { return range_->shownAt(); }
double RemoveBackgroundSheet::sliderUpper() const { return range_->sliderUpper(); }
double RemoveBackgroundSheet::timeLower() const { return range_->timeLower(); }
double RemoveBackgroundSheet::timeUpper() const { return range_->timeUpper(); }

void RemoveBackgroundSheet::setWhole(bool whole) {
    // The preview key holds the moment but not this flag, so switching it renders nothing.
    if (whole == range_->whole) return;
    range_->whole = whole;
    emit rangeChanged();
}

void RemoveBackgroundSheet::setFrom(double v) {
    range_->setFrom(v);
    emit rangeChanged();
    // Does nothing unless the moment, or something else in the key, is different now.
    keyMaybeChanged();
}

void RemoveBackgroundSheet::setTo(double v) {
    range_->setTo(v);
    emit rangeChanged();
    keyMaybeChanged();
}

void RemoveBackgroundSheet::setAt(double at) {
    if (at == range_->at) return;
    range_->at = at;
    emit rangeChanged();
    keyMaybeChanged();
}

void RemoveBackgroundSheet::setSplit(double split) {
    // Clamped before the comparison: 1.2 and then 1.5 both become 1, and the second emits nothing.
    split = std::clamp(split, 0.0, 1.0);
    if (split == split_) return;
    split_ = split;
    emit splitChanged();
}

// The preview ---------------------------------------------------------------------------------------------

QString RemoveBackgroundSheet::previewKey() const {
    choice_->hasPhotoFile = !photoFile_.isEmpty();
    // Made of the video, whether it has an edit, the moment, the background item and the photo's
    // file name; two states with the same key need only one preview.
    return QString::fromStdString(RemoveBackgroundEdit::previewKey(
        target_.toStdString(), hasEdit_, range_->at, choice_->frameItem(),
        photoFile_.isEmpty() ? std::string() : QFileInfo(photoFile_).fileName().toStdString()));
}

void RemoveBackgroundSheet::keyMaybeChanged() {
    const QString key = previewKey();
    if (key == lastKey_) return;
    lastKey_ = key;
    emit previewKeyChanged();
    // A new key supersedes whatever preview is under way.
    current_->store(++run_);
    schedulePreview();
    readAhead();
}

void RemoveBackgroundSheet::schedulePreview() {
    // Starting the timer again drops the wait under way, so a slider drag ends in one preview
    // after its last step. With no preview shown yet the wait is 0.
    debounce_.start(hasPreview() ? services_.debounceMs : 0);
}

// Returns null when there is nothing to preview: no usable edit, no network, or an edit that can't
// be read or changed. The edit file is read anew at each call, so what was saved since load() is
// included.
std::unique_ptr<RemoveBackgroundSheet::PreviewInputs> RemoveBackgroundSheet::previewInputs() {
    if (!hasEdit_ || !store_ || !unavailable_.isEmpty()) return nullptr;
    QFile file(store_->editFilePath());
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray bytes = file.readAll();
    choice_->hasPhotoFile = !photoFile_.isEmpty();
    const auto edits = RemoveBackgroundEdit::preview(std::string_view(bytes.constData(), bytes.size()), choice_->frameItem());
    if (!edits) return nullptr;
    std::optional<EditDocument> before, after;
    try {
        // Both versions go back through the store's decoder, as the edit does in load(), so the
        // renderer gets documents and not JSON.
        before = store_->decodeEdit(QByteArray::fromStdString(edits->before.dump()));
        after = store_->decodeEdit(QByteArray::fromStdString(edits->after.dump()));
    } catch (const std::exception&) {
        return nullptr;
    }
    auto inputs = std::make_unique<PreviewInputs>(PreviewInputs{{std::move(*before), std::move(*after), {}, {}, 0, 1}, {}});
    BeforeAfterStill& still = inputs->still;
    const QMap<QString, QString> clips = store_->clipFiles();
    for (auto it = clips.begin(); it != clips.end(); ++it)
        still.media[it.key().toStdString()] = it.value().toStdString();
    // Added to this preview's media only; the project itself gets the photo when the background is
    // applied.
    if (!photoFile_.isEmpty()) still.media[RemoveBackgroundChoice::previewPhotoClip] = photoFile_.toStdString();
    still.folder = store_->dir().toStdString();
    still.time = range_->previewTime(still.before.duration());
    still.scale = RemoveBackgroundRange::previewScale(double(still.before.format.height));
    // The unchanged frame depends only on the edit, the moment and the media: a change of background alone
    // reuses it and renders the cut-out frame only.
    inputs->beforeKey = QString::fromStdString(edits->before.dump()) +
                        QStringLiteral("|%1|%2|").arg(still.time).arg(still.scale) + photoFile_;
    return inputs;
}

void RemoveBackgroundSheet::readAhead() {
    // The first preview of a video renders at once; a change of background alone reads nothing new.
    if (!hasPreview()) return;
    std::unique_ptr<PreviewInputs> inputs = previewInputs();
    // Nothing is read when the unchanged frame is already held or a read for it has been started.
    if (!inputs || inputs->beforeKey == beforeKey_ || inputs->beforeKey == readAheadKey_) return;
    readAheadKey_ = inputs->beforeKey;
    // The number is raised when the read is queued: if 5 is queued while 4 still waits, the job
    // with 4 finds 5 and returns.
    readPool_.start([inputs = std::shared_ptr<PreviewInputs>(std::move(inputs)), read = ++*reads_, reads = reads_,
                     decoded = decoded_] {
        // A read that a newer moment overtook before it began isn't made.
        if (reads->load() != read) return;
        try {
            const BeforeAfterStill& still = inputs->still;
            Renderer reader(still.before, still.media, still.folder);
            reader.setDecodedFrames(decoded);
            reader.readPictures(still.time, still.scale);
        } catch (const std::exception&) {
            // Nothing is kept of a failed read: the preview reads again and says what went wrong.
        }
    });
}

void RemoveBackgroundSheet::makePreview() {
    std::unique_ptr<PreviewInputs> inputs = previewInputs();
    // After closed() there is no renderer left, so a late call ends here.
    if (!inputs || !pairs_) return;
    std::shared_ptr<const Bitmap> known = inputs->beforeKey == beforeKey_ ? beforeFrame_ : nullptr;
    rendering_ = true;
    emit previewChanged();
    // Copied now, as run_ can move on while the job runs; takePreview compares the two.
    const quint64 run = run_;
    QtConcurrent::run(&pool_,
                      [inputs = std::shared_ptr<PreviewInputs>(std::move(inputs)), run, known, current = current_,
                       decoded = decoded_, pairs = pairs_]() -> PreviewResult {
                          PreviewResult result;
                          // A run overtaken before it started isn't rendered at all.
                          if (current->load() != run) {
                              result.superseded = true;
                              return result;
                          }
                          try {
                              // The two frames side by side, both from the footage's picture read once
                              // (read ahead during the wait for a new moment).
                              BeforeAfterRender::Pair pair =
                                  pairs->render(BeforeAfterRender::Request{inputs->still, decoded, known});
                              result.before = previewImage(*pair.before);
                              result.after = previewImage(pair.after);
                              // Where no one is found the layer shows the whole picture: the frames agree.
                              result.noPerson = sameFrame(*pair.before, pair.after);
                              // Moved only after the picture and the comparison have used it, as
                              // the pointer is empty afterwards.
                              result.beforeFrame = std::move(pair.before);
                              result.beforeKey = inputs->beforeKey;
                          } catch (const std::exception& e) {
                              // The failure travels as text in the result, so that the sheet's
                              // thread can show it.
                              result.error = QString::fromStdString(e.what());
                          }
                          return result;
                      })
        .then(this, [this, run](const PreviewResult& result) { takePreview(run, result); });
}

QString RemoveBackgroundSheet::noPersonText() const {
    // Said only beside a preview, as it speaks of the moment shown there.
    if (!noPerson_ || !hasPreview()) return {};
    return QStringLiteral("There's no one to cut out at this moment. Pick another moment, or a video with you in it.");
}

// Runs on the sheet's thread. If run 7 ends after run_ has become 8, its pictures and its error
// are both dropped. An error of the newest run leaves the earlier pictures in place and only sets
// the problem text.
void RemoveBackgroundSheet::takePreview(quint64 run, const PreviewResult& result) {
    rendering_ = false;
    if (run == run_ && !result.superseded) {
        if (result.error.isEmpty()) {
            before_ = result.before;
            after_ = result.after;
            noPerson_ = result.noPerson;
            // Frame and key are stored together: makePreview reuses the frame wherever the key
            // matches, so a key from another run would bring up the wrong picture.
            beforeFrame_ = result.beforeFrame;
            beforeKey_ = result.beforeKey;
        } else {
            setProblem(QStringLiteral("Couldn't show the preview: ") + result.error);
        }
    }
    emit previewChanged();
}

// Applying ------------------------------------------------------------------------------------------------

bool RemoveBackgroundSheet::canApply() const {
    return !applying_ && hasEdit_ && unavailable_.isEmpty() && !(choice_->kind == Kind::photo && photo_.isEmpty());
}

bool RemoveBackgroundSheet::applyDimmed() const {
    // Differs from the opposite of canApply() in one case: while a change is being applied the
    // button can't be used but isn't dimmed.
    return !hasEdit_ || !unavailable_.isEmpty() || (choice_->kind == Kind::photo && photo_.isEmpty());
}

void RemoveBackgroundSheet::setProblem(const QString& problem) {
    if (problem == problem_) return;
    problem_ = problem;
    emit problemChanged();
}

void RemoveBackgroundSheet::setApplying(bool applying) {
    if (applying == applying_) return;
    applying_ = applying;
    emit applyingChanged();
}

void RemoveBackgroundSheet::apply(bool off) {
    // applyTask sets applying_ before its first wait, so a second click finds it set and starts
    // nothing.
    if (applying_) return;
    applyTask(off);
}

QCoro::Task<> RemoveBackgroundSheet::applyTask(bool off) {
    // Looked at after each wait, before anything of the sheet is used; fail() works on the sheet
    // too, so it may only be called after that check.
    QPointer<RemoveBackgroundSheet> self(this);
    setApplying(true);
    setProblem({});
    // Ends the applying state along with showing the text; left on, it would make apply() refuse
    // every further try.
    const auto fail = [this](const QString& problem) {
        setProblem(problem);
        setApplying(false);
    };
    if (!library_) co_return fail(QStringLiteral("Couldn't change the background."));
    // The chosen video becomes the open project, unless it is gone from this computer.
    const QString folder = folderOf(target_);
    if (target_.isEmpty() || folder.isEmpty() || !QFileInfo(folder).isDir())
        co_return fail(QStringLiteral("This video isn't on this computer anymore. Pick another one."));
    if (target_ != library_->current().name() && !library_->open(target_))
        co_return fail(QStringLiteral("This video isn't on this computer anymore. Pick another one."));
    // Holding the store keeps it alive through the waits, even if the library turns to another
    // project.
    std::shared_ptr<ProjectStore> store = library_->currentShared();
    // Taken before the first wait, so a colour changed while the photo is being saved doesn't slip
    // into this request.
    QJsonObject background = backgroundDescription();
    if (!off && choice_->kind == Kind::photo) {
        if (photo_.isEmpty()) co_return fail(QStringLiteral("Choose a photo first."));
        // When the request fails after the photo was saved, the next try finds the id and doesn't
        // import the same picture again.
        if (adopted_.isEmpty()) {
            const std::optional<ImportedClip> clip =
                co_await store->importData(photo_, QStringLiteral("background"), QStringLiteral("jpg"));
            if (!self) co_return;
            if (clip) adopted_ = clip->id;
        }
        if (adopted_.isEmpty()) co_return fail(QStringLiteral("Couldn't save the photo."));
        background.insert("clip", adopted_);
    }
    ServerReply reply;
    if (services_.removeBackground) {
        // The bounds are sent only for a part of the video; for the whole, or when turning the
        // removal off, both stay empty.
        const bool part = !off && !range_->whole;
        reply = co_await services_.removeBackground(
            store->name(), off ? std::nullopt : std::optional<QJsonObject>(background),
            part ? std::optional<double>(range_->from) : std::nullopt,
            part ? std::optional<double>(range_->to) : std::nullopt, off);
    } else {
        // Without a service the reply stays not ok, so this text takes the same way out as a
        // failed request.
        reply.error = QStringLiteral("Kestro isn't connected right now. Check your internet and try again.");
    }
    if (!self) co_return;
    if (reply.ok) {
        // Comes before finished(), so whoever answers that signal finds the sheet idle.
        setApplying(false);
        // Checked once more, as the library may have gone during the request.
        if (library_) library_->setAtHome(false);
        emit finished();
        co_return;
    }
    fail(reply.error.value_or(QStringLiteral("Couldn't change the background.")));
}

}  // namespace kestrune
