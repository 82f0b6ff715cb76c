#pragma once

#include "Kestrune/mystyle/MyStyleCache.h"
#include "Kestrune/mystyle/MyStyleCard.h"
#include "Kestrune/mystyle/MyStyleFolder.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace kestrune {

/// The app's one holder of My Style: the sample videos and the card of the learned style. The server link
/// hands it every profile message; the profile file follows the card. Nothing here reports a failure: a
/// file that can't be written or a sample that can't be copied stays as the next reload finds it. Main
/// thread.
class MyStyleStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasCard READ hasCard NOTIFY cardChanged)
    Q_PROPERTY(QStringList sampleIds READ sampleIds NOTIFY samplesChanged)

public:
    /// The program's store, made on first use (listing the samples and reading the saved profile) with
    /// the default folders, and kept to the end of the process.
    static MyStyleStore& shared();

    MyStyleStore(MyStyleFolder folder, MyStyleCache cache, QObject* parent = nullptr);

    const MyStyleFolder& folder() const { return folder_; }
    const MyStyleCache& cache() const { return cache_; }
    const std::vector<MyStyleFolder::Sample>& samples() const { return samples_; }
    QStringList sampleIds() const;
    const std::optional<MyStyleCard>& card() const { return card_; }
    bool hasCard() const { return card_.has_value(); }

    /// Reads the folder again.
    void reload();
    /// Copies the videos among the files in, in order (others are skipped), then reloads.
    void add(const QStringList& files);
    /// Deletes a sample and its transcript cache, then reloads.
    void remove(const QString& id);
    /// A profile message from the server, whole. `hasProfile` false: the card and the profile file go.
    /// Otherwise the card is read from it (none without a usable `card`) and the message is saved as the
    /// profile file, unchanged; a failed save leaves the new card standing and the old file whole.
    void apply(const QJsonObject& profile);
    /// Drops the learned style here (card and profile file) and asks the server to forget it when the link
    /// has a connection; the samples stay.
    void forget();
    /// Sends a correction of the card ({"type": "myStyleCorrection", "patch": ...}) when the link has a
    /// connection and the patch has a key; otherwise nothing. The card changes only with the server's answer.
    void sendCorrection(const QJsonObject& patch);
    /// How messages reach the server: true when a connection (connecting or online) took the message.
    /// Without one nothing is sent.
    void setServerSender(std::function<bool(const QJsonObject&)> send) { send_ = std::move(send); }
    /// The text of the page's "Copy the process": the program's `my-style-process.json` (one JSON string)
    /// from its data folder, else the built-in paragraph.
    static QString processText();

signals:
    void samplesChanged();
    void cardChanged();

private:
    void setCard(std::optional<MyStyleCard> card);

    MyStyleFolder folder_;
    MyStyleCache cache_;
    std::vector<MyStyleFolder::Sample> samples_;
    std::optional<MyStyleCard> card_;
    std::function<bool(const QJsonObject&)> send_;
};

}  // namespace kestrune
