#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

namespace kestrune {

class UserDefaults;

/// The first-run flow: the user's first name, a short story that greets them by it, then the tour of three
/// pages. Ends once with `done`: true for "Make my first video", false for Skip or "Look around first".
class OnboardingModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(int page READ page WRITE setPage NOTIFY changed)
    Q_PROPERTY(QString nameDraft READ nameDraft WRITE setNameDraft NOTIFY changed)
    Q_PROPERTY(QVariantList pages READ pages CONSTANT)
    Q_PROPERTY(bool isLast READ isLast NOTIFY changed)
    Q_PROPERTY(QString mainText READ mainText NOTIFY changed)
    Q_PROPERTY(int beat READ beat NOTIFY changed)
    Q_PROPERTY(QVariantList beats READ beats NOTIFY changed)
    Q_PROPERTY(QString typed READ typed NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)

public:
    /// One beat of the story: large text with a gold phrase, what shows under it, and how long it stays.
    struct Beat {
        QString lead, gold, tail;
        QString visual;      ///< "none", "clips" or "typing"
        QStringList clips;   ///< for "clips": "video", "voice", "photos"
        double seconds = 0;
    };

    /// The prompt the story's last beat types, one character every `typingStepMs`.
    static inline const QString prompt = QStringLiteral("Make it punchy, hook first, captions on");
    static constexpr int typingStepMs = 45;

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
    int beat() const { return beat_; }
    QString typed() const { return typed_; }
    bool playing() const { return hold_.isActive() || typing_.isActive(); }

    /// The eight beats; the third welcomes the stored first name.
    static QList<Beat> storyBeats(const QString& firstName);
    QVariantList beats() const;
    /// `text` without the spaces, tabs and other space separators at either end; line breaks stay.
    static QString trimSpaces(const QString& text);

    /// The stored first name, else the first word of the account's name.
    Q_INVOKABLE void prefillName();
    /// Stores the draft as the first name (also for Skip) and starts the story.
    Q_INVOKABLE void submitName();
    /// Starts the story at `from`, replacing a running one; past the last beat the tour begins.
    Q_INVOKABLE void play(int from);
    /// A tap on the story: the next beat at once, timed afresh from there.
    Q_INVOKABLE void tapStory() { play(beat_ + 1); }
    Q_INVOKABLE void advanceTour();
    Q_INVOKABLE void finish(bool started);

signals:
    void changed();
    void done(bool started);

private:
    void show(int index);
    void typeNext();
    void stop();

    UserDefaults& defaults_;
    QString accountName_;
    QString stage_ = QStringLiteral("name");
    int page_ = 0;
    int beat_ = 0;
    QString nameDraft_;
    QString typed_;
    bool finished_ = false;
    QTimer hold_;    // the shown beat's stay
    QTimer typing_;  // the prompt's next character
};

}  // namespace kestrune
