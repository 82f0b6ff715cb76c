#include "Kestrune/project/RequestRecorder.h"

#include "Kestrune/project/VoiceRecorder.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"

namespace kestrune {

RequestRecorder::RequestRecorder(ProjectLibrary& library, QObject* parent)
    : QObject(parent), library_(library) {}

RequestRecorder::~RequestRecorder() {
    if (recorder_) {
        recorder_->disconnect(this);
        delete recorder_.data();
    }
}

void RequestRecorder::setLink(PhoneBridge* link) {
    if (link_) QObject::disconnect(link_, nullptr, this, nullptr);
    link_ = link;
    if (link_) connect(link_, &PhoneBridge::recordingRequestChanged, this, &RequestRecorder::follow);
    follow();
}

bool RequestRecorder::pending() const {
    return !recorder_.isNull();
}

QObject* RequestRecorder::recorder() const {
    return recorder_.data();
}

QStringList RequestRecorder::lines() const {
    return shown_ ? shown_->lines : QStringList();
}

QString RequestRecorder::note() const {
    return shown_ && shown_->note ? *shown_->note : QString();
}

void RequestRecorder::follow() {
    const std::optional<PhoneBridge::RecordingRequest> request =
        link_ ? link_->recordingRequest() : std::optional<PhoneBridge::RecordingRequest>();
    if (request && shown_ && request->id == shown_->id && recorder_) return;
    if (!request && !recorder_) return;

    // The recorder of an earlier request stops taking sound and drops its take, after the views have
    // moved to the new one (so that its answer closes nothing).
    QPointer<VoiceRecorder> old = recorder_;
    if (old) old->disconnect(this);
    recorder_ = nullptr;
    shown_ = request;
    if (request) {
        recorder_ = new VoiceRecorder(request->lines, request->note.value_or(QString()), this);
        // Queued: the sheet hears the answer first and closes before the request goes.
        connect(
            recorder_, &VoiceRecorder::finished, this,
            [this, id = request->id](const QString& path) { finished(id, path); }, Qt::QueuedConnection);
    }
    emit requestChanged();
    if (old) {
        if (old->state() != QLatin1String("finished")) old->cancel();
        old->deleteLater();
    }
}

void RequestRecorder::finished(const QUuid& request, const QString& path) {
    if (!shown_ || shown_->id != request) return;
    const QString project = shown_->project;
    // The answer spends the request (the sheet closes); the recorder goes once its signal is done.
    if (recorder_) {
        recorder_->disconnect(this);
        recorder_->deleteLater();
        recorder_ = nullptr;
    }
    shown_.reset();
    if (link_ && link_->recordingRequest() && link_->recordingRequest()->id == request)
        link_->setRecordingRequest(std::nullopt);
    emit requestChanged();
    if (!path.isEmpty()) importTake(path, project).then([] {});
}

QCoro::Task<> RequestRecorder::importTake(QString path, QString project) {
    // The request's project by its name among the projects (never as a path); gone: the open one.
    if (library_.current().name() != project && ProjectLibrary::projectNames().contains(project))
        library_.open(project);
    library_.setAtHome(false);
    QPointer<RequestRecorder> self(this);
    std::shared_ptr<ProjectStore> store = library_.currentShared();
    const QString name = store->name();
    auto made = store->importMadeFile(path, QStringLiteral("voice"));
    const std::optional<ImportedClip> clip = co_await made;
    if (self && clip) emit self->recordingImported(name);
}

}  // namespace kestrune
