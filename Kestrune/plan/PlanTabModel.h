#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace kestrune {

class ChatSession;
class ProjectStore;
struct ImportedClip;

/// The rules of the plan tab: the texts of its steps, the prompt kept in step with the stored one, and
/// every choice written straight into the project's settings and saved. The tab's view state (which sheet
/// is open) lives in the view; the model holds the prompt being edited. Main thread.
class PlanTabModel : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("Kestrune/storage/ProjectStore.h")
    Q_MOC_INCLUDE("Kestrune/agent/ChatSession.h")
    Q_PROPERTY(kestrune::ProjectStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(kestrune::ChatSession* chat READ chat WRITE setChat NOTIFY chatChanged)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(bool promptEditing READ promptEditing WRITE setPromptEditing NOTIFY promptEditingChanged)
    Q_PROPERTY(bool hasClips READ hasClips NOTIFY changed)
    Q_PROPERTY(QString firstClipFile READ firstClipFile NOTIFY changed)
    Q_PROPERTY(QString firstClipKind READ firstClipKind NOTIFY changed)
    Q_PROPERTY(QString footageTitle READ footageTitle NOTIFY changed)
    Q_PROPERTY(QString footageSubtitle READ footageSubtitle NOTIFY changed)
    Q_PROPERTY(bool questionsOpen READ questionsOpen NOTIFY changed)
    Q_PROPERTY(bool hasBeatPlan READ hasBeatPlan NOTIFY changed)
    Q_PROPERTY(bool autoTrim READ autoTrim WRITE setAutoTrim NOTIFY changed)
    Q_PROPERTY(bool findImages READ findImages WRITE setFindImages NOTIFY changed)
    Q_PROPERTY(bool canMake READ canMake NOTIFY changed)
    Q_PROPERTY(bool remake READ remake NOTIFY remakeChanged)
    Q_PROPERTY(QString makeButtonLabel READ makeButtonLabel NOTIFY remakeChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString styleSubtitle READ styleSubtitle NOTIFY changed)
    /// The stored video style id, or null for none.
    Q_PROPERTY(QVariant videoStyle READ videoStyle NOTIFY changed)
    /// The sample clip of the chosen catalog style; empty for none, My Style or a style without one.
    Q_PROPERTY(QString styleVideo READ styleVideo NOTIFY changed)
    /// A learned My Style profile exists (the style picker offers it).
    Q_PROPERTY(bool hasMyStyle READ hasMyStyle NOTIFY changed)
    Q_PROPERTY(bool wordCaptions READ wordCaptions NOTIFY changed)
    Q_PROPERTY(QString captionsSubtitle READ captionsSubtitle NOTIFY changed)
    Q_PROPERTY(QVariantMap captionStyle READ captionStyle NOTIFY changed)
    Q_PROPERTY(QVariant captionCurrent READ captionCurrent NOTIFY changed)
    Q_PROPERTY(QVariantList insertedClips READ insertedClips NOTIFY changed)
    Q_PROPERTY(QString customMediaSubtitle READ customMediaSubtitle NOTIFY changed)
    Q_PROPERTY(QVariantList mediaGroups READ mediaGroups NOTIFY changed)

public:
    static inline const QString makeMessage = QStringLiteral("Make this video following the plan.");
    static inline const QString remakeMessage = QStringLiteral("Remake this video following the plan.");

    explicit PlanTabModel(QObject* parent = nullptr);
    ~PlanTabModel() override;

    ProjectStore* store() const { return store_; }
    void setStore(ProjectStore* store);
    ChatSession* chat() const { return chat_; }
    void setChat(ChatSession* chat);

    const QString& prompt() const { return prompt_; }
    void setPrompt(const QString& prompt);
    bool promptEditing() const { return promptEditing_; }
    /// The end of an edit (true to false) commits the prompt.
    void setPromptEditing(bool editing);

    bool hasClips() const;
    QString firstClipFile() const;
    QString firstClipKind() const { return kindWord(firstClipFile()); }
    /// "2 videos, 1 photo", "1 recording"; "No media yet" without clips.
    QString footageTitle() const;
    /// The total length of the analysed clips as m:ss; "Getting ready…" before any; a hint without clips.
    QString footageSubtitle() const;
    /// Whether a quick question (kind, length, finish) is still open.
    bool questionsOpen() const;
    bool hasBeatPlan() const;
    bool autoTrim() const;
    bool findImages() const;
    /// Every set writes, stamps the plan and saves, also when the value stays the same.
    void setAutoTrim(bool on) { setToggle(Toggle::autoTrim, on); }
    void setFindImages(bool on) { setToggle(Toggle::findImages, on); }
    /// Clips or a video meant to be made without media.
    bool canMake() const;
    bool remake() const;
    QString makeButtonLabel() const;
    bool working() const;
    QString styleSubtitle() const;
    QVariant videoStyle() const;
    QString styleVideo() const;
    bool hasMyStyle() const;
    bool wordCaptions() const;
    QString captionsSubtitle() const;
    QVariantMap captionStyle() const;
    /// The caption picker's style in force: the stored style while word captions are on, else null.
    QVariant captionCurrent() const;
    /// The clips of `insertedMedia` that still exist, in order: {id, file, name, kind}.
    QVariantList insertedClips() const;
    QString customMediaSubtitle() const;
    /// The insert-media picker's groups: [{title, clips: [{id, file, name, kind, marked}]}].
    QVariantList mediaGroups() const;

    /// Stores the prompt trimmed when it differs from the stored one, stamps the plan and saves.
    Q_INVOKABLE void commitPrompt();
    /// A chosen caption style id, or null for no captions.
    Q_INVOKABLE void chooseCaptions(const QVariant& id);
    /// A chosen video style id ("my-style" for My Style), or null for none.
    Q_INVOKABLE void chooseVideoStyle(const QVariant& id);
    /// Fetches the video style catalog again (the tab came on screen).
    Q_INVOKABLE void refreshVideoStyles();
    /// Toggles a clip in or out of the plan (new ones last), dropping ids of clips that are gone.
    Q_INVOKABLE void toggleInserted(const QString& clipId);
    /// Takes every occurrence of the clip out of the plan; the clip stays in the project.
    Q_INVOKABLE void removeFromPlan(const QString& clipId);
    /// Asks the project screen, 0.35 s later, to open the picker of that media source.
    Q_INVOKABLE void addNewMedia(const QString& source);
    /// Commits the prompt; the view then opens the make-with sheet.
    Q_INVOKABLE void make();
    /// Sends the make (or remake) message to the project's chat.
    Q_INVOKABLE void makeInApp();

    /// The media kind word of a file: "Video", "Photo" or "Audio".
    static QString kindWord(const QString& file);
    /// Seconds as m:ss, rounded to whole seconds; values beyond reason are clamped.
    static QString minutesSecondsText(double seconds);

signals:
    void storeChanged();
    void chatChanged();
    void promptChanged();
    void promptEditingChanged();
    void changed();
    void remakeChanged();
    void workingChanged();
    /// The project screen opens the picker of this media source.
    void openSource(const QString& source);
    /// The chat was asked to make the video.
    void madeInApp(const QString& message);

private:
    enum class Toggle { autoTrim, findImages };
    void setToggle(Toggle toggle, bool on);
    void storedPromptChanged();
    QVariantMap clipVariant(const ImportedClip& clip, bool marked) const;

    QPointer<ProjectStore> store_;
    QPointer<ChatSession> chat_;
    QString prompt_;
    QString lastStoredPrompt_;
    bool promptEditing_ = false;
    QMetaObject::Connection versionsConnection_;
};

}  // namespace kestrune
