/*
 * Runs a web page that edits the project's edit.json: it loads the page, trades JSON messages with
 * it and saves the result. `start` reads the file and queues `load`; the page answers `ready`,
 * `sendOpen` hands it the document, and `opened` lets `save` work. Documents in `changed` and
 * `flushed` messages replace `state_->latest`, which saving merges with `state_->original` before
 * trying the server and then the device. Coroutines take a guarded pointer before they wait and
 * check it before touching members again, as the model may be gone by then.
 */
#include "Kestrune/handedit/web/HandEditorModel.h"

#include <QCoroSignal>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>

#include <cstdio>

#include "Kestrune/handedit/HandEdit.h"
#include "Kestrune/handedit/HandEditLookPreview.h"
#include "Kestrune/handedit/web/HandEditorSite.h"
#include "Kestrune/storage/EditSync.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/UserDefaults.h"

namespace kestrune {

using json = nlohmann::json;

// `original` is the edit that merges start from, `latest` the last document the page sent, and
// `resume` a document carried over to a reloaded page.
struct HandEditorModel::State {
    json original = json::object();
    std::optional<json> latest;
    std::optional<json> resume;
};

namespace {

// Parsing with exceptions off yields a discarded value on failure, so the caller tests
// `is_object()` before keeping the result.
json toJson(const QJsonObject& object) {
    return json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(), nullptr, false);
}

QJsonObject toQt(const json& value) {
    // Replacing invalid UTF-8 keeps `dump` from throwing. A value that isn't an object comes out
    // as an empty one.
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

/// The text of a JSON value as a JavaScript expression: the two line separators JSON allows in strings are
/// escaped, since they end a line of a script.
QString scriptText(const json& value) {
    QString text = QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
    text.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    text.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return text;
}

}  // namespace

HandEditorModel::Services HandEditorModel::programServices(UserDefaults& defaults) {
    Services s;
    s.defaults = &defaults;
    s.sync = &EditSync::shared();
    s.callTool = [](QString tool, QJsonObject arguments, bool byYou) {
        return callServerTool(std::move(tool), std::move(arguments), byYou);
    };
    // The lambdas below hold a guarded pointer: once the defaults are destroyed, updating does
    // nothing and `hasBuild` reports false.
    QPointer<UserDefaults> settings(&defaults);
    s.updateBuild = [settings]() -> QCoro::Task<> {
        if (settings) co_await HandEditorSite::updateEditorBuild(*settings);
    };
    s.hasBuild = [settings] {
        return settings && HandEditorSite::file(HandEditorSite::entryPage, *settings).has_value();
    };
    return s;
}

HandEditorModel::HandEditorModel(ProjectStore& store, Services services, QObject* parent)
    : QObject(parent),
      store_(&store),
      services_(std::move(services)),
      state_(std::make_unique<State>()),
      look_(new HandEditLookPreview(store, this)) {
    connect(look_, &HandEditLookPreview::script, this, &HandEditorModel::runScript);
    pageTimer_.setSingleShot(true);
    // A timeout counts only while the page has neither opened nor failed, so it can't overwrite an
    // earlier failure text.
    connect(&pageTimer_, &QTimer::timeout, this, [this] {
        if (!opened_ && failed_.isEmpty()) navigationFailed(QStringLiteral("The editor page did not answer in time."));
    });
}

HandEditorModel::~HandEditorModel() = default;

QObject* HandEditorModel::lookObject() const {
    return look_;
}

void HandEditorModel::setProblem(const QString& problem) {
    if (problem_ == problem) return;
    problem_ = problem;
    emit problemChanged();
}

void HandEditorModel::setOpened(bool value) {
    if (opened_ == value) return;
    opened_ = value;
    emit openedChanged();
}

void HandEditorModel::setSaving(bool value) {
    if (saving_ == value) return;
    saving_ = value;
    emit savingChanged();
    // Completes a release that came during a save. `deleteLater` rather than an immediate delete
    // lets the saving code that called this finish first.
    if (!saving_ && released_) deleteLater();
}

// The model deletes itself, but a running save keeps it alive until `setSaving(false)`.
void HandEditorModel::release() {
    released_ = true;
    pageTimer_.stop();
    look_->switchOff();
    if (!saving_) deleteLater();
}

void HandEditorModel::setFailed(const QString& value) {
    if (failed_ == value) return;
    failed_ = value;
    emit failedChanged();
}

void HandEditorModel::setEdited(bool value) {
    if (edited_ == value) return;
    edited_ = value;
    emit editedChanged();
}

QUrl HandEditorModel::editorURL() const {
    if (services_.defaults && services_.defaults->contains(QStringLiteral("handEditorURL"))) {
        const QUrl set(services_.defaults->string(QStringLiteral("handEditorURL")), QUrl::StrictMode);
        // A stored address counts only if it parses strictly and names a scheme:
        // "editor/index.html" has none, so the site's own page is used.
        if (set.isValid() && !set.scheme().isEmpty()) return set;
    }
    return HandEditorSite::pageURL();
}

void HandEditorModel::start() {
    setFailed({});
    setOpened(false);
    state_->latest.reset();
    setEdited(false);
    // The empty object stays when the file is absent, unreadable or not a JSON object, so later
    // code has an object to work from.
    state_->original = json::object();
    if (store_) {
        QFile file(store_->dir() + QStringLiteral("/edit.json"));
        if (file.open(QIODevice::ReadOnly)) {
            json read = json::parse(file.readAll().toStdString(), nullptr, false);
            if (read.is_object()) state_->original = std::move(read);
        }
    }
    const bool urlSet = services_.defaults && services_.defaults->contains(QStringLiteral("handEditorURL"));
    // Each start makes loads queued by earlier ones stale. With `visit_` at 4, two calls in a row
    // queue visits 5 and 6; when the event loop runs them, 5 no longer matches and only 6 loads
    // the page.
    const int visit = ++visit_;
    QMetaObject::invokeMethod(this, [this, urlSet, visit] {
        if (visit == visit_) load(!urlSet);
    }, Qt::QueuedConnection);
}

// With no build in place the update is awaited first, and a build still missing afterwards is a
// failure. Otherwise the page is loaded at once and the update follows, so a slow update doesn't
// hold up the editor.
QCoro::Task<> HandEditorModel::load(bool checkBuild) {
    QPointer<HandEditorModel> self(this);
    if (checkBuild && services_.hasBuild && !services_.hasBuild()) {
        if (services_.updateBuild) co_await services_.updateBuild();
        if (!self) co_return;
        if (!services_.hasBuild()) {
            setFailed(QString::fromUtf8(noBuildText));
            co_return;
        }
    }
    // Started after the awaited update, so the time that takes doesn't count against the page's
    // limit.
    pageTimer_.start(services_.pageTimeout);
    emit loadPage(editorURL());
    if (services_.updateBuild) co_await services_.updateBuild();
}

void HandEditorModel::handlePageMessage(const QJsonValue& body, const QString& originScheme,
                                        const QString& originHost, bool isMainFrame) {
    const QUrl editor = editorURL();
    // Messages count only from the main frame and only when scheme and host equal the editor's; an
    // editor address without a host accepts none.
    if (!isMainFrame) return;
    if (editor.scheme().isEmpty() || editor.scheme() != originScheme) return;
    if (editor.host().isEmpty() || editor.host() != originHost) return;
    if (!body.isObject() || !body.toObject().value("type").isString()) return;
    const QJsonObject message = body.toObject();
    const QString type = message.value("type").toString();
    if (type == QLatin1String("ready")) {
        pageTimer_.stop();
        const QJsonValue build = message.value("build");
        std::fprintf(stderr, "[hand editor] page ready, build %s\n",
                     build.isString() ? qPrintable(build.toString()) : "?");
        sendOpen();
    } else if (type == QLatin1String("opened")) {
        pageTimer_.stop();
        setFailed({});
        setOpened(true);
        look_->setOriginal(state_->original);
        look_->clearDesign();
        look_->sendState();
        if (state_->latest) look_->update(*state_->latest);
    } else if (type == QLatin1String("changed") || type == QLatin1String("flushed")) {
        // A message without a usable document leaves `latest` as it was. Only `changed` marks the
        // model edited, since `flushed` merely answers a request for the current document.
        if (message.value("document").isObject()) {
            json document = toJson(message.value("document").toObject());
            if (document.is_object()) {
                state_->latest = std::move(document);
                if (type == QLatin1String("changed")) setEdited(true);
            }
        }
        if (type == QLatin1String("changed") && state_->latest) look_->update(*state_->latest);
        // Emitted after `latest` is stored, because `current` reads it when this signal wakes it.
        if (type == QLatin1String("flushed")) emit flushed();
    } else if (type == QLatin1String("exit")) {
        if (!exited_) {
            exited_ = true;
            emit exitedChanged();
        }
    } else if (type == QLatin1String("error")) {
        // An error reported after opening is dropped, so a working editor isn't marked as failed.
        if (opened_) return;
        pageTimer_.stop();
        const QJsonValue text = message.value("message");
        setFailed(text.isString() ? text.toString() : QString::fromUtf8(somethingWrongText));
    }
}

void HandEditorModel::navigationFailed(const QString& description) {
    if (opened_) return;
    pageTimer_.stop();
    setFailed(QString::fromUtf8(didNotLoadText) + "\n(" + description + ")");
}

void HandEditorModel::pageProcessEnded() {
    // Copied first because `start` clears `latest`. The reloaded page then gets the unsaved
    // document from `sendOpen`; if the page had sent none, `resume` is empty and the stored edit
    // is used.
    state_->resume = state_->latest;
    start();
}

void HandEditorModel::sendOpen() {
    json document;
    if (state_->resume) {
        // Used once: another `ready` without a further process end builds the document from the
        // stored edit again.
        document = std::move(*state_->resume);
        state_->resume.reset();
    } else {
        document = store_ ? HandEdit::buildEditorDocument(state_->original, HandEditProject::of(*store_))
                          : HandEdit::buildEditorDocument(state_->original, HandEditProject{});
    }
    const json message = {{"type", "open"}, {"v", 1}, {"document", std::move(document)}};
    emit runScript(QStringLiteral("window.quirionVideoEmbed.receive(") + scriptText(message) + ")");
}

// Asks the page for its document and waits up to `flushTimeout`. If no answer comes, the last
// document received is returned, or an empty object when there is none.
QCoro::Task<QJsonObject> HandEditorModel::current() {
    QPointer<HandEditorModel> self(this);
    emit runScript(QStringLiteral("window.quirionVideoEmbed.receive({type: 'flush', v: 1})"));
    co_await qCoro(this, &HandEditorModel::flushed, services_.flushTimeout);
    if (!self || !state_->latest) co_return QJsonObject();
    co_return toQt(*state_->latest);
}

QCoro::Task<HandEditorModel::SaveOutcome> HandEditorModel::saveHandEdit(bool force) {
    QPointer<HandEditorModel> self(this);
    setSaving(true);
    // The returned document isn't needed; the call brings `latest` up to date with edits the page
    // hasn't reported yet.
    co_await current();
    if (!self) co_return SaveOutcome{};
    if (!state_->latest || !store_) {
        setSaving(false);
        co_return SaveOutcome{};
    }
    const HandEdit::Merge merged =
        HandEdit::mergeEditorDocument(*state_->latest, state_->original, HandEditProject::of(*store_));
    QStringList problems;
    for (const std::string& p : merged.problems) problems << QString::fromStdString(p);
    for (const std::string& p : HandEditLookPreview::unkeptLookChanges(*state_->latest))
        problems << QString::fromStdString(p);
    // The list joins what the merge and the look preview report as not kept. Without `force`
    // nothing is written and the caller gets the list; with it, the save goes on regardless.
    if (!problems.isEmpty() && !force) {
        setSaving(false);
        co_return SaveOutcome{Outcome::notKept, problems};
    }
    if (!merged.changed) {
        setSaving(false);
        co_return SaveOutcome{};
    }
    const bool online = services_.sync && services_.sync->online();
    if (online && services_.callTool) {
        QJsonObject arguments{{"project", store_->name()},
                              {"document", toQt(merged.edit)},
                              {"why", QStringLiteral("Edited by hand")}};
        const ServerToolResult result = co_await services_.callTool(QStringLiteral("set_edit"), arguments, true);
        if (!self) co_return SaveOutcome{};
        if (result.kind == ServerToolResult::Kind::ok) {
            setSaving(false);
            co_return SaveOutcome{};
        }
        // Only a refusal ends the save here, since the server has judged the edit. Any other
        // result that isn't ok falls through to the local write, so the work is still stored.
        if (result.kind == ServerToolResult::Kind::refused) {
            setProblem(result.message.isEmpty() ? QString::fromUtf8(ServerToolCall::refusedText) : result.message);
            setSaving(false);
            co_return SaveOutcome{Outcome::failed, {}};
        }
    }
    // On this device: graphics made from blocks come back from the server, so they are not written here.
    json edit = merged.edit;
    // An absent `fromBlocks` reads as null, so graphics are dropped only when it is exactly true;
    // with `"fromBlocks": false` they are written.
    if (edit.contains("graphics") && edit["graphics"].is_object() && edit["graphics"].value("fromBlocks", json()) == true)
        edit.erase("graphics");
    // The store is tested again because other code may have run while the server call was awaited.
    if (!store_ || !store_->writeEdit(edit)) {
        setProblem(QStringLiteral("The edit couldn't be written on this device."));
        setSaving(false);
        co_return SaveOutcome{Outcome::failed, {}};
    }
    if (services_.sync) services_.sync->markUnsynced(store_->name());
    // Keeps the merge base equal to what was just written, so the next save is compared with that.
    state_->original = edit;
    setSaving(false);
    co_return SaveOutcome{Outcome::savedOffline, {}};
}

void HandEditorModel::save(bool force) {
    // Saves can't overlap, and none starts before the page has opened.
    if (saving_ || !opened_) return;
    // The lambda captures nothing: parameters are copied into the coroutine's frame, whereas
    // captures would live in the lambda object, which is gone once `save` returns.
    auto run = [](QPointer<HandEditorModel> self, bool force) -> QCoro::Task<> {
        const SaveOutcome outcome = co_await self->saveHandEdit(force);
        if (!self) co_return;
        // Indexed by the outcome's numeric value, so the order must match the `Outcome`
        // enumerators.
        static const char* names[] = {"done", "savedOffline", "failed", "notKept"};
        emit self->saved(QString::fromLatin1(names[int(outcome.kind)]), outcome.notKept);
    };
    run(QPointer<HandEditorModel>(this), force);
}

}  // namespace kestrune
