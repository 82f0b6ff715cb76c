#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>

namespace kestrune {

class ProjectStore;

/// The three quick questions with the answer stored for each, and their menus: a choice is stored at
/// once (`planUpdated` stamped, the project saved), also when it is the stored one already.
class VideoAnswersModel : public QObject {
    Q_OBJECT
    /// The project's store, or a chat session whose store is meant.
    Q_PROPERTY(QObject* store READ storeObject WRITE setStoreObject NOTIFY changed)
    /// Each question: id, title, answer (the text under the title), choices (id, label, checked).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
public:
    explicit VideoAnswersModel(QObject* parent = nullptr);

    QObject* storeObject() const;
    void setStoreObject(QObject* store);
    QVariantList rows() const;

    Q_INVOKABLE void choose(const QString& questionID, const QString& choiceID);

signals:
    void changed();

private:
    QPointer<ProjectStore> store_;
};

}  // namespace kestrune
