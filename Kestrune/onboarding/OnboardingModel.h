#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace kestrune {

class UserDefaults;

/// The first-run story: the user's first name, then the tour of three pages. Ends once with `done`:
/// true for "Make my first video", false for Skip or "Look around first".
class OnboardingModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY changed)
    Q_PROPERTY(QString nameDraft READ nameDraft WRITE setNameDraft NOTIFY changed)
    Q_PROPERTY(QVariantList pages READ pages CONSTANT)
    Q_PROPERTY(bool isLast READ isLast NOTIFY changed)
    Q_PROPERTY(QString mainText READ mainText NOTIFY changed)

public:
    /// `accountName`: the signed-in user's display name (may be empty).
    OnboardingModel(UserDefaults& defaults, QString accountName, QObject* parent = nullptr);

    QString stage() const { return stage_; }
    int page() const { return page_; }
    void setPage(int page);
    QString nameDraft() const { return nameDraft_; }
    void setNameDraft(const QString& draft);
    QVariantList pages() const;
    bool isLast() const { return page_ == 2; }
    QString mainText() const {
        return isLast() ? QStringLiteral("Make my first video") : QStringLiteral("Next");
    }

    /// The stored first name, else the first word of the account's name.
    Q_INVOKABLE void prefillName();
    /// Stores the draft as the first name (also for Skip) and goes on to the tour.
    Q_INVOKABLE void submitName();
    Q_INVOKABLE void advanceTour();
    Q_INVOKABLE void finish(bool started);

signals:
    void changed();
    void done(bool started);

private:
    UserDefaults& defaults_;
    QString accountName_;
    QString stage_ = QStringLiteral("name");
    int page_ = 0;
    QString nameDraft_;
    bool finished_ = false;
};

}  // namespace kestrune
