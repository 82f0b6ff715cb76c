#pragma once

#include <QAccessibleObject>
#include <QList>
#include <QPointer>

namespace kestrune {

class WordChips;

/// A line's words for a screen reader: a group named by the line's text whose children are its words, each
/// a button named by its word, described by how it stands ("cutting", "cut", "restoring", "playing"),
/// focusable, selected while in the selection, and pressed as a click presses it. The words' interfaces are
/// made when asked for and dropped when the line shows other words.
class WordChipsAccessible : public QAccessibleObject {
public:
    explicit WordChipsAccessible(WordChips* item);
    ~WordChipsAccessible() override;

    /// The factory for QAccessible::installFactory: this interface for a WordChips, none for anything else.
    static QAccessibleInterface* factory(const QString& className, QObject* object);

    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::Role role() const override { return QAccessible::Grouping; }
    QAccessible::State state() const override;
    QRect rect() const override;
    QWindow* window() const override;

    /// The item shows other words: the words' interfaces go, and a reader hears of the new ones.
    void reset();
    /// These chips look different (cut, brought back, playing).
    void looksChanged(const QList<int>& indices);
    void visibilityChanged();
    /// The item is being destroyed.
    void itemGone();

    WordChips* chips() const { return item_; }
    /// A chip's rectangle on the screen.
    QRect chipRect(int index) const;

private:
    class Chip;

    QPointer<WordChips> item_;
    mutable QList<QAccessibleInterface*> children_;
};

}  // namespace kestrune
