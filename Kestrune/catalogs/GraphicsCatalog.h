#pragma once

#include "Kestrune/export/GraphicTemplate.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QNetworkAccessManager;

namespace kestrune {

class UserDefaults;

/// The app-wide graphics catalog: `all`, the public templates of the server's `/graphics` in the order it
/// sent them, and `mine`, the user's own, as the server link's "graphics" message last listed them. Nothing
/// is kept between launches. A list that fails to decode, a failed request or one that names no server
/// leaves the list as it was, silently. Assigning an equal list notifies nobody. Main thread.
class GraphicsCatalog : public QObject {
    Q_OBJECT

public:
    struct Options {
        UserDefaults* defaults = nullptr;  ///< for `connectorURL`; none: the app's
        QNetworkAccessManager* network = nullptr;
    };

    GraphicsCatalog();
    explicit GraphicsCatalog(Options options, QObject* parent = nullptr);

    static GraphicsCatalog& shared();

    /// Other settings and network (for tests); answers to earlier loads are dropped and both lists emptied.
    void reset(Options options);

    const QList<GraphicTemplate>& all() const { return all_; }
    const QList<GraphicTemplate>& mine() const { return mine_; }
    void setAll(const QList<GraphicTemplate>& list);
    void setMine(const QList<GraphicTemplate>& list);

    /// Fetches `<server base>/graphics` (no credentials) and takes a body that decodes, whatever the status.
    /// `done` runs when the request has ended, whatever happened. Loads that overlap all run; the last to
    /// answer wins.
    void load(std::function<void()> done = {});
    /// The link's "graphics" list: replaces `mine` when it decodes.
    void applyMessage(const QJsonArray& templates);
    /// Takes every own template with that id out of `mine`; observers hear of it even when none matched.
    void removeMine(const QString& id);

    /// The template of either list with that id (own templates first), or none.
    std::optional<GraphicTemplate> find(const QString& id) const;

    UserDefaults& defaults() const;
    QString serverBase() const;

signals:
    void allChanged();
    void mineChanged();

private:
    Options options_;
    QPointer<QNetworkAccessManager> network_;
    QList<GraphicTemplate> all_;
    QList<GraphicTemplate> mine_;
    int generation_ = 0;
};

}  // namespace kestrune
