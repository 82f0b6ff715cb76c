/*
 * Holds what is filled in for one graphic template (texts, pictures, target video, place and time)
 * and sends it into a video. setUp() supplies the defaults and picks the open video, and the
 * setters signal their changes. add() then opens or makes the target, imports the pictures into it
 * and calls the addGraphic service. Export and prompt requests are built from the same values. The
 * model can be deleted while a coroutine waits, so add() checks a guarded pointer after each wait
 * before it touches members.
 */
#include "Kestrune/catalogs/GraphicDetailModel.h"

#include "Kestrune/account/Account.h"
#include "Kestrune/catalogs/TemplateFieldText.h"
#include "Kestrune/chat/CopyPromptModel.h"
#include "Kestrune/export/GraphicExportSheet.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <algorithm>

namespace kestrune {

namespace {

const QString graphicUntitledVideo = QStringLiteral("Untitled video");

QString graphicTargetTitle(const QString& title) {
    return title == graphicUntitledVideo ? QStringLiteral("Untitled") : title;
}

}  // namespace

GraphicDetailModel::GraphicDetailModel(GraphicTemplate graphicTemplate, Services services, QObject* parent)
    : QObject(parent), template_(std::move(graphicTemplate)), services_(std::move(services)) {
    // videos() and targetTitle() are worked out from the library's list, so a change of the list
    // counts as a change of the target.
    if (services_.library)
        connect(services_.library, &ProjectLibrary::summariesChanged, this, &GraphicDetailModel::targetChanged);
}

QVariantList GraphicDetailModel::plainFields() const {
    QVariantList out;
    for (const GraphicTemplate::Field& f : template_.fields)
        if (!f.group) out.append(f.toVariant());
    return out;
}

QVariantList GraphicDetailModel::styleFields() const {
    QVariantList out;
    // Fields of a group other than "Style" appear neither here nor in plainFields().
    for (const GraphicTemplate::Field& f : template_.fields)
        if (f.group && *f.group == QLatin1String("Style")) out.append(f.toVariant());
    return out;
}

QVariantMap GraphicDetailModel::texts() const {
    QVariantMap out;
    for (auto it = texts_.begin(); it != texts_.end(); ++it) out.insert(it.key(), it.value());
    return out;
}

void GraphicDetailModel::setText(const QString& key, const QString& text) {
    // The contains() test matters for an empty text: a missing key also reads as empty, yet has to
    // be stored so that it overrides the default.
    if (texts_.contains(key) && texts_.value(key) == text) return;
    texts_.insert(key, text);
    emit valuesChanged();
}

void GraphicDetailModel::choosePicture(const QString& key, const QUrl& file) {
    const TemplateFieldText::Picture picture = TemplateFieldText::pictureFromFile(file.toLocalFile());
    if (!picture.problem.isEmpty()) {
        // Only the problem is recorded; a picture chosen earlier for this key stays.
        pictureProblems_.insert(key, picture.problem);
        emit valuesChanged();
        return;
    }
    // Needs no signal of its own, as setPicture() emits one.
    pictureProblems_.remove(key);
    setPicture(key, picture.jpeg);
}

void GraphicDetailModel::setPicture(const QString& key, const QByteArray& jpeg) {
    // Empty data stands for taking the picture away.
    if (jpeg.isEmpty())
        images_.remove(key);
    else
        images_.insert(key, jpeg);
    emit valuesChanged();
}

QVariantMap GraphicDetailModel::pictures() const {
    QVariantMap out;
    for (auto it = images_.begin(); it != images_.end(); ++it)
        out.insert(it.key(), QString::fromLatin1("data:image/jpeg;base64," + it.value().toBase64()));
    return out;
}

// The pointer leads into template_.fields and holds only as long as that list is not changed.
const GraphicTemplate::Field* GraphicDetailModel::field(const QString& key) const {
    for (const GraphicTemplate::Field& f : template_.fields)
        if (f.key == key) return &f;
    return nullptr;
}

QColor GraphicDetailModel::colorOf(const QString& key) const {
    const GraphicTemplate::Field* f = field(key);
    // A stored text wins over the default even when it is empty; a text that is no colour ends up
    // white.
    const QString text = texts_.contains(key) ? texts_.value(key) : (f ? f->defaultValue.value_or(QString()) : QString());
    return TemplateFieldText::parseColor(text).value_or(QColor(Qt::white));
}

void GraphicDetailModel::setColor(const QString& key, const QColor& colour) {
    setText(key, TemplateFieldText::hexString(colour));
}

double GraphicDetailModel::sliderValue(const QString& key) const {
    const GraphicTemplate::Field* f = field(key);
    if (!f || !f->min || !f->max) return 0;
    return TemplateFieldText::sliderPosition(texts_.value(key), f->defaultValue, *f->min, *f->max);
}

double GraphicDetailModel::sliderTo(const QString& key) const {
    const GraphicTemplate::Field* f = field(key);
    // Without a full range this gives 1 and sliderValue() gives 0, so the control still has a
    // valid position.
    if (!f || !f->min || !f->max) return 1;
    return TemplateFieldText::sliderMax(*f->min, *f->max);
}

QString GraphicDetailModel::sliderText(const QString& key, double value) const {
    const GraphicTemplate::Field* f = field(key);
    return TemplateFieldText::numberText(value, f ? f->step : std::nullopt);
}

QJsonObject GraphicDetailModel::fields() const {
    QJsonObject out;
    for (auto it = texts_.begin(); it != texts_.end(); ++it) out.insert(it.key(), it.value());
    // Pictures go in as objects with a "data" member, which tells them from plain texts. On a
    // shared key the picture replaces the text.
    for (auto it = images_.begin(); it != images_.end(); ++it)
        out.insert(it.key(), QJsonObject{{"data", QString::fromLatin1("data:image/jpeg;base64," + it.value().toBase64())}});
    return out;
}

void GraphicDetailModel::setTarget(const QString& target) {
    if (target == target_) return;
    target_ = target;
    // Comes before the signal, so that listeners already read the new frame.
    updateFrame();
    emit targetChanged();
}

QVariantList GraphicDetailModel::videos() const {
    QVariantList out;
    if (!services_.library) return out;
    for (const ProjectSummary& s : services_.library->summaries()) {
        // Leaves out blank videos: those still called "Untitled video", without clips or versions
        // and not marked noMedia. Any one of these differences is enough to be listed.
        if (s.clips > 0 || s.title != graphicUntitledVideo || s.versions > 0 || s.noMedia)
            out.append(QVariantMap{{"name", s.name}, {"title", graphicTargetTitle(s.title)}});
    }
    return out;
}

QString GraphicDetailModel::targetTitle() const {
    if (!target_.isEmpty())
        for (const QVariant& v : videos())
            if (v.toMap().value("name").toString() == target_) return v.toMap().value("title").toString();
    return QStringLiteral("A new video");
}

void GraphicDetailModel::setPosition(const QString& position) {
    if (position == position_) return;
    position_ = position;
    emit placementChanged();
}

void GraphicDetailModel::setWhen(const QString& when) {
    if (when == when_) return;
    when_ = when;
    emit placementChanged();
}

void GraphicDetailModel::setAtSeconds(const QString& text) {
    if (text == atSeconds_) return;
    atSeconds_ = text;
    emit placementChanged();
}

QSize GraphicDetailModel::frameFor(const QString& ratio, qint64 customWidth, qint64 customHeight) {
    if (ratio == QLatin1String("custom")) {
        // A stored size that is not positive previews in the default portrait shape.
        if (customWidth <= 0 || customHeight <= 0 || customWidth > 16384 || customHeight > 16384) return {1080, 1920};
        // The check above leaves 1 to 16384 for both sides, so narrowing from 64 bits loses
        // nothing.
        return {int(customWidth), int(customHeight)};
    }
    if (ratio == QLatin1String("4:5")) return {1080, 1350};
    if (ratio == QLatin1String("1:1")) return {1080, 1080};
    if (ratio == QLatin1String("16:9")) return {1920, 1080};
    // Every other ratio text, an unknown one included, gets the portrait frame.
    return {1080, 1920};
}

// Works out the frame without a signal; its callers emit targetChanged afterwards. A target that
// is not in the list leaves the frame as it was.
void GraphicDetailModel::updateFrame() {
    if (!services_.library) return;
    ProjectStore& current = services_.library->current();
    QSize size;
    // The open video's settings come from its live store instead of a second store under the same
    // name.
    if (target_.isEmpty() || target_ == current.name()) {
        const VideoSettings& s = current.settings();
        size = frameFor(s.ratio, s.customWidth, s.customHeight);
    } else {
        // Only a video of the list is read: a store of another name would make its folder.
        const auto& list = services_.library->summaries();
        if (std::none_of(list.begin(), list.end(), [&](const ProjectSummary& s) { return s.name == target_; })) return;
        ProjectStore other(target_);
        const VideoSettings& s = other.settings();
        size = frameFor(s.ratio, s.customWidth, s.customHeight);
    }
    frame_ = size;
}

// Can run again without losing input: texts already present are kept, and the open video is picked
// only while no target is set.
void GraphicDetailModel::setUp() {
    bool changed = false;
    for (const GraphicTemplate::Field& f : template_.fields) {
        // Image fields get no text, since their values live in images_.
        if (f.kind == QLatin1String("image") || texts_.contains(f.key)) continue;
        texts_.insert(f.key, f.defaultValue.value_or(QString()));
        changed = true;
    }
    if (changed) emit valuesChanged();
    if (target_.isEmpty() && services_.library) {
        const QString open = services_.library->current().name();
        // The open video becomes the target only if videos() lists it; a blank one leaves the
        // target empty, which means a new video.
        for (const QVariant& v : videos())
            if (v.toMap().value("name").toString() == open) target_ = open;
    }
    updateFrame();
    emit targetChanged();
}

void GraphicDetailModel::setAdding(bool adding, std::optional<QString> problem) {
    adding_ = adding;
    problem_ = std::move(problem);
    emit addingChanged();
}

void GraphicDetailModel::addToVideo() {
    if (adding_) return;
    // The task is not awaited. It runs at once up to its first wait, so adding_ is already set
    // when this returns and a second click is turned away.
    add();
}

QCoro::Task<> GraphicDetailModel::add() {
    if (adding_ || !services_.library) co_return;
    QPointer<GraphicDetailModel> self(this);
    setAdding(true, std::nullopt);
    ProjectLibrary& library = *services_.library;
    if (target_.isEmpty()) {
        library.newProject();
        ProjectStore& made = library.current();
        VideoSettings settings = made.settings();
        // Marks the project as one without media, which also makes videos() list it while it has
        // no clips.
        settings.noMedia = true;
        made.setSettings(settings);
        made.setTitle(template_.name);
        made.save();
        // Remembered as the target, so that another try after a failure goes into this video
        // instead of making one more.
        target_ = made.name();
        emit targetChanged();
    } else if (target_ != library.current().name()) {
        // The name is checked before open() gets it, and a failed open ends the attempt before
        // anything is imported.
        if (!ProjectLibrary::isProjectName(target_) || !library.open(target_)) {
            setAdding(false, QStringLiteral("That video isn't there any more. Choose another one."));
            co_return;
        }
    }
    QJsonObject values;
    for (auto it = texts_.begin(); it != texts_.end(); ++it) values.insert(it.key(), it.value());
    // A copy, because setPicture() may change images_ while an import is awaited, which would
    // upset the loop's iterators.
    const QMap<QString, QByteArray> pictures = images_;
    for (auto it = pictures.begin(); it != pictures.end(); ++it) {
        const std::optional<ImportedClip> clip =
            co_await library.current().importData(it.value(), QStringLiteral("graphic"), QStringLiteral("jpg"));
        if (!self) co_return;
        if (!clip) {
            setAdding(false, QStringLiteral("Couldn't save the photo."));
            co_return;
        }
        // A picture is sent as the id of its imported clip, not as data, unlike in fields().
        values.insert(it.key(), QJsonObject{{"clip", clip->id}});
    }
    const QJsonValue at = TemplateFieldText::atValue(when_, atSeconds_);
    const QString project = library.current().name();
    ServerReply reply;
    // Sends up to six times (attempts 0 to 5) with retryMs between them, and only while the error
    // says "hasn't reached". Any other error ends the loop at once. With retryMs at 1000 the waits
    // add up to five seconds.
    for (int attempt = 0;; ++attempt) {
        // The centre is expressed by sending no position at all.
        const std::optional<QString> position =
            position_ == QLatin1String("center") ? std::nullopt : std::optional<QString>(position_);
        if (!services_.addGraphic) {
            reply = ServerReply{false, false, QStringLiteral("Kestro isn't connected right now. Check your internet and try again.")};
        } else {
            reply = co_await services_.addGraphic(project, template_.id, values, at, position);
        }
        if (!self) co_return;
        if (reply.ok || attempt == 5 || !reply.error || !reply.error->contains(QLatin1String("hasn't reached"))) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(services_.retryMs));
        if (!self) co_return;
    }
    if (reply.ok) {
        library.setAtHome(false);
        // Set directly instead of through setAdding(), so that `done` goes out first. A handler of
        // `done` may delete this model, hence the check before the second signal.
        adding_ = false;
        emit done();
        if (self) emit addingChanged();
        co_return;
    }
    setAdding(false, reply.error ? *reply.error : QStringLiteral("Couldn't add it."));
}

void GraphicDetailModel::prepareExport(QObject* sheet) const {
    auto* exportSheet = qobject_cast<GraphicExportSheet*>(sheet);
    if (!exportSheet) return;
    exportSheet->setTemplateMap(template_.toVariant());
    // Uses fields(), so pictures travel inside the values as data and no project has to hold them.
    exportSheet->setFields(fields());
}

void GraphicDetailModel::preparePrompt(QObject* promptModel) {
    auto* prompt = qobject_cast<CopyPromptModel*>(promptModel);
    if (!prompt) return;
    QPointer<GraphicDetailModel> self(this);
    // The builder runs later, whenever the prompt asks, and reads the texts as they are then. It
    // holds only a guarded pointer and gives no request once the model is gone.
    prompt->setRequestBuilder([self]() -> QCoro::Task<std::optional<std::pair<QNetworkRequest, QByteArray>>> {
        if (!self) co_return std::nullopt;
        co_return co_await self->promptRequest();
    });
}

QCoro::Task<std::optional<std::pair<QNetworkRequest, QByteArray>>> GraphicDetailModel::promptRequest() {
    const UserDefaults& defaults = services_.defaults ? *services_.defaults : UserDefaults::shared();
    const QUrl url(ServerBase::current(defaults) + QStringLiteral("/graphics/prompt"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) co_return std::nullopt;
    QNetworkRequest request(url);
    request.setTransferTimeout(60000);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Redirects are not followed, so the authorization header below goes only to the address
    // checked here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QJsonObject texts;
    for (auto it = texts_.begin(); it != texts_.end(); ++it) texts.insert(it.key(), it.value());
    // Built before the token is awaited. Nothing after that wait reads a member, so the model may
    // go meanwhile. Only texts are sent, no pictures.
    const QByteArray body =
        QJsonDocument(QJsonObject{{"template", template_.id}, {"fields", texts}}).toJson(QJsonDocument::Compact);
    // An own template needs the user's token. Without an account, an address that may carry
    // credentials or a token there is no request at all, rather than one without authorization.
    if (template_.isOwn()) {
        QPointer<Account> account = services_.account;
        if (!account || !ServerBase::mayCarryCredentials(url)) co_return std::nullopt;
        const Account::TokenResult token = co_await account->idToken();
        if (token.token.isEmpty()) co_return std::nullopt;
        request.setRawHeader("Authorization", "Bearer " + token.token.toUtf8());
    }
    co_return std::make_pair(request, body);
}

}  // namespace kestrune
