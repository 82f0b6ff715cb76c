#pragma once

#include "Kestrune/storage/VideoSettings.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariantList>

namespace kestrune {

class ChatSession;
class ProjectLibrary;
class ProjectStore;

/// The video settings sheet: working copies of the video's name and of the settings it shows (size,
/// quality, captions and titles, notes, word captions and their look), written back only on Save. Save
/// asks the chat for a remake when the size, captions or notes changed on a video that has an edit (and
/// the chat is idle), else re-renders the latest edit when only the quality changed. Main thread.
class SettingsSheetModel : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("Kestrune/storage/ProjectStore.h")
    Q_MOC_INCLUDE("Kestrune/agent/ChatSession.h")
    Q_MOC_INCLUDE("Kestrune/storage/ProjectLibrary.h")
    Q_PROPERTY(kestrune::ProjectStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(kestrune::ChatSession* chat READ chat WRITE setChat NOTIFY storeChanged)
    Q_PROPERTY(kestrune::ProjectLibrary* library READ library WRITE setLibrary NOTIFY storeChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString savedTitle READ savedTitle NOTIFY changed)
    Q_PROPERTY(QString ratio READ ratio WRITE setRatio NOTIFY changed)
    Q_PROPERTY(qint64 customWidth READ customWidth WRITE setCustomWidth NOTIFY changed)
    Q_PROPERTY(qint64 customHeight READ customHeight WRITE setCustomHeight NOTIFY changed)
    Q_PROPERTY(QString quality READ quality WRITE setQuality NOTIFY changed)
    Q_PROPERTY(bool captions READ captions WRITE setCaptions NOTIFY changed)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY changed)
    Q_PROPERTY(bool wordCaptions READ wordCaptions WRITE setWordCaptions NOTIFY changed)
    Q_PROPERTY(QString captionStyle READ captionStyle WRITE setCaptionStyle NOTIFY changed)
    Q_PROPERTY(QString sizeFooter READ sizeFooter NOTIFY changed)
    Q_PROPERTY(bool showsRemake READ showsRemake NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
    Q_PROPERTY(QVariantList presets READ presets CONSTANT)
    Q_PROPERTY(QVariantList qualities READ qualities CONSTANT)

public:
    static inline const QString remakeMessage = QStringLiteral(
        "I changed this video's settings. Remake the edit to follow them (reframe the clips and refit the "
        "titles "
        "and graphics for the new format if it changed), check it, and render it.");

    explicit SettingsSheetModel(QObject* parent = nullptr);

    ProjectStore* store() const { return store_; }
    void setStore(ProjectStore* store);
    ChatSession* chat() const { return chat_; }
    void setChat(ChatSession* chat);
    ProjectLibrary* library() const { return library_; }
    void setLibrary(ProjectLibrary* library);

    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    QString savedTitle() const;
    const QString& ratio() const { return s_.ratio; }
    void setRatio(const QString& ratio);
    qint64 customWidth() const { return s_.customWidth; }
    void setCustomWidth(qint64 width);
    qint64 customHeight() const { return s_.customHeight; }
    void setCustomHeight(qint64 height);
    const QString& quality() const { return s_.quality; }
    void setQuality(const QString& quality);
    bool captions() const { return s_.captions; }
    void setCaptions(bool on);
    const QString& notes() const { return s_.notes; }
    void setNotes(const QString& notes);
    bool wordCaptions() const { return s_.wordCaptions; }
    void setWordCaptions(bool on);
    const QString& captionStyle() const { return s_.captionStyle; }
    void setCaptionStyle(const QString& id);

    QString sizeFooter() const { return presetBlurb(s_.ratio); }
    /// Whether the change touches what the edit is built on: the shape, a custom pixel size, captions and
    /// titles, or the notes.
    bool needsRemake() const;
    bool showsRemake() const;
    QString saveLabel() const {
        return showsRemake() ? QStringLiteral("Save & remake") : QStringLiteral("Save");
    }
    static QVariantList presets();
    static QVariantList qualities();

    /// Takes the working copies from the project (once per presentation).
    Q_INVOKABLE void load();
    /// Writes the name and the sheet's settings, then asks for a remake or a re-render as needed.
    Q_INVOKABLE void save();
    /// Deletes the project through the library.
    Q_INVOKABLE void deleteVideo();
    /// The size of a preset's outline in points, the longer side 30 and neither under 8.
    Q_INVOKABLE static QSizeF presetOutline(const QString& ratio, qint64 customWidth, qint64 customHeight);

    static QString presetBlurb(const QString& ratio);
    /// The side Save stores: within 240 … 4096 and even.
    static qint64 normalizedCustomSide(qint64 side);

signals:
    void storeChanged();
    void changed();
    /// The sheet closes (after Save or before a delete).
    void closed();

private:
    QPointer<ProjectStore> store_;
    QPointer<ChatSession> chat_;
    QPointer<ProjectLibrary> library_;
    QString title_;
    VideoSettings s_;
};

}  // namespace kestrune
