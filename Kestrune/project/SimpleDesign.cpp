/*
 * Backs the project screen: it turns the state of one project store, the exporter, the chat and
 * the link into values and lists for QML, and turns the user's actions into calls on them. The
 * getters mostly compute their answer on each read, so the signal wiring in the constructor is
 * what keeps the view current. tilesChanged also drives refreshTiles(), which feeds the grid's row
 * model, and layoutUpdated() decides when the tab list is announced again. Imports and saves run
 * as coroutines that may outlast the screen, so imports share ownership of the store, and code
 * that reports back holds the screen through a QPointer.
 */
#include "Kestrune/project/SimpleDesign.h"

#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/project/CameraInput.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/PhotoLibrary.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/project/BoundedForEach.h"
#include "Kestrune/project/HowItWasMade.h"
#include "Kestrune/project/MediaTiles.h"
#include "Kestrune/project/VersionRows.h"
#include "Kestrune/project/VoiceRecorder.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/DroppedFiles.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/media/PhotoLoader.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace kestrune {

namespace {

// The side panel comes off the width before wide() compares the rest with 900. With the chat
// shown, the window must therefore be 1261 wide to count as wide (1261 - 361 = 900); with it
// hidden, 900 is enough.
constexpr double sideChatFrom = 760;
constexpr double sidePanel = 361;  // the panel's 360 points and its line
constexpr double wideFrom = 900;

const QStringList& filterNames() {
    static const QStringList names = {"All", "Audio", "Video", "Photos", "Other"};
    return names;
}

// The words must match filterNames() letter for letter, because filteredClipIDs() compares the two
// as strings.
QString shelfFilter(MediaShelf shelf) {
    switch (shelf) {
        case MediaShelf::audio:
            return QStringLiteral("Audio");
        case MediaShelf::video:
            return QStringLiteral("Video");
        case MediaShelf::photo:
            return QStringLiteral("Photos");
        case MediaShelf::other:
            return QStringLiteral("Other");
    }
    return QStringLiteral("Other");
}

QString stateName(ClipStatus::State state) {
    switch (state) {
        case ClipStatus::State::queued:
            return QStringLiteral("queued");
        case ClipStatus::State::analyzing:
            return QStringLiteral("analyzing");
        case ClipStatus::State::failed:
            return QStringLiteral("failed");
        case ClipStatus::State::done:
            return QStringLiteral("done");
    }
    return {};
}

// Missing optional texts become empty strings, so QML gets a string under each of these keys. The
// time is turned into local time here.
QVariantMap stepMap(const HistoryStep& step) {
    return {
        {"id", step.id},
        {"who", step.who},
        {"by", rawValue(step.by)},
        {"text", step.text},
        {"why", step.why.value_or(QString())},
        {"source", step.source.value_or(QString())},
        {"checks", step.checks},
        {"time", step.at.toLocalTime().toString(QStringLiteral("HH:mm"))},
        {"fromChat", step.chat.has_value()},
    };
}

QVariantList stepList(const QList<HistoryStep>& steps) {
    QVariantList out;
    for (const HistoryStep& step : steps) out.append(stepMap(step));
    return out;
}

}  // namespace

// chat_ reads the member services_.chat, not the moved-from parameter, so services_ must stay
// declared ahead of chat_ in the class.
SimpleDesign::SimpleDesign(std::shared_ptr<ProjectStore> store, Services services, QObject* parent)
    : QObject(parent), store_(std::move(store)), services_(std::move(services)), chat_(services_.chat) {
    Q_ASSERT(store_ && services_.exporter);
    camera_ = new CameraInput(this);
    tileModel_ = new MediaTiles(this);
    // versions() calls the clock without a check, so it must not stay empty; a caller may pass its
    // own.
    if (!services_.now) services_.now = [] { return QDateTime::currentDateTimeUtc(); };
    ProjectStore* s = store_.get();
    // A change in the clips or the running imports touches the grid, the status card and the tab
    // count at once, so all three are announced together.
    const auto tiles = [this] {
        emit tilesChanged();
        emit statusChanged();
        layoutUpdated();  // the Media count
    };
    connect(s, &ProjectStore::clipsChanged, this, tiles);
    connect(s, &ProjectStore::importingChanged, this, tiles);
    connect(s, &ProjectStore::settingsChanged, this, &SimpleDesign::tilesChanged);
    connect(s, &ProjectStore::analysisChanged, this, &SimpleDesign::tilesChanged);
    connect(s, &ProjectStore::titleChanged, this, &SimpleDesign::titleChanged);
    connect(s, &ProjectStore::editRevisionChanged, this, &SimpleDesign::editChanged);
    connect(s, &ProjectStore::importFailed, this, [this](const QString& file, const QString& why) {
        noteImportProblem(QStringLiteral("Couldn't add %1: %2.").arg(file, why));
    });
    // Every change of what the grid shows reaches its model row by row.
    connect(this, &SimpleDesign::tilesChanged, this, &SimpleDesign::refreshTiles);
    // The connection above carries later changes only; clips already in the store get their rows
    // here. The tile model must exist by now.
    refreshTiles();
    Exporter* queue = services_.exporter;
    connect(queue, &Exporter::versionsChanged, this, &SimpleDesign::versionsUpdated);
    connect(queue, &Exporter::progressChanged, this, &SimpleDesign::statusChanged);
    if (chat_) {
        connect(chat_, &ChatSession::workingChanged, this, &SimpleDesign::statusChanged);
        connect(chat_, &ChatSession::statusChanged, this, &SimpleDesign::statusChanged);
        connect(chat_, &ChatSession::failureChanged, this, &SimpleDesign::statusChanged);
    }
    if (services_.bridge)
        connect(services_.bridge, &PhoneBridge::historyChanged, this, &SimpleDesign::versionsChanged);
    if (services_.library) {
        connect(services_.library, &ProjectLibrary::requestChanged, this, &SimpleDesign::handleRequest);
        // A command given while no project screen was open acts as soon as one is shown.
        QTimer::singleShot(0, this, &SimpleDesign::handleRequest);
    }
    // Versions that exist before the screen opens must not count as new. Without this start value
    // the first versionsChanged would switch to the Rendered tab.
    if (!queue->versions().empty()) topFile_ = queue->versions().front().file;
    shownTabs_ = tabs();
}

// Defaulted here, where HowItWasMade is a complete type: the unique_ptr holding it needs that to
// delete it.
SimpleDesign::~SimpleDesign() = default;

// layoutChanged goes out on each call, tabsChanged only when the list differs from the last one
// announced. Resizing from 950 to 940 with the chat hidden keeps the same two tabs and sends no
// tabsChanged; going from 905 to 895 adds Plan and does.
void SimpleDesign::layoutUpdated() {
    emit layoutChanged();
    const QVariantList now = tabs();
    if (now != shownTabs_) {
        shownTabs_ = now;
        emit tabsChanged();
    }
}

QObject* SimpleDesign::chatObject() const {
    return chat_.data();
}

QObject* SimpleDesign::linkObject() const {
    return services_.bridge;
}

// View state.

void SimpleDesign::setWidth(double width) {
    // qFuzzyCompare compares relative to the size of its arguments and is no use when one of them
    // is 0; adding 1 to both keeps a width of 0 comparable.
    if (qFuzzyCompare(width_ + 1, width + 1)) return;
    width_ = width;
    layoutUpdated();
}

// Unknown names are ignored. The empty string is a valid value and means no choice yet, which
// leaves the pick to currentTab().
void SimpleDesign::setTab(const QString& tab) {
    static const QStringList known = {"", "plan", "media", "rendered"};
    if (!known.contains(tab) || tab == tab_) return;
    tab_ = tab;
    layoutUpdated();
}

void SimpleDesign::selectTab(const QString& tab) {
    setTab(tab);
}

// One string holds the source, so choosing one replaces the one before, and the empty string
// stands for none.
void SimpleDesign::setSource(const QString& source) {
    static const QStringList known = {"", "camera", "library", "files", "recorder"};
    if (!known.contains(source) || source == source_) return;
    if (source == QLatin1String("camera") && !camera_->available()) return;  // none on this computer
    source_ = source;
    emit sourceChanged();
}

void SimpleDesign::setShowChat(bool show) {
    if (show == showChat_) return;
    showChat_ = show;
    layoutUpdated();
}

// The store does not change with the filter; tilesChanged is what makes refreshTiles() rebuild the
// rows.
void SimpleDesign::setMediaFilter(const QString& filter) {
    if (!filterNames().contains(filter) || filter == mediaFilter_) return;
    mediaFilter_ = filter;
    emit tilesChanged();
}

void SimpleDesign::setDropping(bool dropping) {
    if (dropping == dropping_) return;
    dropping_ = dropping;
    emit droppingChanged();
}

void SimpleDesign::setPlaying(const QString& url) {
    if (url == playing_) return;
    playing_ = url;
    emit playingChanged();
}

void SimpleDesign::setNewTitle(const QString& title) {
    if (title == newTitle_) return;
    newTitle_ = title;
    emit renamingChanged();
}

// Header.

QString SimpleDesign::titleText() const {
    const QString& title = store_->title();
    return title == ProjectStore::untitled ? QStringLiteral("New video") : title;
}

void SimpleDesign::startRename() {
    // A project without a title opens an empty field instead of the placeholder, and leaving it
    // empty changes nothing in commitRename().
    newTitle_ = store_->title() == ProjectStore::untitled ? QString() : store_->title();
    renaming_ = true;
    emit renamingChanged();
    // Runs from the event loop, so the direct listeners of renamingChanged have finished before
    // focus is asked for.
    QTimer::singleShot(0, this, &SimpleDesign::focusTitle);
}

// The flag drops before the store is touched, so a second call that arrives while the title is
// being set returns at the guard. The text is trimmed first: "  Beach day " is stored as "Beach
// day", and a blank or unchanged title writes nothing.
void SimpleDesign::commitRename() {
    if (!renaming_) return;
    const QString text = newTitle_.trimmed();
    renaming_ = false;
    if (!text.isEmpty() && text != store_->title()) {
        store_->setTitle(text);
        store_->save();
        if (services_.library) services_.library->refresh();
    }
    emit renamingChanged();
}

void SimpleDesign::cancelRename() {
    if (!renaming_) return;
    renaming_ = false;
    emit renamingChanged();
}

void SimpleDesign::goHome() {
    if (services_.goHome) services_.goHome();
}

void SimpleDesign::handleRequest() {
    if (!services_.library) return;
    const std::optional<MacRequest> request = services_.library->request();
    if (!request) return;
    // The request is cleared before it is acted on, so it runs once even when both the signal and
    // the constructor's timer lead here.
    services_.library->setRequest(std::nullopt);
    if (*request == MacRequest::chat) setShowChat(true);
    if (*request == MacRequest::addMedia) setSource(QStringLiteral("files"));
}

bool SimpleDesign::hasEdit() const {
    return store_->hasEdit();
}

bool SimpleDesign::working() const {
    return chat_ && chat_->working();
}

// Layout.

bool SimpleDesign::sideChat() const {
    return showChat_ && width_ >= sideChatFrom;
}

double SimpleDesign::availableWidth() const {
    return sideChat() ? width_ - sidePanel : width_;
}

bool SimpleDesign::wide() const {
    return availableWidth() >= wideFrom;
}

double SimpleDesign::planColumnWidth() const {
    // 42 percent of the width up to a cap of 440: a width of 1000 gives 420, and the cap takes
    // hold from about 1048.
    return std::min(0.42 * availableWidth(), 440.0);
}

// The wide layout has no Plan tab. This must stay in step with currentTab(), which does not answer
// "plan" in that layout.
QVariantList SimpleDesign::tabs() const {
    QVariantList out;
    const auto entry = [&](const char* tab, const char* title, qsizetype count) {
        out.append(QVariantMap{{"tab", tab}, {"title", title}, {"count", int(count)}});
    };
    if (!wide()) entry("plan", "Plan", 0);
    entry("media", "Media", store_->clips().size());
    entry("rendered", "Rendered", qsizetype(services_.exporter->versions().size()));
    return out;
}

// tab_ keeps the user's choice even while the layout can't show it. With "plan" chosen, a wide
// window reports "rendered" or "media", and narrowing the window brings "plan" back.
QString SimpleDesign::currentTab() const {
    const bool anyVersion = !services_.exporter->versions().empty();
    QString t = !tab_.isEmpty() ? tab_ : anyVersion ? QStringLiteral("rendered") : QStringLiteral("plan");
    if (wide() && t == QLatin1String("plan"))
        t = anyVersion ? QStringLiteral("rendered") : QStringLiteral("media");
    return t;
}

// Running imports count too, so the first import ends this state before its clip is listed.
bool SimpleDesign::showGettingStarted() const {
    return store_->clips().isEmpty() && store_->importing() == 0 && !store_->settings().noMedia;
}

bool SimpleDesign::chatButtonVisible() const {
    return !store_->clips().isEmpty() || store_->settings().noMedia;
}

void SimpleDesign::continueWithoutMedia() {
    // The settings are copied, changed in one field and set back whole, which keeps the others as
    // they were.
    VideoSettings settings = store_->settings();
    settings.noMedia = true;
    store_->setSettings(settings);
    store_->save();
    setTab(QStringLiteral("plan"));
}

// Media tab.

QStringList SimpleDesign::filters() const {
    return filterNames();
}

int SimpleDesign::importing() const {
    return store_->importing();
}

// Under "All" no file is looked at. With another filter each call asks for every clip's
// modification time, but reads the content again only when that time has changed. It fills kinds_
// although it is const, so calls must not overlap on two threads.
QList<QString> SimpleDesign::filteredClipIDs() const {
    QList<QString> out;
    for (const ImportedClip& clip : store_->clips()) {
        if (mediaFilter_ != QLatin1String("All")) {
            // The content kind reads the start of the file: kept per path and modification time.
            const QDateTime modified = QFileInfo(clip.file).lastModified();
            auto cached = kinds_.constFind(clip.file);
            QString kind;
            if (cached != kinds_.cend() && cached->first == modified) {
                kind = cached->second;
            } else {
                kind = shelfFilter(PhotoLoader::kind(clip.file.toStdString()));
                kinds_.insert(clip.file, {modified, kind});
            }
            if (kind != mediaFilter_) continue;
        }
        out.append(clip.id);
    }
    return out;
}

QVariantList SimpleDesign::tiles() const {
    const QList<QString> shown = filteredClipIDs();
    QVariantList out;
    for (const ImportedClip& clip : store_->clips()) {
        if (!shown.contains(clip.id)) continue;
        const bool photo = clip.kind() == MediaKind::photo;
        // Stays empty for photos and for clips with no analysis yet; analysisChanged leads to a
        // new reading of the tiles once there is one.
        QString mark;
        if (!photo)
            if (const auto record = store_->clipAnalysis(clip.id))
                mark = minutesSecondsText(record->duration);
        out.append(QVariantMap{
            {"id", clip.id},
            {"file", clip.file},
            {"url", QUrl::fromLocalFile(clip.file)},
            {"state", stateName(clip.status.state)},
            {"message", clip.status.message},
            {"photo", photo},
            {"audio", clip.kind() == MediaKind::audio},
            {"duration", mark},
        });
    }
    return out;
}

// The order is fixed: clips, one placeholder for each running import, then the add tile, so two
// clips and one import make four rows. Placeholder ids go by position: when one of three imports
// ends, "importing.2" is the row that goes, whichever file it was.
void SimpleDesign::refreshTiles() {
    QVariantList rows;
    for (const QVariant& tile : tiles()) {
        QVariantMap row = tile.toMap();
        row.insert(QStringLiteral("kind"), QStringLiteral("clip"));
        rows.append(row);
    }
    for (int i = 0; i < store_->importing(); ++i)
        rows.append(QVariantMap{{"kind", "placeholder"}, {"id", QStringLiteral("importing.%1").arg(i)}});
    rows.append(QVariantMap{{"kind", "add"}, {"id", "add"}});
    tileModel_->update(rows);
}

QObject* SimpleDesign::tileModelObject() const {
    return tileModel_;
}

QString SimpleDesign::importProblem() const {
    // The latest few; a long list of failures would push the screen away.
    constexpr qsizetype shown = 3;
    // With five problems, mid(2) keeps the last three and the line put in front reads "2 more
    // couldn't be added." The max keeps the start at 0 for shorter lists.
    QStringList lines = importProblems_.mid(std::max<qsizetype>(0, importProblems_.size() - shown));
    if (importProblems_.size() > shown)
        lines.prepend(QStringLiteral("%1 more couldn't be added.").arg(importProblems_.size() - shown));
    return lines.join(QLatin1Char('\n'));
}

void SimpleDesign::noteImportProblem(const QString& line) {
    importProblems_.append(line);
    emit importProblemChanged();
}

void SimpleDesign::dismissImportProblem() {
    if (importProblems_.isEmpty()) return;
    importProblems_.clear();
    emit importProblemChanged();
}

QString SimpleDesign::nothingIn() const {
    // Says nothing while an import runs, since that may still bring a clip for this filter.
    if (mediaFilter_ == QLatin1String("All") || store_->importing() > 0 || !filteredClipIDs().isEmpty())
        return {};
    return QStringLiteral("Nothing in %1.").arg(mediaFilter_);
}

// A row of n columns has n - 1 gaps, so one spacing is added to the width before dividing. A width
// of 380 gives 390 / 130 = 3 columns and 379 gives 2; the result is at least 1, even for a width
// of 0.
int SimpleDesign::gridColumns(double width) {
    constexpr double minimum = 120;
    constexpr double spacing = 10;
    return std::max(1, int(std::floor((width + spacing) / (minimum + spacing))));
}

// Status card.

std::optional<WorkLine> SimpleDesign::workStatus() const {
    // Gathers the inputs afresh on each call, so title, detail and progress each work from the
    // state at the moment they are read. Without a chat its two fields keep their defaults.
    WorkLine::Input in;
    in.clips = store_->clips();
    in.importing = store_->importing();
    if (chat_) {
        in.working = chat_->working();
        in.status = chat_->status();
    }
    in.renderProgress = services_.exporter->progress();
    return WorkLine::of(in);
}

QString SimpleDesign::workTitle() const {
    const auto status = workStatus();
    return status ? status->title : QString();
}

QString SimpleDesign::workDetail() const {
    const auto status = workStatus();
    return status ? status->detail : QString();
}

// -1 means there is no progress to show, which workPercent() turns into an empty text. NaN and
// infinity end up there as well, since std::clamp would let NaN through; a value of 1.2 is shown
// as 1.
double SimpleDesign::workProgress() const {
    const auto status = workStatus();
    if (!status || !status->progress || !std::isfinite(*status->progress)) return -1;
    return std::clamp(*status->progress, 0.0, 1.0);
}

QString SimpleDesign::workPercent() const {
    const double progress = workProgress();
    return progress < 0 ? QString() : WorkLine::percentText(progress);
}

QString SimpleDesign::failure() const {
    return chat_ ? chat_->failureText() : QString();
}

bool SimpleDesign::showStatusCard() const {
    return hasWork() || !failure().isEmpty();
}

void SimpleDesign::stop() {
    if (chat_ && chat_->working()) chat_->stop();
}

void SimpleDesign::tryAgain() {
    if (chat_) chat_->makeMyVideo();
}

// Rendered tab.

QList<HistoryStep> SimpleDesign::history() const {
    if (!services_.bridge) return {};
    return services_.bridge->history().value(store_->name());
}

// Only a different file at the front of the list counts as a new version; a change further down
// leaves the tab and the failure card alone.
void SimpleDesign::versionsUpdated() {
    const auto& versions = services_.exporter->versions();
    if (!versions.empty() && versions.front().file != topFile_) {
        // A new version answers an earlier turn that couldn't finish: its card goes.
        if (chat_ && !chat_->working()) chat_->clearFailure();
        // Remembered so that the next signal with the same front file doesn't pull the user back
        // to this tab.
        topFile_ = versions.front().file;
        setTab(QStringLiteral("rendered"));
    }
    emit versionsChanged();
    layoutUpdated();
}

// numbers[i] belongs to versions[i], so the two lists must be walked with one index. The clock is
// read once, which measures all the ages from the same moment.
QVariantList SimpleDesign::versions() const {
    const auto& versions = services_.exporter->versions();
    const auto& dir = services_.exporter->versionsDir();
    const std::vector<long long> numbers = VersionRows::numbers(versions);
    const QList<HistoryStep> steps = history();
    const QDateTime now = services_.now();
    QVariantList out;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const RenderVersion& v = versions[i];
        const long long number = numbers[i];
        const QList<HistoryStep> own = VersionRows::stepsOf(steps, number);
        // Without a versions folder both path and url stay empty, so QML gets no url made from a
        // bare file name.
        const QString path = dir ? QDir(*dir).filePath(v.file) : QString();
        out.append(QVariantMap{
            {"file", v.file},
            {"number", number},
            {"path", path},
            {"url", path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path)},
            {"title", VersionRows::title(number, v.label)},
            {"subtitle",
             minutesSecondsText(v.seconds) + QStringLiteral(" \u00B7 ") + VersionRows::age(v.created, now)},
            {"badge", VersionRows::badge(v.quality)},
            {"withGraphics", v.withGraphics},
            {"summary", v.summary.value_or(QString())},
            {"steps", stepList(own)},
            {"historyText", VersionRows::historyText(own.size())},
        });
    }
    return out;
}

QVariantList SimpleDesign::unversionedSteps() const {
    // Before the first version the answer is empty, even when the history already has steps.
    if (services_.exporter->versions().empty()) return {};
    return stepList(VersionRows::unversioned(history()));
}

// Gives the dragged movie a readable name, such as "Version 3.mp4", through a hard link, which
// copies no data. Hard links can't cross file systems, so when the link fails the movie is dragged
// under its own name. A missing movie gives an empty url.
QUrl SimpleDesign::dragUrl(const QString& movie, qint64 number) {
    const QFileInfo info(movie);
    if (movie.isEmpty() || !info.isFile()) return {};
    const QString temp = FileOps::privateTempDir();
    if (!temp.isEmpty()) {
        const QDir dir(temp + QStringLiteral("/versions"));
        QDir().mkpath(dir.path());
        const QString named = dir.filePath(QStringLiteral("Version %1").arg(number) +
                                           (info.suffix().isEmpty() ? QString() : "." + info.suffix()));
        // Made again on every drag: the number may belong to another movie by now.
        QFile::remove(named);
        // This overload reports failure through the error code instead of throwing, which lets the
        // fallback below run.
        std::error_code error;
        std::filesystem::create_hard_link(info.absoluteFilePath().toStdString(), named.toStdString(), error);
        if (!error) return QUrl::fromLocalFile(named);
    }
    return QUrl::fromLocalFile(info.absoluteFilePath());
}

QObject* SimpleDesign::howItWasMade() const {
    return howItWasMade_.get();
}

// An id that is not in the history returns false and leaves an open sheet as it is.
bool SimpleDesign::showStep(qint64 id) {
    const QList<HistoryStep> steps = history();
    const auto step = std::find_if(steps.begin(), steps.end(), [id](const HistoryStep& s) { return s.id == id; });
    if (step == steps.end()) return false;
    // The old sheet's model goes once QML has let go of it.
    if (howItWasMade_) howItWasMade_.release()->deleteLater();
    howItWasMade_ = std::make_unique<HowItWasMade>(services_.bridge, store_->name(), *step, this);
    emit howItWasMadeChanged();
    return true;
}

void SimpleDesign::closeStep() {
    if (!howItWasMade_) return;
    // release() empties the pointer first, so howItWasMade() already answers null when the signal
    // goes out, while the object lives on until the event loop deletes it.
    howItWasMade_.release()->deleteLater();
    emit howItWasMadeChanged();
}

QString SimpleDesign::emptyMessage() const {
    if (working() || services_.exporter->progress())
        return QStringLiteral("Your first version shows up here when it's done.");
    return QStringLiteral("Nothing rendered yet.");
}

int SimpleDesign::versionCount() const {
    return int(services_.exporter->versions().size());
}

void SimpleDesign::discuss(int number) {
    // The version is handed to the chat before the panel opens. Without a chat the panel is still
    // asked for.
    if (chat_ && chat_->pendingVersion() != std::optional<int>(number)) chat_->setPendingVersion(number);
    setShowChat(true);
}

// Empty until saveVersion() accepts the file, then "saving", and in the end "saved" or "failed".
QString SimpleDesign::saveState(const QString& file) const {
    return saves_.value(file);
}

QString SimpleDesign::saveError(const QString& file) const {
    return saveErrors_.value(file);
}

// A second call for a file that is still being saved is dropped; after "saved" or "failed" it may
// run again.
void SimpleDesign::saveVersion(const QString& file) {
    const auto& dir = services_.exporter->versionsDir();
    if (!dir || saves_.value(file) == QLatin1String("saving")) return;
    // Only a listed version's movie, inside the renders folder, is ever copied out.
    const auto& versions = services_.exporter->versions();
    const bool listed = std::any_of(versions.begin(), versions.end(), [&](const RenderVersion& v) { return v.file == file; });
    const QString path = QDir(*dir).filePath(file);
    // Refused before any state is set, so a file that fails one of these checks never shows as
    // saving.
    if (!listed || !RenderVersion::isMovieName(file) || !FileOps::liesIn(path, *dir)) return;
    saves_.insert(file, QStringLiteral("saving"));
    saveErrors_.remove(file);
    emit versionsChanged();
    // Saved under the video's title and the version's number ("Beach day v2").
    QString title = store_->title().trimmed();
    if (title.isEmpty()) title = QStringLiteral("Kestro video");
    // The listed check has shown that the file has an entry, so the iterator is used without a
    // test for end(). Handlers of the versionsChanged sent above must therefore not change the
    // exporter's list.
    const auto version = std::find_if(versions.begin(), versions.end(), [&](const RenderVersion& v) { return v.file == file; });
    const QString name =
        version->number ? title + QStringLiteral(" v") + QString::number(*version->number) : title;
    QPointer<SimpleDesign> self(this);
    // All the coroutine needs comes in as parameters by value, which are copied into its frame.
    // Captures would live in the lambda object, which is gone once saveVersion() returns, while
    // the copy may still be running.
    auto save = [](QPointer<SimpleDesign> self, QString file, QString path, QString name) -> QCoro::Task<> {
        QString error;
        try {
            auto copy = PhotoLibrary::saveVideoToPhotos(path, name);
            co_await copy;
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        // The screen may have closed while the copy ran; the copy has ended either way, and only
        // the report is skipped.
        if (!self) co_return;
        // A failed save keeps the button's unsaved look and says why.
        self->saves_.insert(file, error.isEmpty() ? QStringLiteral("saved") : QStringLiteral("failed"));
        if (!error.isEmpty()) self->saveErrors_.insert(file, error);
        emit self->versionsChanged();
    };
    // Nobody waits for this task: it runs here up to its first suspension and continues from the
    // event loop.
    save(self, file, path, name).then([] {});
}

// Media intake.

QCoro::Task<> SimpleDesign::importFilesTask(QStringList paths) {
    std::shared_ptr<ProjectStore> store = store_;  // the import outlives the screen
    // One after another in the order given: a file starts once the one before it has finished.
    for (const QString& path : paths) {
        auto one = store->importFile(path);
        co_await one;
    }
}

QCoro::Task<> SimpleDesign::importPickedTask(QStringList paths) {
    std::shared_ptr<ProjectStore> store = store_;
    auto one = [store](const QString& path) -> QCoro::Task<> {
        auto item = store->importPickerItem(path);
        co_await item;
    };
    // Picked items may overlap, with 3 passed as the bound, unlike the strict sequence in
    // importFilesTask().
    auto all = forEachConcurrently(paths, 3, one);
    co_await all;
}

namespace {
// Remote urls, folders and missing files drop out without a message; when nothing is left, the
// callers start no task.
QStringList localPaths(const QList<QUrl>& urls) {
    QStringList out;
    for (const QUrl& url : urls)
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) out.append(url.toLocalFile());
    return out;
}
}  // namespace

void SimpleDesign::importFiles(const QList<QUrl>& urls) {
    const QStringList paths = localPaths(urls);
    if (!paths.isEmpty()) importFilesTask(paths).then([] {});
}

void SimpleDesign::importPicked(const QList<QUrl>& urls) {
    const QStringList paths = localPaths(urls);
    if (!paths.isEmpty()) importPickedTask(paths).then([] {});
}

QCoro::Task<> SimpleDesign::importDroppedTask(QList<QUrl> urls) {
    std::shared_ptr<ProjectStore> store = store_;  // the import outlives the screen
    QPointer<SimpleDesign> self(this);
    // What the folders hold is read on a worker: a dropped folder can be large.
    QFuture<DroppedFiles> reading = QtConcurrent::run([urls] { return DroppedFiles::collect(urls); });
    const DroppedFiles dropped = co_await reading;
    // Only the messages need the screen. The files below are imported whether or not it is still
    // open.
    if (self) {
        for (const QString& folder : dropped.foldersWithoutMedia)
            self->noteImportProblem(
                QStringLiteral("\u201C%1\u201D has no videos, photos or sounds to add.").arg(folder));
        for (const QString& folder : dropped.foldersCut)
            self->noteImportProblem(QStringLiteral("\u201C%1\u201D holds more than %2 videos, photos and sounds: "
                                                   "the first %2 were added.")
                                        .arg(folder)
                                        .arg(DroppedFiles::limit));
    }
    for (const QString& path : dropped.files) {
        auto one = store->importFile(path);
        co_await one;
    }
}

void SimpleDesign::importDropped(const QList<QUrl>& urls) {
    // The drop ends the hovering, so the flag is cleared before the possibly long reading of
    // folders starts.
    setDropping(false);
    importDroppedTask(urls).then([] {});
}

void SimpleDesign::importMade(const QString& path, const QString& prefix) {
    if (path.isEmpty()) return;
    std::shared_ptr<ProjectStore> store = store_;
    // Takes its values as parameters and captures nothing, for the same reason as the save in
    // saveVersion(): the lambda object is gone before the import ends.
    auto move = [](std::shared_ptr<ProjectStore> store, QString path, QString prefix) -> QCoro::Task<> {
        auto made = store->importMadeFile(path, prefix);
        co_await made;
    };
    move(store, path, prefix).then([] {});
}

QObject* SimpleDesign::cameraObject() const {
    return camera_;
}

QObject* SimpleDesign::makeRecorder() {
    // Made without a parent, so this object does not delete it; it belongs to whoever asked for
    // it.
    return new VoiceRecorder;
}

bool SimpleDesign::acceptsDrop(const QList<QUrl>& urls) {
    // One local url is enough. This looks at the url's scheme and not at the disk, so a folder
    // passes too, and what it holds is found out after the drop.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

namespace {
/// The folder, or the home folder when it does not exist.
QUrl existingFolder(QStandardPaths::StandardLocation location) {
    const QString path = QStandardPaths::writableLocation(location);
    return QUrl::fromLocalFile(QFileInfo(path).isDir() ? path : QDir::homePath());
}
}  // namespace

QUrl SimpleDesign::picturesFolder() {
    return existingFolder(QStandardPaths::PicturesLocation);
}

QUrl SimpleDesign::videosFolder() {
    return existingFolder(QStandardPaths::MoviesLocation);
}

QUrl SimpleDesign::fileUrl(const QString& path) {
    // fromLocalFile also encodes special characters: a "#" in a file name stays part of the path
    // instead of starting a fragment.
    return QUrl::fromLocalFile(path);
}

}  // namespace kestrune
