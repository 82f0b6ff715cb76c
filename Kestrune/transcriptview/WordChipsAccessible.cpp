/*
 * Presents the chips of a WordChips item to Qt accessibility as one group with a button per word.
 * Qt obtains the group through the factory, and the group makes each button when its index is
 * first asked for and keeps it in a list. A button stores just its index and the group, and reads
 * text, state and place from the item at the moment of the call. Both sides hold a pointer to the
 * other, so whichever goes first has to clear it. New words call for a reset, because the kept
 * buttons belong to positions and not to words.
 */
#include "Kestrune/transcriptview/WordChipsAccessible.h"

#include "Kestrune/transcriptview/WordChips.h"

#include <QQuickWindow>

namespace kestrune {

/// One word: a button of the line's group.
class WordChipsAccessible::Chip : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    Chip(WordChipsAccessible* line, int index) : line_(line), index_(index) {}

    // A client may still hold this interface after the line got shorter or the item went, so text,
    // state and actions test this before they index into the chips.
    bool isValid() const override {
        WordChips* item = line_->chips();
        return item && index_ < item->chips().size();
    }
    // A word has no QObject behind it, so the parent, the window and the rectangle have to be
    // answered through the line.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return line_->window(); }
    QAccessibleInterface* parent() const override { return line_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return line_->chips()->chips()[index_].text;
        if (t == QAccessible::Description) return line_->chips()->description(index_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return line_->chipRect(index_); }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        WordChips* item = line_->chips();
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        s.focused = item->hasKeyboard(index_);
        s.selected = item->isSelected(index_);
        s.invisible = !item->isVisible();
        return s;
    }
    // The cast has to come before the conversion to void*: with two base classes the action part
    // sits at another address than the object itself.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& name) override {
        WordChips* item = line_->chips();
        if (!isValid()) return;
        if (name == pressAction()) item->press(index_);
        else if (name == setFocusAction()) item->focusChip(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Not owned. The line deletes its chips in its destructor, so this pointer outlives them.
    WordChipsAccessible* line_;
    int index_;
};

WordChipsAccessible::WordChipsAccessible(WordChips* item) : QAccessibleObject(item), item_(item) {
    // The back pointer is what the item reaches this interface by; the destructor takes it away
    // again.
    item->accessible_ = this;
}

WordChipsAccessible::~WordChipsAccessible() {
    if (item_) item_->accessible_ = nullptr;
    // The chips are registered with QAccessible, which owns them by id. A plain delete would leave
    // a dangling entry in its cache.
    for (QAccessibleInterface* child : std::as_const(children_))
        if (child) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(child));
}

// Returning null for other objects lets Qt go on to the other installed factories.
QAccessibleInterface* WordChipsAccessible::factory(const QString&, QObject* object) {
    if (auto* item = qobject_cast<WordChips*>(object)) return new WordChipsAccessible(item);
    return nullptr;
}

// The QPointer clears itself only in the QObject destructor, when the WordChips part is already
// gone. Clearing it here keeps calls in between from reading destroyed members.
void WordChipsAccessible::itemGone() {
    item_ = nullptr;
}

QWindow* WordChipsAccessible::window() const {
    return item_ ? item_->window() : nullptr;
}

QAccessibleInterface* WordChipsAccessible::parent() const {
    if (!item_) return nullptr;
    // The nearest item above that lists this one among its accessible children.
    for (QQuickItem* above = item_->parentItem(); above; above = above->parentItem()) {
        QAccessibleInterface* candidate = QAccessible::queryAccessibleInterface(above);
        if (candidate && candidate->indexOfChild(this) >= 0) return candidate;
    }
    return item_->window() ? QAccessible::queryAccessibleInterface(item_->window()) : nullptr;
}

int WordChipsAccessible::childCount() const {
    return item_ ? int(item_->chips().size()) : 0;
}

QAccessibleInterface* WordChipsAccessible::child(int index) const {
    // The range check also serves childAt, which passes on the -1 that chipAt gives for a point
    // between chips.
    if (index < 0 || index >= childCount()) return nullptr;
    // The list starts empty and grows with null entries, so a null means that nobody has asked for
    // this chip yet.
    if (children_.size() < childCount()) children_.resize(childCount(), nullptr);
    if (!children_[index]) {
        auto* chip = new Chip(const_cast<WordChipsAccessible*>(this), index);
        QAccessible::registerAccessibleInterface(chip);
        children_[index] = chip;
    }
    return children_[index];
}

int WordChipsAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Compares pointers, so a chip from before a reset gives -1.
    return int(children_.indexOf(const_cast<QAccessibleInterface*>(child)));
}

QAccessibleInterface* WordChipsAccessible::focusChild() const {
    if (!item_ || !item_->hasActiveFocus() || item_->chips().isEmpty()) return nullptr;
    return child(item_->focus_);
}

QAccessibleInterface* WordChipsAccessible::childAt(int x, int y) const {
    if (!item_ || !item_->window()) return nullptr;
    // Goes from screen to window to item coordinates; rect and chipRect go the opposite way.
    const QPointF scene = item_->window()->mapFromGlobal(QPoint(x, y));
    return child(item_->chipAt(item_->mapFromScene(scene)));
}

QString WordChipsAccessible::text(QAccessible::Text t) const {
    if (!item_ || t != QAccessible::Name) return {};
    QStringList words;
    for (const WordChips::Chip& chip : item_->chips()) words.append(chip.text);
    return words.join(u' ');
}

QAccessible::State WordChipsAccessible::state() const {
    QAccessible::State s;
    if (!item_) {
        s.invalid = true;
        return s;
    }
    s.invisible = !item_->isVisible();
    s.focusable = true;
    s.focused = item_->hasActiveFocus();
    return s;
}

QRect WordChipsAccessible::rect() const {
    if (!item_ || !item_->window()) return {};
    const QRectF scene = item_->mapRectToScene(QRectF(0, 0, item_->width(), item_->height()));
    return QRect(item_->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

QRect WordChipsAccessible::chipRect(int index) const {
    if (!item_ || !item_->window() || index >= item_->chips().size()) return {};
    const WordChips::Chip& chip = item_->chips()[index];
    const QRectF scene = item_->mapRectToScene(QRectF(chip.at, chip.size));
    return QRect(item_->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

void WordChipsAccessible::reset() {
    // The list is emptied before any event goes out, since a reader may ask for children while it
    // handles one and must not get a chip about to be deleted.
    const QList<QAccessibleInterface*> gone = std::exchange(children_, {});
    const bool active = QAccessible::isActive();
    for (QAccessibleInterface* child : gone) {
        if (!child) continue;
        if (active) {
            // Sent while the chip still exists, because the event refers to its interface.
            QAccessibleEvent event(child, QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&event);
        }
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(child));
    }
    // Without a reader the old chips are still dropped, but no new ones are made.
    if (!active || !item_) return;
    QAccessibleEvent named(item_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    // The item must already hold the new words here: childCount reads them, and child makes an
    // interface for each.
    for (int k = 0; k < childCount(); ++k) {
        QAccessibleEvent made(child(k), QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&made);
    }
}

void WordChipsAccessible::looksChanged(const QList<int>& indices) {
    for (int index : indices) {
        // A chip that was not asked for has no interface a reader could know, so it needs no
        // event.
        if (index >= children_.size() || !children_[index]) continue;
        QAccessibleEvent event(children_[index], QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void WordChipsAccessible::visibilityChanged() {
    if (!item_ || !QAccessible::isActive()) return;
    QAccessibleEvent event(item_, item_->isVisible() ? QAccessible::ObjectShow : QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&event);
}

}  // namespace kestrune
