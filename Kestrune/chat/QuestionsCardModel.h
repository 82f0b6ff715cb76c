#pragma once

#include "Kestrune/chat/SessionCardModel.h"

#include <QMap>
#include <QStringList>
#include <QVariantList>

namespace kestrune {

/// The quick-questions card of one questions item: the asked questions in their fixed order, the chips
/// tapped on this card (`picks`, not yet sent), which chip shows selected (the pick, else the stored
/// answer), and "Continue", which hands the picks to the chat session.
class QuestionsCardModel : public SessionCardModel {
    Q_OBJECT
    Q_PROPERTY(QString itemId READ itemId WRITE setItemId NOTIFY changed)
    Q_PROPERTY(QStringList ids READ ids WRITE setIds NOTIFY changed)
    Q_PROPERTY(bool answered READ answered WRITE setAnswered NOTIFY changed)
    Q_PROPERTY(QVariantList questions READ questions NOTIFY changed)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY changed)
    Q_PROPERTY(bool isDone READ isDone NOTIFY changed)
    Q_PROPERTY(bool continueEnabled READ continueEnabled NOTIFY changed)
public:
    explicit QuestionsCardModel(QObject* parent = nullptr);

    QString itemId() const { return itemId_; }
    void setItemId(const QString& id);
    QStringList ids() const { return ids_; }
    void setIds(const QStringList& ids);
    bool answered() const { return answered_; }
    void setAnswered(bool answered);

    /// Each shown question: id, title, choices (id, label, selected).
    QVariantList questions() const;
    Q_INVOKABLE QString selection(const QString& questionID) const;
    bool canContinue() const;
    bool isDone() const;
    bool continueEnabled() const;

    Q_INVOKABLE void pick(const QString& questionID, const QString& choiceID);
    Q_INVOKABLE void submit();

private:
    QStringList shownIDs() const;

    QString itemId_;
    QStringList ids_;
    bool answered_ = false;
    QMap<QString, QString> picks_;
};

}  // namespace kestrune
