#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <algorithm>

class QQmlComponent;

namespace kestrune {

/// The web views of a gallery's live previews, shared out to its cards. Making a web view, or destroying one,
/// takes the window thread several milliseconds, so a row of cards coming into view at once would hold up a
/// frame: here at most one card a frame of the window gets a view, the waiting card nearest `view` (the list
/// the cards scroll in) first, and a card that goes hands its view back for the next card instead of
/// destroying it. A view is made from `delegate` only when none is free, so the gallery keeps as many as
/// it has cards made at once.
///
/// A card asks with `ask(holder)`: once its turn comes the holder's `web` property is set to its view, laid
/// over the holder and sized with it. `giveBack(holder)` takes the view back, kept hidden under this item until
/// another card takes it; a holder that ends frees its view as well (left without a parent item, so out of
/// the window, until it is lent again). The views are this item's children.
///
/// Ending a web view takes the window thread about a millisecond, its web profile ten: a gallery ending
/// with all of them at once would hold up the frame of the next screen by tens of milliseconds. So when this
/// item ends (a gallery is taken out of its window first), its views leave the window at once and end
/// afterwards, held by the window it was last in, one every `retireIntervalMs` (about a frame), then
/// `profile` when it is an object of its own (made in QML as this item's property value, so that it is this
/// item's child) after the last view that used it. That window ending ends what is left, the views before
/// the profile; an item that was never in a window ends its views at once, then the profile. Main thread.
class GraphicPreviewViews : public QQuickItem {
    Q_OBJECT
    Q_MOC_INCLUDE(<QQmlComponent>)
    /// Makes one view (an Item).
    Q_PROPERTY(QQmlComponent* delegate READ delegate WRITE setDelegate NOTIFY delegateChanged)
    /// The item whose bounds decide which waiting card is nearest; none: the order of asking.
    Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged)
    /// How many views were made.
    Q_PROPERTY(int made READ made NOTIFY countsChanged)
    /// How many cards wait for a view.
    Q_PROPERTY(int waiting READ waiting NOTIFY countsChanged)
    /// The web profile of the views, kept until the last of them has ended when it is this item's child.
    Q_PROPERTY(QObject* profile READ profile WRITE setProfile NOTIFY profileChanged)

public:
    explicit GraphicPreviewViews(QQuickItem* parent = nullptr);
    ~GraphicPreviewViews() override;

    /// The wait between two of an ended item's views (and its profile) ending.
    static constexpr int retireIntervalMs = 20;

    QQmlComponent* delegate() const { return delegate_; }
    void setDelegate(QQmlComponent* delegate);
    QQuickItem* view() const { return view_; }
    void setView(QQuickItem* view);
    QObject* profile() const { return profile_; }
    void setProfile(QObject* profile);
    int made() const { return int(views_.size()); }
    int waiting() const {
        return int(
            std::count_if(waiting_.begin(), waiting_.end(), [](const auto& h) { return !h.isNull(); }));
    }

    /// `holder` wants a view (again asking changes nothing).
    Q_INVOKABLE void ask(QQuickItem* holder);
    /// `holder` no longer wants its view, or its turn.
    Q_INVOKABLE void giveBack(QQuickItem* holder);

signals:
    void delegateChanged();
    void viewChanged();
    void countsChanged();
    void profileChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    struct Lent {
        QPointer<QQuickItem> web;
        QPointer<QQuickItem> holder;  // null when free
        QMetaObject::Connection width, height;
    };

    void watchWindow(QQuickWindow* window);
    void wantFrame();
    /// One frame's turn: the nearest waiting holder gets a free view or a new one.
    void turn();
    QQuickItem* nearest() const;
    double distance(QQuickItem* holder) const;
    QQuickItem* makeView();
    void lend(Lent& lent, QQuickItem* holder);
    void park(Lent& lent);
    /// At this item's end: its views, then its own profile, ended one by one in the window it was last in, or
    /// now, in that order, without one.
    void retire();

    QPointer<QQmlComponent> delegate_;
    QPointer<QQuickItem> view_;
    QPointer<QObject> profile_;
    QPointer<QQuickWindow> lastWindow_;
    QList<Lent> views_;
    QList<QPointer<QQuickItem>> waiting_;
    QMetaObject::Connection frames_;
};

}  // namespace kestrune
