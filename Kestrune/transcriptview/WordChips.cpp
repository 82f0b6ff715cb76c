/*
 * Draws a run of words as chips that wrap to the item's width, and reports taps, holds and
 * keyboard moves on them. Words come in through setWords(); measure() sizes the chips for the
 * font, place() gives them positions, and paint() and the hit tests read those. Anything that
 * changes a chip's size must go through measure(), while a new width needs only place(). Signals
 * carry word ids, but the focus, the press and the accessibility calls work with positions in the
 * chip list.
 */
#include "Kestrune/transcriptview/WordChips.h"

#include "Kestrune/transcriptview/WordChipsAccessible.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// measure() adds this padding to each side of the text and paint() takes it off again to place the
// text and the strike line.
constexpr double chipPadX = 3;
constexpr double chipPadY = 2;
constexpr double chipRadius = 5;
// A press this long, in milliseconds, becomes a hold instead of a tap.
constexpr int holdMs = 350;
// A pointer that moves this far from where it was pressed gives neither a tap nor a hold.
constexpr double holdSlop = 10;

// A word's width and prepared text in a font: the rows of a long transcript show the same words again and
// again, and a row scrolled into view is given its words anew, so each word is shaped once per font rather
// than with every row that shows it. Used on the window's thread only.
struct MeasuredWord {
    double advance = 0;
    QStaticText drawn;
};

// The reference points into the cache and holds only until the next call, which may insert or
// clear; copy what is needed first, as measure() does.
const MeasuredWord& measuredWord(const QFont& font, const QString& fontKey, const QString& text) {
    // Never destroyed: its prepared texts hold the fonts' engines, which go with the application.
    static auto& fonts = *new QHash<QString, QHash<QString, MeasuredWord>>;
    static std::size_t count = 0;
    constexpr std::size_t most = 20000;  // words of every font together; past it the cache starts again
    auto fontWords = fonts.find(fontKey);
    if (fontWords != fonts.end()) {
        auto found = fontWords->constFind(text);
        if (found != fontWords->cend()) return *found;
    }
    if (count >= most) {
        fonts.clear();
        count = 0;
        // Clearing makes the iterator invalid, so it is set to the end and the font gets a fresh
        // entry below.
        fontWords = fonts.end();
    }
    if (fontWords == fonts.end()) fontWords = fonts.insert(fontKey, {});
    MeasuredWord word;
    word.advance = QFontMetricsF(font).horizontalAdvance(text);
    word.drawn = QStaticText(text);
    // Without this, a word that looks like markup could be drawn as rich text.
    word.drawn.setTextFormat(Qt::PlainText);
    word.drawn.prepare(QTransform(), font);
    ++count;
    return *fontWords->insert(text, std::move(word));
}

}  // namespace

WordChips::WordChips(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
    setAntialiasing(true);
    hold_.setSingleShot(true);
    hold_.setInterval(holdMs);
    connect(&hold_, &QTimer::timeout, this, [this] {
        // The words may have been replaced while the button was down, so the index is checked
        // again. Setting heldDown_ keeps the release that follows from also counting as a tap.
        if (pressed_ < 0 || pressed_ >= chips_.size() || moved_) return;
        heldDown_ = true;
        emit held(chips_[pressed_].id);
    });
    connect(this, &QQuickItem::visibleChanged, this, [this] {
        if (accessible_) accessible_->visibilityChanged();
    });
}

WordChips::~WordChips() {
    // The accessible object is told first, while this item can still be reached.
    if (accessible_) accessible_->itemGone();
}

// Equal ids and texts in the same order mean only looks can differ. Looks don't affect sizes, so
// that path skips measuring and keeps the places; any other difference replaces the chips.
void WordChips::setWords(const QVariantList& words) {
    QList<Chip> chips;
    chips.reserve(words.size());
    for (const QVariant& value : words) {
        const QVariantMap word = value.toMap();
        Chip chip;
        chip.id = word.value(QStringLiteral("id"), -1).toInt();
        chip.text = word.value(QStringLiteral("text")).toString();
        chip.look = word.value(QStringLiteral("look")).toString();
        chips.append(std::move(chip));
    }
    words_ = words;
    // The same words with new looks (a cut, a bring-back): only what changed is drawn and told again.
    bool same = chips.size() == chips_.size();
    for (int k = 0; same && k < int(chips.size()); ++k)
        same = chips[k].id == chips_[k].id && chips[k].text == chips_[k].text;
    if (same) {
        QList<int> changed;
        for (int k = 0; k < int(chips.size()); ++k) {
            if (chips[k].look == chips_[k].look) continue;
            chips_[k].look = chips[k].look;
            changed.append(k);
        }
        if (!changed.isEmpty()) {
            update();
            tellLooks(changed);
        }
        emit wordsChanged();
        return;
    }
    chips_ = std::move(chips);
    // Keeps the focus inside the new list: position 7 with five new words becomes 4, and an empty
    // list gives 0.
    focus_ = std::clamp(focus_, 0, std::max(0, int(chips_.size()) - 1));
    measure();
    update();
    if (accessible_) accessible_->reset();
    emit wordsChanged();
}

void WordChips::setCurrent(int id) {
    if (id == current_) return;
    // Both the word that was playing and the one that now plays are collected before current_ is
    // overwritten. If neither is in this item, nothing is redrawn, though the signal still goes
    // out.
    QList<int> changed;
    for (int k = 0; k < int(chips_.size()); ++k)
        if (chips_[k].id == id || chips_[k].id == current_) changed.append(k);
    current_ = id;
    if (!changed.isEmpty()) {
        update();
        tellLooks(changed);
    }
    emit currentChanged();
}

void WordChips::setSelectionLower(int id) {
    if (id == lower_) return;
    lower_ = id;
    update();
    emit selectionChanged();
}

void WordChips::setSelectionUpper(int id) {
    if (id == upper_) return;
    upper_ = id;
    update();
    emit selectionChanged();
}

void WordChips::setFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    measure();
    update();
    emit fontChanged();
}

void WordChips::setSpacing(double spacing) {
    if (spacing == flow_.spacing) return;
    flow_.spacing = spacing;
    measure();
    update();
    emit fontChanged();
}

void WordChips::setLineSpacing(double spacing) {
    if (spacing == flow_.lineSpacing) return;
    flow_.lineSpacing = spacing;
    measure();
    update();
    emit fontChanged();
}

// Gives the word's id, not its position, and -1 without keyboard focus or without words.
int WordChips::focusedWord() const {
    return hasActiveFocus() && focus_ < chips_.size() ? chips_[focus_].id : -1;
}

void WordChips::measure() {
    const QFontMetricsF metrics(font_);
    const double height = std::ceil(metrics.height()) + 2 * chipPadY;
    QList<QSizeF> sizes;
    sizes.reserve(chips_.size());
    const QString fontKey = font_.key();
    for (Chip& chip : chips_) {
        const MeasuredWord& word = measuredWord(font_, fontKey, chip.text);
        // Rounded up so the text never outgrows its chip: an advance of 41.3 gives 42 plus 6 of
        // padding, 48 in all.
        chip.size = QSizeF(std::ceil(word.advance) + 2 * chipPadX, height);
        chip.drawn = word.drawn;
        sizes.append(chip.size);
    }
    setImplicitWidth(WordFlow::size(flow_.rows(sizes)).width());
    // No real width equals -1, so place() can't take its early return and the new sizes are laid
    // out even at an unchanged width.
    placedWidth_ = -1;
    place();
}

void WordChips::place() {
    // Before the item has a width, the rows are laid out without a limit.
    const double w = width() > 0 ? width() : std::numeric_limits<double>::infinity();
    if (w == placedWidth_) return;
    placedWidth_ = w;
    QList<QSizeF> sizes;
    sizes.reserve(chips_.size());
    for (const Chip& chip : chips_) sizes.append(chip.size);
    const QList<WordFlow::Row> rows = flow_.rows(sizes, w);
    for (const WordFlow::Row& row : rows)
        for (const auto& [index, x] : row.items) chips_[index].at = QPointF(x, row.y);
    setImplicitHeight(WordFlow::size(rows).height());
}

void WordChips::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // place() sets the implicit height, which can bring another geometry change with the same
    // width; testing the width alone stops that from repeating the layout.
    if (newGeometry.width() != oldGeometry.width()) {
        place();
        update();
    }
}

QRectF WordChips::wordRect(int id) const {
    for (const Chip& chip : chips_)
        if (chip.id == id) return QRectF(chip.at, chip.size);
    return {};
}

// Points in the gaps between chips belong to no word and give -1.
int WordChips::chipAt(QPointF point) const {
    for (int k = 0; k < int(chips_.size()); ++k)
        if (QRectF(chips_[k].at, chips_[k].size).contains(point)) return k;
    return -1;
}

// Both ends are included: 3 to 5 selects the ids 3, 4 and 5. A negative lower end means no
// selection.
bool WordChips::isSelected(int index) const {
    const int id = chips_[index].id;
    return lower_ >= 0 && id >= lower_ && id <= upper_;
}

// A kept word has no description of its own; one that is being cut while it plays gives "cutting,
// playing".
QString WordChips::description(int index) const {
    QStringList parts;
    const Chip& chip = chips_[index];
    if (chip.look != QLatin1String("kept") && !chip.look.isEmpty()) parts.append(chip.look);
    if (chip.id == current_) parts.append(QStringLiteral("playing"));
    return parts.join(QStringLiteral(", "));
}

QColor WordChips::colorOf(const QString& look) const {
    if (look == QLatin1String("cutting")) return cuttingColor_;
    if (look == QLatin1String("restoring")) return restoringColor_;
    if (look == QLatin1String("cut")) return cutColor_;
    return keptColor_;
}

// Each chip is painted from back to front: fill, focus ring, text, strike line. A word that is
// both playing and selected gets the full highlight, not the faint tint.
void WordChips::paint(QPainter* painter) {
    if (chips_.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setFont(font_);
    const QFontMetricsF metrics(font_);
    const double rule = std::max(1.0, metrics.lineWidth());
    const bool keyboard = hasActiveFocus();
    QColor tint = highlightColor_;
    tint.setAlphaF(0.3f);
    for (int k = 0; k < int(chips_.size()); ++k) {
        const Chip& chip = chips_[k];
        const QRectF box(chip.at, chip.size);
        const bool playing = chip.id == current_;
        if (playing || isSelected(k)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(playing ? highlightColor_ : tint);
            painter->drawRoundedRect(box, chipRadius, chipRadius);
        }
        if (keyboard && k == focus_) {
            painter->setPen(QPen(focusColor_, 1));
            painter->setBrush(Qt::NoBrush);
            // The inset of half the pen's width keeps the whole ring inside the chip.
            painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), chipRadius, chipRadius);
        }
        const QColor ink = playing ? QColor(Qt::black) : colorOf(chip.look);
        painter->setPen(ink);
        const QPointF text(box.x() + chipPadX, box.y() + chipPadY);
        painter->drawStaticText(text, chip.drawn);
        if (chip.look == QLatin1String("cutting") || chip.look == QLatin1String("cut")) {
            // strikeOutPos() counts upwards from the baseline: with the text's top at 2, an ascent
            // of 12 and a position of 4, the line is centred on 10.
            const double y = text.y() + metrics.ascent() - metrics.strikeOutPos();
            painter->fillRect(QRectF(text.x(), y - rule / 2, chip.size.width() - 2 * chipPadX, rule), ink);
        }
    }
}

void WordChips::press(int index) {
    if (index < 0 || index >= chips_.size()) return;
    setFocusIndex(index);
    emit tapped(chips_[index].id, false);
}

void WordChips::focusChip(int index) {
    if (index < 0 || index >= chips_.size()) return;
    setFocusIndex(index);
    // The reason given is neither Tab nor Backtab, so focusInEvent() keeps the position set just
    // above.
    forceActiveFocus(Qt::OtherFocusReason);
}

void WordChips::setFocusIndex(int index) {
    if (index == focus_) return;
    focus_ = index;
    // Without keyboard focus no ring is drawn, so there is nothing to repaint or tell; the
    // position is still remembered for when focus comes.
    if (hasActiveFocus()) {
        update();
        tellFocus();
    }
    emit focusedWordChanged();
}

void WordChips::mousePressEvent(QMouseEvent* event) {
    const int index = chipAt(event->position());
    if (index < 0) {
        // Ignoring the press lets it go on to items beneath, so gaps between words don't swallow
        // clicks.
        event->ignore();
        return;
    }
    pressed_ = index;
    pressedAt_ = event->position();
    moved_ = false;
    heldDown_ = false;
    hold_.start();
    setFocusIndex(index);
    forceActiveFocus(Qt::MouseFocusReason);
    event->accept();
}

void WordChips::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ < 0) return;
    // A move of 6 across and 8 down is a length of 10 and counts. Coming back to the chip doesn't
    // undo it; only a new press does.
    if (QLineF(pressedAt_, event->position()).length() >= holdSlop) {
        moved_ = true;
        hold_.stop();
    }
}

void WordChips::mouseReleaseEvent(QMouseEvent* event) {
    hold_.stop();
    // The press is cleared before any signal goes out, so a handler that changes the words finds
    // no press still pending.
    const int pressed = std::exchange(pressed_, -1);
    if (pressed < 0 || pressed >= chips_.size() || heldDown_ || moved_) return;
    if (chipAt(event->position()) != pressed) return;
    emit tapped(chips_[pressed].id, event->modifiers().testFlag(Qt::ShiftModifier));
}

// Another item took the mouse over, such as a list that started scrolling, so the press ends
// without a tap.
void WordChips::mouseUngrabEvent() {
    hold_.stop();
    pressed_ = -1;
}

void WordChips::keyPressEvent(QKeyEvent* event) {
    if (chips_.isEmpty()) {
        event->ignore();
        return;
    }
    // Keys that are used return; the rest break out and are ignored, so they go on to the parent.
    // That includes Left on the first word and Right on the last.
    switch (event->key()) {
    case Qt::Key_Left:
        if (focus_ == 0) break;
        setFocusIndex(focus_ - 1);
        return;
    case Qt::Key_Right:
        if (focus_ + 1 >= chips_.size()) break;
        setFocusIndex(focus_ + 1);
        return;
    case Qt::Key_Home:
        setFocusIndex(0);
        return;
    case Qt::Key_End:
        setFocusIndex(int(chips_.size()) - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit tapped(chips_[focus_].id, event->modifiers().testFlag(Qt::ShiftModifier));
        return;
    default:
        break;
    }
    event->ignore();
}

void WordChips::focusInEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusInEvent(event);
    // Tabbing backwards enters at the last word and tabbing forwards at the first; other ways of
    // getting focus keep the old position.
    if (event->reason() == Qt::BacktabFocusReason && !chips_.isEmpty()) focus_ = int(chips_.size()) - 1;
    if (event->reason() == Qt::TabFocusReason) focus_ = 0;
    update();
    tellFocus();
    emit focusedWordChanged();
}

void WordChips::focusOutEvent(QFocusEvent* event) {
    QQuickPaintedItem::focusOutEvent(event);
    update();
    emit focusedWordChanged();
}

void WordChips::tellLooks(const QList<int>& changed) {
    if (accessible_ && QAccessible::isActive()) accessible_->looksChanged(changed);
}

void WordChips::tellFocus() {
    if (!QAccessible::isActive() || !hasActiveFocus() || focus_ >= chips_.size()) return;
    // The child number is the chip's position in the list, not its word id.
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(focus_);
    QAccessible::updateAccessibility(&event);
}

}  // namespace kestrune
