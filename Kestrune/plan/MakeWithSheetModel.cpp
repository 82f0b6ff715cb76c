/*
 * Drives a sheet that sends a project either to the in-app assistant or to an outside one. The
 * store supplies title and name, request() turns them into a sentence, and link() packs that
 * sentence into a chat address. The phone link feeds connected_, which decides whether
 * chooseAssistant() goes ahead or asks the view to connect first. Changes to this state are
 * announced through the one changed signal, so bindings on the model refresh together.
 */
#include "Kestrune/plan/MakeWithSheetModel.h"

#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/export/WorkPiP.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTimer>

namespace kestrune {

namespace {

// Sorted so that two reports of the same names compare equal in followLink(), whatever order the
// link lists them in.
QStringList assistantsOf(const PhoneBridge& link) {
    QStringList names = link.aiClients().keys();
    names.sort();
    return names;
}

}  // namespace

MakeWithSheetModel::MakeWithSheetModel(QObject* parent) : QObject(parent) {}

void MakeWithSheetModel::setStore(ProjectStore* store) {
    if (store_ == store) return;
    if (store_) disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    // The title is the one part of the request that is watched here, since request() builds its
    // subject from it.
    if (store_) connect(store_, &ProjectStore::titleChanged, this, &MakeWithSheetModel::changed);
    emit changed();
}

QObject* MakeWithSheetModel::linkObject() const {
    return link_.data();
}

void MakeWithSheetModel::setLinkObject(QObject* object) {
    // An object of another type casts to null and counts as no link. connected_ then keeps its
    // last value.
    auto* link = qobject_cast<PhoneBridge*>(object);
    if (link_ == link) return;
    if (link_) disconnect(link_, nullptr, this, nullptr);
    link_ = link;
    if (link_) {
        connect(link_, &PhoneBridge::clientsChanged, this, &MakeWithSheetModel::followLink);
        // Taken directly rather than through followLink(), so that changed goes out once, below.
        connected_ = assistantsOf(*link_);
    }
    emit changed();
}

void MakeWithSheetModel::followLink() {
    if (!link_) return;
    const QStringList names = assistantsOf(*link_);
    if (names == connected_) return;
    connected_ = names;
    emit changed();
}

QString MakeWithSheetModel::request() const {
    if (!store_) return {};
    const QString subject = store_->title() == ProjectStore::untitled
                                ? QStringLiteral("my new video")
                                : QLatin1Char('"') + store_->title() + QLatin1Char('"');
    return QStringLiteral("Using Kestro, ") + (remake_ ? "remake" : "make") + " " + subject + " (project " +
           store_->name() + "). Follow its Plan (get_project), check your cuts, and render it.";
}

QUrl MakeWithSheetModel::link(const QString& assistant) const {
    // Any name other than "Claude" gets the ChatGPT host.
    const QString base =
        assistant == QLatin1String("Claude") ? env_.claudeHost + "/new" : env_.chatGPTHost + "/";
    // The query's own separators (& = + #) are escaped too, so that a title with them stays one value.
    const QByteArray query = QUrl::toPercentEncoding(request(), "!$'()*,;:@/?");
    // The query is already escaped, so it is parsed as encoded text: a title R&B travels as
    // %22R%26B%22. Strict parsing turns a malformed host into an invalid URL, which
    // chooseAssistant() then does not open.
    return QUrl::fromEncoded(base.toUtf8() + "?q=" + query, QUrl::StrictMode);
}

QString MakeWithSheetModel::title(const QString& assistant) const {
    const QString verb = remake_ ? QStringLiteral("Remake") : QStringLiteral("Make");
    return assistant.isEmpty() ? verb + " with Kestro" : verb + " with " + assistant;
}

QString MakeWithSheetModel::subtitle(const QString& assistant) const {
    if (assistant.isEmpty())
        return working_ ? QStringLiteral("Kestro is already working on it")
                        : QStringLiteral("Right here, no other app");
    return isConnected(assistant) ? "Opens " + assistant + " with your plan"
                                  : "Connect " + assistant + " to Kestro first";
}

void MakeWithSheetModel::copyRequest() {
    const QString text = request();
    if (env_.copy)
        env_.copy(text);
    else if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    copied_ = true;
    emit changed();
}

void MakeWithSheetModel::chooseAssistant(const QString& assistant) {
    if (!isConnected(assistant)) {
        emit connectRequested(assistant);
        return;
    }
    AIConsent& consent = env_.consent ? *env_.consent : AIConsent::shared();
    // The answer to the consent question may come after the sheet is gone. The callback therefore
    // holds its own copies of text, address and hooks, and uses the model only through this
    // guarded pointer.
    QPointer<MakeWithSheetModel> self(this);
    const QString text = request();
    const QUrl url = link(assistant);
    const auto open = env_.open;
    const auto copy = env_.copy;
    consent.ask([self, text, url, open, copy, assistant] {
        if (copy)
            copy(text);
        else if (auto* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
        WorkPiP::shared().handOff(assistant);
        if (self) emit self->closeRequested();
        // The link opens a moment after the sheet has gone; the wait outlives the sheet.
        QTimer::singleShot(1200, qApp, [url, open] {
            if (!url.isValid()) return;
            if (open)
                open(url);
            else
                QDesktopServices::openUrl(url);
        });
    });
}

}  // namespace kestrune
