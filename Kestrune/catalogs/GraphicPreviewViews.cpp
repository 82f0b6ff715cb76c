#include "Kestrune/catalogs/GraphicPreviewViews.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace kestrune {

namespace {

/// The web views and profile of a gallery that ended, in the window it was in: out of sight, they end one a
/// tick of the timer, in the order given, and then this object. Those left when the window ends end with it,
/// in the same order.
class RetiredViews : public QObject {
public:
    RetiredViews(QQuickWindow* window, const QList<QObject*>& objects) : QObject(window) {
        for (QObject* object : objects) {
            object->setParent(this);
            objects_.append(object);
        }
        timer_.setInterval(GraphicPreviewViews::retireIntervalMs);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &RetiredViews::endOne);
        timer_.start();
    }
    ~RetiredViews() override {
        timer_.stop();
        for (const QPointer<QObject>& object : objects_) delete object.data();
    }

private:
    void endOne() {
        while (!objects_.isEmpty()) {
            // One ended elsewhere meanwhile takes no turn.
            QObject* object = objects_.takeFirst().data();
            if (!object) continue;
            delete object;
            break;
        }
        if (objects_.isEmpty()) {
            timer_.stop();
            deleteLater();
        }
    }

    QList<QPointer<QObject>> objects_;
    QTimer timer_;
};

}  // namespace

GraphicPreviewViews::GraphicPreviewViews(QQuickItem* parent) : QQuickItem(parent) {
    // The views kept for later are its children and stay out of sight.
    setVisible(false);
}

GraphicPreviewViews::~GraphicPreviewViews() {
    QObject::disconnect(frames_);
    retire();
}

void GraphicPreviewViews::retire() {
    QList<QObject*> ending;
    for (const Lent& lent : views_) {
        if (!lent.web) continue;
        QObject::disconnect(lent.width);
        QObject::disconnect(lent.height);
        if (lent.holder) lent.holder->setProperty("web", QVariant::fromValue<QQuickItem*>(nullptr));
        lent.web->setParentItem(nullptr);
        ending.append(lent.web);
    }
    views_.clear();
    waiting_.clear();
    // A profile of someone else's is theirs to end; this item's own would end with it, before its views.
    if (profile_ && profile_->parent() == this) ending.append(profile_.data());
    if (ending.isEmpty()) return;
    if (lastWindow_) {
        new RetiredViews(lastWindow_, ending);
        return;
    }
    for (QObject* object : ending) delete object;
}

void GraphicPreviewViews::setProfile(QObject* profile) {
    if (profile == profile_) return;
    profile_ = profile;
    emit profileChanged();
}

void GraphicPreviewViews::setDelegate(QQmlComponent* delegate) {
    if (delegate == delegate_) return;
    delegate_ = delegate;
    emit delegateChanged();
    wantFrame();
}

void GraphicPreviewViews::setView(QQuickItem* view) {
    if (view == view_) return;
    view_ = view;
    emit viewChanged();
}

void GraphicPreviewViews::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange) {
        // A gallery leaving is first taken out of its window, then ended.
        if (value.window) lastWindow_ = value.window;
        watchWindow(value.window);
    }
    QQuickItem::itemChange(change, value);
}

void GraphicPreviewViews::watchWindow(QQuickWindow* window) {
    QObject::disconnect(frames_);
    frames_ = {};
    // Before the frame's polish: a view lent here is laid out and drawn in the same frame.
    if (window) frames_ = connect(window, &QQuickWindow::afterAnimating, this, &GraphicPreviewViews::turn);
    wantFrame();
}

void GraphicPreviewViews::wantFrame() {
    if (waiting_.isEmpty() || !window()) return;
    // Asked for outside the frame being made, so that it counts for the next one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (window() && !waiting_.isEmpty()) window()->update();
        },
        Qt::QueuedConnection);
}

void GraphicPreviewViews::ask(QQuickItem* holder) {
    if (!holder || waiting_.contains(holder)) return;
    if (std::any_of(views_.begin(), views_.end(), [&](const Lent& l) { return l.holder == holder; })) return;
    waiting_.append(holder);
    emit countsChanged();
    wantFrame();
}

void GraphicPreviewViews::giveBack(QQuickItem* holder) {
    if (!holder) return;
    bool changed = waiting_.removeAll(holder) > 0;
    for (Lent& lent : views_) {
        if (lent.holder == holder) {
            park(lent);
            changed = true;
        }
    }
    if (changed) emit countsChanged();
}

double GraphicPreviewViews::distance(QQuickItem* holder) const {
    if (!view_) return 0;
    if (!holder->window()) return std::numeric_limits<double>::max();
    const QRectF r = holder->mapRectToItem(view_, QRectF(0, 0, holder->width(), holder->height()));
    const double dy = std::max({0.0, -r.bottom(), r.top() - view_->height()});
    const double dx = std::max({0.0, -r.right(), r.left() - view_->width()});
    return dx + dy;
}

QQuickItem* GraphicPreviewViews::nearest() const {
    QQuickItem* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const QPointer<QQuickItem>& holder : waiting_) {
        if (!holder) continue;
        const double d = distance(holder);
        if (d < bestDistance) {
            best = holder;
            bestDistance = d;
        }
    }
    return best;
}

QQuickItem* GraphicPreviewViews::makeView() {
    if (!delegate_) return nullptr;
    QQmlContext* context = delegate_->creationContext();
    if (!context) context = qmlContext(this);
    if (!context) return nullptr;
    QObject* made = delegate_->beginCreate(context);
    auto* web = qobject_cast<QQuickItem*>(made);
    if (!web) {
        delete made;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(web, QQmlEngine::CppOwnership);
    web->setParent(this);
    web->setParentItem(this);
    delegate_->completeCreate();
    views_.append(Lent{web, nullptr, {}, {}});
    return web;
}

void GraphicPreviewViews::turn() {
    waiting_.removeAll(nullptr);
    if (waiting_.isEmpty()) return;
    QQuickItem* holder = nearest();
    if (!holder) return;
    // Views whose holder has ended were left without a parent: they are free as well.
    auto free = std::find_if(views_.begin(), views_.end(), [](const Lent& l) { return l.web && !l.holder; });
    if (free == views_.end()) {
        if (!makeView()) return;
        free = views_.end() - 1;
    }
    waiting_.removeAll(holder);
    lend(*free, holder);
    emit countsChanged();
    wantFrame();
}

void GraphicPreviewViews::lend(Lent& lent, QQuickItem* holder) {
    QQuickItem* web = lent.web;
    QObject::disconnect(lent.width);
    QObject::disconnect(lent.height);
    lent.holder = holder;
    web->setParentItem(holder);
    web->setPosition({0, 0});
    web->setSize(holder->size());
    lent.width =
        connect(holder, &QQuickItem::widthChanged, web, [web, holder] { web->setWidth(holder->width()); });
    lent.height =
        connect(holder, &QQuickItem::heightChanged, web, [web, holder] { web->setHeight(holder->height()); });
    holder->setProperty("web", QVariant::fromValue(web));
}

void GraphicPreviewViews::park(Lent& lent) {
    QObject::disconnect(lent.width);
    QObject::disconnect(lent.height);
    QQuickItem* holder = lent.holder;
    lent.holder = nullptr;
    if (holder) holder->setProperty("web", QVariant::fromValue<QQuickItem*>(nullptr));
    if (lent.web) lent.web->setParentItem(this);
}

}  // namespace kestrune
