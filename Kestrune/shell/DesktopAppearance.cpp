/*
 * Asks the desktop portal over D-Bus for the colour scheme and keeps the answer as an optional
 * bool. Both constructors settle on a connection name and call watch(), which subscribes to
 * changes and sends one asynchronous read. The reply and later signals end in take(), which
 * decodes the value with darkFrom() and emits only when the preference changed.
 */
#include "Kestrune/shell/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QUuid>

namespace kestrune {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

}  // namespace

DesktopAppearance::DesktopAppearance(QObject* parent)
    : QObject(parent), connectionName_(QDBusConnection::sessionBus().name()) {
    watch();
}

// The UUID gives each object a connection of its own, so the destructor can close it without
// cutting off another user of the same bus.
DesktopAppearance::DesktopAppearance(const QString& busAddress, QObject* parent)
    : QObject(parent),
      connectionName_(QStringLiteral("kestrune-appearance-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      ownConnection_(true) {
    QDBusConnection::connectToBus(busAddress, connectionName_);
    watch();
}

DesktopAppearance::~DesktopAppearance() {
    if (ownConnection_) QDBusConnection::disconnectFromBus(connectionName_);
}

std::optional<bool> DesktopAppearance::darkFrom(const QVariant& colorScheme) {
    QVariant value = colorScheme;
    // A reply can carry a variant within a variant. At most four layers are taken off; a value
    // nested deeper is no integer and gives none.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    const int type = value.metaType().id();
    // toUInt() would also turn the text "1" into 1, so other types are turned away before
    // converting.
    if (type != QMetaType::UInt && type != QMetaType::Int) return {};
    const uint scheme = value.toUInt();
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return {};
}

void DesktopAppearance::watch() {
    QDBusConnection bus(connectionName_);
    if (!bus.isConnected()) return;
    // Subscribed before the read is sent, so a change made while the reply is on its way is not
    // missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No portal, or one without the setting: the colours stay as they started.
        if (reply.isError()) return;
        take(reply.argumentAt(0));
    });
}

void DesktopAppearance::settingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 3 || arguments[0].toString() != appearanceGroup ||
        arguments[1].toString() != colorSchemeKey)
        return;
    take(arguments[2]);
}

void DesktopAppearance::take(const QVariant& value) {
    const std::optional<bool> dark = darkFrom(value);
    if (dark == dark_) return;
    dark_ = dark;
    emit darkChanged();
}

}  // namespace kestrune
