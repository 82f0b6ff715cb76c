#pragma once

#include "Kestrune/transcriptview/WordFlow.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QStaticText>
#include <QTimer>
#include <QVariantList>

namespace kestrune {

class WordChipsAccessible;

/// The words of one transcript line as chips, laid out like text and drawn in one item: each in the colour
/// of how it stands (struck through when cut), black on amber while it plays, tinted while selected, framed
/// while it has the keyboard. A click on a chip taps its word (Shift held: `shift`), a press held 350 ms
/// without moving 10 px holds it; Left and Right move the keyboard between the chips, Home and End to the
/// ends, Return (Shift+Return) taps the chip that has it. For a screen reader every chip is a button of its
/// own, named by its word (see WordChipsAccessible).
class WordChips : public QQuickPaintedItem {
    Q_OBJECT
    /// The line's words: maps of `id`, `text` and `look` ("kept", "cutting", "restoring" or "cut").
    Q_PROPERTY(QVariantList words READ words WRITE setWords NOTIFY wordsChanged)
    /// The id of the word playing, or -1.
    Q_PROPERTY(int current READ current WRITE setCurrent NOTIFY currentChanged)
    /// The selection's first and last word ids, -1 without a selection.
    Q_PROPERTY(int selectionLower READ selectionLower WRITE setSelectionLower NOTIFY selectionChanged)
    Q_PROPERTY(int selectionUpper READ selectionUpper WRITE setSelectionUpper NOTIFY selectionChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY fontChanged)
    Q_PROPERTY(double lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY fontChanged)
    Q_PROPERTY(QColor keptColor MEMBER keptColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor cuttingColor MEMBER cuttingColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor restoringColor MEMBER restoringColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor cutColor MEMBER cutColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor highlightColor MEMBER highlightColor_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor focusColor MEMBER focusColor_ NOTIFY colorsChanged)
    /// The id of the word that has the keyboard when the item has it, or -1.
    Q_PROPERTY(int focusedWord READ focusedWord NOTIFY focusedWordChanged)

public:
    struct Chip {
        int id = -1;
        QString text;
        QString look;
        QSizeF size;
        QPointF at;
        QStaticText drawn;
    };

    explicit WordChips(QQuickItem* parent = nullptr);
    ~WordChips() override;

    const QVariantList& words() const { return words_; }
    void setWords(const QVariantList& words);
    int current() const { return current_; }
    void setCurrent(int id);
    int selectionLower() const { return lower_; }
    void setSelectionLower(int id);
    int selectionUpper() const { return upper_; }
    void setSelectionUpper(int id);
    const QFont& font() const { return font_; }
    void setFont(const QFont& font);
    double spacing() const { return flow_.spacing; }
    void setSpacing(double spacing);
    double lineSpacing() const { return flow_.lineSpacing; }
    void setLineSpacing(double spacing);
    int focusedWord() const;

    const QList<Chip>& chips() const { return chips_; }
    /// The chip's place in the item, an empty rectangle for a word not in this line.
    Q_INVOKABLE QRectF wordRect(int id) const;
    /// The index of the chip under a point of the item, or -1.
    int chipAt(QPointF point) const;
    /// What a screen reader says besides the word: how it stands, and whether it plays.
    QString description(int index) const;
    bool isSelected(int index) const;
    bool hasKeyboard(int index) const { return hasActiveFocus() && index == focus_; }
    /// A screen reader pressed the chip: as a click.
    void press(int index);
    /// The keyboard goes to that chip (and the item).
    void focusChip(int index);

    void paint(QPainter* painter) override;

signals:
    void wordsChanged();
    void currentChanged();
    void selectionChanged();
    void fontChanged();
    void colorsChanged();
    void focusedWordChanged();
    void tapped(int id, bool shift);
    void held(int id);

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    friend class WordChipsAccessible;

    void measure();
    void place();
    QColor colorOf(const QString& look) const;
    void setFocusIndex(int index);
    /// Tells a screen reader what changed of the chips with these indices (all when `reset`).
    void tellLooks(const QList<int>& changed);
    void tellFocus();

    QVariantList words_;
    QList<Chip> chips_;
    int current_ = -1;
    int lower_ = -1;
    int upper_ = -1;
    QFont font_;
    WordFlow flow_;
    double placedWidth_ = -1;
    QColor keptColor_ = Qt::black;
    QColor cuttingColor_ = Qt::red;
    QColor restoringColor_ = Qt::darkYellow;
    QColor cutColor_ = Qt::gray;
    QColor highlightColor_ = Qt::yellow;
    QColor focusColor_ = Qt::darkYellow;
    int focus_ = 0;
    int pressed_ = -1;
    QPointF pressedAt_;
    bool moved_ = false;
    bool heldDown_ = false;
    QTimer hold_;
    WordChipsAccessible* accessible_ = nullptr;
};

}  // namespace kestrune
