/*
 * Keeps a list of projects with unsent edits in the user defaults and sends each one's `edit.json`
 * to the server. A pass starts from `start()` or when a network report turns the machine from
 * offline to online, and the runtime update checks follow it. Passes are coroutines that hand
 * control back while the server answers, so a flag keeps a second one from running beside the
 * first. After a wait the code checks that the object still exists before it touches a member.
 */
#include "Kestrune/storage/EditSync.h"

#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/ServerToolCall.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInformation>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace kestrune {

namespace {

const QString unsyncedKey = QStringLiteral("unsyncedEdits");
const QString simulateOfflineKey = QStringLiteral("simulateOffline");

// Names come from the user defaults file and are joined to the projects root: only a plain folder name
// may name a project.
bool isFolderName(const QString& name) {
    // Without this an entry such as "../other" would make a pass read an `edit.json` outside the
    // projects root.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

}  // namespace

EditSync& EditSync::shared() {
    // Never deleted, so no destructor of it runs while the program's other statics are being torn
    // down.
    static EditSync* sync = new EditSync(ServerToolCall::shared(), UserDefaults::shared());
    return *sync;
}

EditSync::EditSync(ServerToolCall& tools, UserDefaults& defaults, QObject* parent)
    : QObject(parent), tools_(tools), defaults_(defaults) {}

EditSync::~EditSync() = default;

bool EditSync::online() const {
    return pathOnline_ && !defaults_.boolValue(simulateOfflineKey);
}

QStringList EditSync::unsyncedEdits() const {
    return defaults_.stringList(unsyncedKey);
}

void EditSync::writeList(const QStringList& names) {
    defaults_.setValue(unsyncedKey, names);
    defaults_.sync();
}

void EditSync::markUnsynced(const QString& projectName) {
    QStringList names = unsyncedEdits();
    if (!names.contains(projectName)) names.append(projectName);
    names.removeDuplicates();
    writeList(names);
}

void EditSync::removeUnsynced(const QString& projectName) {
    QStringList names = unsyncedEdits();
    names.removeAll(projectName);
    writeList(names);
}

void EditSync::start() {
    if (started_) return;
    started_ = true;

    // Without a backend no report comes and `pathOnline_` keeps its initial true, so sends are
    // still tried.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation* monitor = QNetworkInformation::instance();
        auto report = [this](QNetworkInformation::Reachability reachability) {
            // Unknown counts as usable: only a path known to be down stops the sends.
            pathChanged(reachability != QNetworkInformation::Reachability::Disconnected);
        };
        connect(monitor, &QNetworkInformation::reachabilityChanged, this, report);
        // The monitor's first report: what it knows now.
        QTimer::singleShot(0, this, [report, monitor = QPointer<QNetworkInformation>(monitor)] {
            if (monitor) report(monitor->reachability());
        });
    }
    // Runs up to its first wait right here, before the queued first report, so the first pass goes
    // by the initial `pathOnline_`.
    runStartTask();
}

QCoro::Task<> EditSync::runStartTask() {
    QPointer<EditSync> self(this);
    co_await syncPending();
    if (!self) co_return;
    // The wait is a timer of this object's own rather than a suspended coroutine: a program that quits
    // within it leaves no coroutine frame behind.
    QTimer::singleShot(startDelay_, this, [this] { runUpdates(); });
}

QCoro::Task<> EditSync::runUpdates() {
    QPointer<EditSync> self(this);
    // The copy lives in this coroutine's frame, so the function object stays valid through the
    // wait even if the setter replaces the member or this object is destroyed.
    if (RuntimeUpdate update = updateEditorBuild_) co_await update();
    if (!self) co_return;
    if (RuntimeUpdate update = updateMotionRuntime_) co_await update();
}

QCoro::Task<> EditSync::pathChanged(bool satisfied) {
    QPointer<EditSync> self(this);
    // Taken before the report is stored, because only the change from offline to online starts a
    // pass. A repeated "usable" report does nothing, nor does any report while `simulateOffline`
    // is on.
    const bool wasOnline = online();
    pathOnline_ = satisfied;
    if (!online() || wasOnline) co_return;
    co_await syncPending();
    // The network may have gone again during the pass; the next change to online brings the
    // updates then.
    if (!self || !online()) co_return;
    co_await runUpdates();
}

QCoro::Task<> EditSync::syncPending() {
    if (!online() || syncing_) co_return;
    syncing_ = true;
    QPointer<EditSync> self(this);

    // A snapshot: removals below don't disturb the loop, and a project newly marked during the
    // pass waits for the next one.
    const QStringList names = unsyncedEdits();
    const QString root = projectsRoot();
    for (const QString& name : names) {
        if (!isFolderName(name)) {
            removeUnsynced(name);
            continue;
        }
        bool readOK = false;
        const QByteArray bytes = FileOps::readAll(QDir(root).filePath(name + QStringLiteral("/edit.json")), &readOK);
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        // With no readable JSON object there is nothing to send, so the entry is dropped rather
        // than tried again in each pass.
        if (!readOK || parseError.error != QJsonParseError::NoError || !document.isObject()) {
            removeUnsynced(name);
            continue;
        }

        QJsonObject arguments;
        arguments.insert(QStringLiteral("project"), name);
        arguments.insert(QStringLiteral("document"), document.object());
        arguments.insert(QStringLiteral("why"), QStringLiteral("Edited by hand"));
        const ServerToolResult result = co_await tools_.call(QStringLiteral("set_edit"), arguments, true);
        if (!self) co_return;

        // The server never saw it: this one and the rest wait for the next pass.
        if (result.isUnreachable() || result.signInNeeded) break;
        // Any other answer settles the entry, a refusal by the server included.
        removeUnsynced(name);
    }
    syncing_ = false;
}

}  // namespace kestrune
