/*
 * Holds the connection fields in memory between loading and storing, and turns the link's state
 * and a timed relay test into status text. The constructor fills the fields, save() writes them
 * back, and reconnect() and testRelay() both save before they act. A test runs as a coroutine that
 * can outlive the model, so it checks a guarded pointer and its run number before it writes to the
 * reply or status.
 */
#include "Kestrune/developer/RelaySettingsModel.h"

#include "Kestrune/agent/RelayClient.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QCoroTask>
#include <QElapsedTimer>

namespace kestrune {

RelaySettingsModel::RelaySettingsModel(UserDefaults& defaults, RelayClient& relay, PhoneBridge* bridge,
                                       ProjectStore* store, QString builtInBase, QObject* parent)
    : QObject(parent), defaults_(defaults), relay_(relay), bridge_(bridge), store_(store) {
    // A stored empty string counts as a value and stays empty; the built-in address is used when
    // the key has none.
    const auto stored = [&](const char* key) {
        const QVariant value = defaults_.value(QString::fromLatin1(key));
        return value.isValid() ? value.toString() : builtInBase;
    };
    connectorURL_ = stored("connectorURL");
    url_ = stored("relayURL");
    // The keychain's copy wins over the one in the defaults, and save() writes to the keychain
    // alone.
    phoneToken_ = RelayClient::keychainRead(QStringLiteral("phoneToken"))
                      .value_or(defaults_.string(QStringLiteral("phoneToken")));
    token_ = RelayClient::keychainRead(QStringLiteral("relayToken")).value_or(QString());
    if (bridge_) connect(bridge_, &PhoneBridge::stateChanged, this, &RelaySettingsModel::changed);
}

QString RelaySettingsModel::statusFor(int phase, const QString& message, int calls) {
    switch (PhoneBridge::Phase(phase)) {
        case PhoneBridge::Phase::off: return QStringLiteral("off");
        case PhoneBridge::Phase::connecting: return QStringLiteral("connecting\u2026");
        case PhoneBridge::Phase::online: return QStringLiteral("online \u00b7 %1 calls answered").arg(calls);
        case PhoneBridge::Phase::failed: return QStringLiteral("retrying (%1)").arg(message);
    }
    // Reached for a number outside the enum, since the phase comes in as a plain int.
    return {};
}

QString RelaySettingsModel::statusText() const {
    if (!bridge_) return statusFor(int(PhoneBridge::Phase::off), {}, 0);
    return statusFor(int(bridge_->state().phase), bridge_->state().text, bridge_->calls());
}

QString RelaySettingsModel::finishedStatus(double firstText, double done) {
    return QStringLiteral("OK \u00b7 first text %1 s \u00b7 done %2 s").arg(firstText, 0, 'f', 2).arg(done, 0, 'f', 2);
}

void RelaySettingsModel::save() {
    defaults_.setValue(QStringLiteral("relayURL"), url_);
    RelayClient::keychainSave(QStringLiteral("relayToken"), token_);
    defaults_.setValue(QStringLiteral("connectorURL"), connectorURL_);
    RelayClient::keychainSave(QStringLiteral("phoneToken"), phoneToken_);
}

void RelaySettingsModel::reconnect() {
    save();
    if (!bridge_) return;
    bridge_->disconnect();
    // Without a store the link stays disconnected.
    if (store_) bridge_->start(*store_);
    emit changed();
}

void RelaySettingsModel::testRelay() {
    save();
    reply_.clear();
    status_ = QStringLiteral("Asking %1\u2026").arg(QLatin1String(model));
    emit changed();
    // The raised number silences an older test that is still streaming.
    runTest(++run_).then([] {});
}

QCoro::Task<void> RelaySettingsModel::runTest(int run) {
    QPointer<RelaySettingsModel> self(this);
    RelayClient* relay = &relay_;  // the app's, which outlives every sheet
    QElapsedTimer clock;
    clock.start();
    // Negative until the first piece arrives: a piece after 420 ms sets 0.42, and an answer
    // without text ends as 0.00.
    double firstText = -1;
    QString failure;
    try {
        co_await relay->streamText(QString::fromLatin1(model), maxTokens, prompt, [&](const QString& piece) {
            if (firstText < 0) firstText = clock.elapsed() / 1000.0;
            if (!self || self->run_ != run) return;  // closed, or a later test took over
            self->reply_ += piece;
            emit self->changed();
        });
    } catch (const RelayClient::Failure& f) {
        failure = f.errorDescription();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Checked again since the model may have gone, or another test begun, after the last piece.
    if (!self || self->run_ != run) co_return;
    self->status_ = failure.isNull() ? finishedStatus(std::max(firstText, 0.0), clock.elapsed() / 1000.0)
                                     : QStringLiteral("Failed: ") + failure;
    emit self->changed();
}

}  // namespace kestrune
