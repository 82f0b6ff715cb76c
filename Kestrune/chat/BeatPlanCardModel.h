#pragma once

#include "Kestrune/storage/BeatPlan.h"
#include "Kestrune/chat/SessionCardModel.h"

#include <QVariantList>
#include <QVariantMap>

namespace kestrune {

/// The beat plan card over the plan in the project's settings, read afresh on every change: the header's
/// state, the counts line, the throughout items and beat rows with their switches, the footer, the
/// editor sheet's fields for a row or item, and the calls into the chat session's plan operations.
class BeatPlanCardModel : public SessionCardModel {
    Q_OBJECT
    Q_PROPERTY(bool hasPlan READ hasPlan NOTIFY changed)
    Q_PROPERTY(bool approved READ approved NOTIFY changed)
    Q_PROPERTY(QString countsLine READ countsLine NOTIFY changed)
    Q_PROPERTY(QString approvedNote READ approvedNote NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
public:
    explicit BeatPlanCardModel(QObject* parent = nullptr);

    std::optional<BeatPlan> plan() const;
    bool hasPlan() const { return plan().has_value(); }
    bool approved() const;
    /// The summary of the answers, the beat count and the count that is off, joined with " · ".
    QString countsLine() const;
    /// The footer of an approved plan.
    QString approvedNote() const;
    /// Each row: id, time, line, graphic, graphicSet, captions, sound, soundSet, note, off.
    QVariantList rows() const;
    /// Each throughout item: id, what, note, off.
    QVariantList devices() const;
    bool working() const;

    /// The editor of the row or item with that id (rows first): kind ("row", "device" or "" when none),
    /// title, labels (caption and placeholder pairs), values and note.
    Q_INVOKABLE QVariantMap editor(const QString& id) const;
    /// The editor's save: the row's or item's edit through the chat session.
    Q_INVOKABLE void save(const QString& kind, const QString& id, const QStringList& values,
                          const QString& note);
    Q_INVOKABLE void setRowOn(const QString& id, bool on);
    Q_INVOKABLE void setDeviceOn(const QString& id, bool on);
    Q_INVOKABLE void approve();
};

}  // namespace kestrune
