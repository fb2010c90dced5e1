/*
 * Draws a row or column of text items and slides a highlight bar to the selected one. Clicks,
 * keys, indexes and item texts all lead to the point overload of moveTo, which updates the
 * selection, emits currentItemChanged and starts the timer; each tick of slide() then shifts the
 * bar and asks for a repaint. Selection works on geometry, and the item rectangles are computed
 * only in drawTexts, during painting. Until a paint has followed setItems, the rectangles are
 * empty, no point lies in them, and moveTo selects nothing.
 */
#include "SliderBar.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <cstdlib>

namespace {
constexpr int kSlideIntervalMs = 10;
const QSize kSizeHint(500, 30);
const QSize kMinimumSizeHint(30, 30);
const QColor kBgColorStart(121, 121, 121);
const QColor kBgColorEnd(78, 78, 78);
const QColor kBarColorStart(46, 132, 243);
const QColor kBarColorEnd(39, 110, 203);
const QColor kTextNormalColor(230, 230, 230);
const QColor kTextSelectColor(255, 255, 255);
const QColor kLineColor(255, 107, 107);
const QChar kSeparator = QLatin1Char(';');

// The first step of a slide over the distance d: the smallest n >= 1 with n * n > d, times 1.4.
// Each tick then takes one pixel less, so long slides start fast and every slide ends gently.
int initialStep(int distance) {
    // For a distance of 100, n stops at 11 (121 > 100) and the result is 15. slide() subtracts one
    // before moving, so the bar advances 14, 13, 12 and so on, and arrives on the twelfth tick. A
    // distance of 0 gives 1.
    int n = 1;
    while (n * n <= distance) {
        ++n;
    }
    return static_cast<int>(n * 1.4);
}
} // namespace

SliderBar::SliderBar(QWidget *parent)
    : QWidget(parent)
    , m_bgColorStart(kBgColorStart)
    , m_bgColorEnd(kBgColorEnd)
    , m_barColorStart(kBarColorStart)
    , m_barColorEnd(kBarColorEnd)
    , m_textNormalColor(kTextNormalColor)
    , m_textSelectColor(kTextSelectColor)
    , m_lineColor(kLineColor)
    , m_savedBgColorEnd(kBgColorEnd)
    , m_savedBarColorEnd(kBarColorEnd)
    , m_slideTimer(new QTimer(this)) {
    // The timer is only configured here; moveTo starts it and slide() stops it on arrival, so an
    // idle bar causes no ticks.
    m_slideTimer->setInterval(kSlideIntervalMs);
    connect(m_slideTimer, &QTimer::timeout, this, &SliderBar::slide);
}

SliderBar::~SliderBar() {
    if (m_slideTimer->isActive()) {
        m_slideTimer->stop();
    }
}

QRectF SliderBar::itemRect(int index) const {
    return index >= 0 && index < m_itemList.size() ? m_itemList.at(index).rect : QRectF();
}

bool SliderBar::isSliding() const {
    return m_slideTimer->isActive();
}

QSize SliderBar::sizeHint() const {
    return kSizeHint;
}

QSize SliderBar::minimumSizeHint() const {
    return kMinimumSizeHint;
}

void SliderBar::clearItem() {
    m_itemList.clear();
    update();
}

void SliderBar::setBgColorStart(const QColor &color) {
    if (color != m_bgColorStart) {
        m_bgColorStart = color;
        update();
    }
}

void SliderBar::setBgColorEnd(const QColor &color) {
    if (color != m_bgColorEnd) {
        m_bgColorEnd = color;
        // Kept apart because setFlat(true) overwrites m_bgColorEnd with the start colour;
        // setFlat(false) reads the gradient's end back from this copy.
        m_savedBgColorEnd = color;
        update();
    }
}

void SliderBar::setBarColorStart(const QColor &color) {
    if (color != m_barColorStart) {
        m_barColorStart = color;
        update();
    }
}

void SliderBar::setBarColorEnd(const QColor &color) {
    if (color != m_barColorEnd) {
        m_barColorEnd = color;
        m_savedBarColorEnd = color;
        update();
    }
}

void SliderBar::setTextNormalColor(const QColor &color) {
    if (color != m_textNormalColor) {
        m_textNormalColor = color;
        update();
    }
}

void SliderBar::setTextSelectColor(const QColor &color) {
    if (color != m_textSelectColor) {
        m_textSelectColor = color;
        update();
    }
}

// "A;;B" gives three items, the middle one blank. The new items have empty rectangles until the
// queued repaint runs, so they can't be selected before then.
void SliderBar::setItems(const QString &items) {
    m_items = items;
    m_itemList.clear();
    for (const QString &text : items.split(kSeparator, Qt::KeepEmptyParts, Qt::CaseSensitive)) {
        m_itemList.append(Item{text, QRectF()});
    }
    update();
}

// Writing the property acts like a click: it emits currentItemChanged and starts a slide, even
// when the index is already current.
void SliderBar::setCurrentIndex(int index) {
    moveTo(index);
}

void SliderBar::setCurrentItem(const QString &item) {
    moveTo(item);
}

void SliderBar::setBgRadius(int radius) {
    if (radius != m_bgRadius) {
        m_bgRadius = radius;
        update();
    }
}

void SliderBar::setBarRadius(int radius) {
    if (radius != m_barRadius) {
        m_barRadius = radius;
        update();
    }
}

void SliderBar::setSpace(int space) {
    if (space != m_space) {
        m_space = space;
        update();
    }
}

void SliderBar::setLineWidth(int width) {
    if (width != m_lineWidth) {
        m_lineWidth = width;
        update();
    }
}

void SliderBar::setLineColor(const QColor &color) {
    if (color != m_lineColor) {
        m_lineColor = color;
        update();
    }
}

void SliderBar::setBarStyle(SliderBar::BarStyle style) {
    if (style != m_barStyle) {
        m_barStyle = style;
        update();
    }
}

void SliderBar::setKeyMove(bool keyMove) {
    if (keyMove != m_keyMove) {
        m_keyMove = keyMove;
        // Key events reach only a widget with focus, so the bar accepts focus by click and Tab
        // while key movement is on, and stays out of the Tab order otherwise.
        setFocusPolicy(keyMove ? Qt::StrongFocus : Qt::NoFocus);
    }
}

void SliderBar::setHorizontal(bool horizontal) {
    if (horizontal != m_horizontal) {
        m_horizontal = horizontal;
        update();
    }
}

void SliderBar::setFlat(bool flat) {
    if (flat == m_flat) {
        return;
    }
    // Flat means that both gradient stops have the same colour, so the drawing code needs no
    // separate case for it.
    if (flat) {
        m_bgColorEnd = m_bgColorStart;
        m_barColorEnd = m_barColorStart;
    } else {
        m_bgColorEnd = m_savedBgColorEnd;
        m_barColorEnd = m_savedBarColorEnd;
    }
    m_flat = flat;
    update();
}

void SliderBar::moveFirst() {
    if (m_currentIndex != 0) {
        moveTo(0);
    }
}

void SliderBar::moveLast() {
    // An empty list gives -1, which moveTo ignores.
    const int last = m_itemList.size() - 1;
    if (m_currentIndex != last) {
        moveTo(last);
    }
}

void SliderBar::movePrevious() {
    if (m_currentIndex > 0) {
        --m_currentIndex;
        moveTo(m_currentIndex);
    }
}

void SliderBar::moveNext() {
    if (m_currentIndex < m_itemList.size() - 1) {
        ++m_currentIndex;
        moveTo(m_currentIndex);
    }
}

void SliderBar::moveTo(int index) {
    if (index < 0 || index >= m_itemList.size()) {
        return;
    }
    // The corner lies on the edge shared with the item before, so for index 1 the point overload
    // announces item 0 and then item 1, which stays current. The conversion to int loses nothing,
    // because drawTexts places items at whole pixels.
    const QPointF corner = m_itemList.at(index).rect.topLeft();
    moveTo(QPointF(static_cast<int>(corner.x()), static_cast<int>(corner.y())));
}

void SliderBar::moveTo(const QString &item) {
    // The comparison is exact and case-sensitive. Of several items with the same text the first is
    // taken; an unknown text changes nothing.
    for (int i = 0; i < m_itemList.size(); ++i) {
        if (m_itemList.at(i).text == item) {
            moveTo(i);
            return;
        }
    }
}

void SliderBar::moveTo(const QPointF &point) {
    // Every item at the point is selected in turn: a point on the edge two items share
    // announces both, and the later one stays current.
    for (int i = 0; i < m_itemList.size(); ++i) {
        const Item &item = m_itemList.at(i);
        if (!item.rect.contains(point)) {
            continue;
        }
        // Index and text are set before the signal, so a directly connected slot that reads them
        // back sees the new selection.
        m_currentIndex = i;
        m_currentItem = item.text;
        Q_EMIT currentItemChanged(m_currentIndex, m_currentItem);

        m_targetRect = item.rect;
        m_endPosition = m_horizontal ? m_targetRect.x() : m_targetRect.y();
        // The slide starts from where the bar is now, so a selection made during a slide redirects
        // the bar without a jump. If two items match, the second pass overwrites the first one's
        // target.
        m_position = m_horizontal ? m_barRect.x() : m_barRect.y();
        // When the bar is already in place this is false and the step is 1; the first tick then
        // passes the end, snaps back to it and stops the timer.
        m_forward = m_endPosition > m_position;
        m_step = initialStep(std::abs(static_cast<int>(m_endPosition - m_position)));
        m_slideTimer->start();
    }
}

void SliderBar::slide() {
    // The step never drops below 1, so the bar keeps moving until it arrives, even if the
    // shrinking steps add up to less than the distance.
    if (m_step > 1) {
        --m_step;
    }
    const double start = m_horizontal ? m_barRect.x() : m_barRect.y();
    m_position = m_forward ? start + m_step : start - m_step;
    // The last step may overshoot: in a slide from 0 to 100 the bar goes from 99 to 102 and is set
    // back to exactly 100.
    if ((m_forward && m_position >= m_endPosition) || (!m_forward && m_position <= m_endPosition)) {
        m_position = m_endPosition;
        m_slideTimer->stop();
    }
    if (m_horizontal) {
        // The bar keeps its length along the direction of travel but takes its other dimension
        // from the widget's present size. This is how it adapts after a resize.
        m_barRect =
            QRectF(QPointF(m_position, 0), QPointF(m_position + m_barRect.width(), height()));
    } else {
        m_barRect =
            QRectF(QPointF(0, m_position), QPointF(width(), m_position + m_barRect.height()));
    }
    update();
}

void SliderBar::mousePressEvent(QMouseEvent *event) {
    // A press beyond the last item hits no rectangle and leaves the selection alone.
    moveTo(QPointF(event->pos()));
}

void SliderBar::keyPressEvent(QKeyEvent *event) {
    if (!m_keyMove) {
        return;
    }
    // Both arrow pairs work in either orientation, and movement stops at the first and last item
    // instead of wrapping round.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        movePrevious();
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        moveNext();
        break;
    default:
        break;
    }
}

void SliderBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_itemList.isEmpty()) {
        return;
    }
    // With nothing selected yet, the first item becomes current. If this happens before the first
    // paint, the moveTo below finds empty rectangles, so no signal announces this initial choice.
    if (m_currentItem.isEmpty()) {
        m_currentIndex = 0;
        m_currentItem = m_itemList.first().text;
    }
    // The item is looked up by text because setItems may have changed the list since
    // m_currentIndex was set. If the text is gone, index 0 is used.
    int index = 0;
    for (int i = 0; i < m_itemList.size(); ++i) {
        if (m_itemList.at(i).text == m_currentItem) {
            index = i;
            break;
        }
    }
    // Needed even though the selection is unchanged: the slide's tick rebuilds m_barRect with the
    // new widget size. Once items have been painted, a resize therefore emits currentItemChanged
    // again.
    moveTo(index);
}

void SliderBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // The order matters: the bar covers the background, and the texts must come last to stay
    // readable on top of the bar.
    drawBackground(painter);
    drawBar(painter);
    drawTexts(painter);
}

void SliderBar::drawBackground(QPainter &painter) {
    painter.save();
    painter.setPen(Qt::NoPen);
    QLinearGradient gradient(QPointF(0, 0), QPointF(0, height()));
    gradient.setColorAt(0, m_bgColorStart);
    gradient.setColorAt(1, m_bgColorEnd);
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect(), m_bgRadius, m_bgRadius);
    painter.restore();
}

void SliderBar::drawBar(QPainter &painter) {
    painter.save();
    // The gradient is anchored to the bar's own rectangle, so its shading travels with the bar.
    QLinearGradient gradient(m_barRect.topLeft(), m_barRect.bottomLeft());
    gradient.setColorAt(0, m_barColorStart);
    gradient.setColorAt(1, m_barColorEnd);
    painter.setBrush(gradient);
    if (m_barStyle == BarStyle_Rect) {
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(m_barRect, m_barRadius, m_barRadius);
        painter.restore();
        return;
    }
    QPen pen;
    pen.setWidth(m_lineWidth);
    pen.setBrush(gradient);
    painter.setPen(pen);
    painter.drawRoundedRect(m_barRect, m_barRadius, m_barRadius);

    // Setting a colour replaces the pen's gradient brush, so the marker line is solid while the
    // outline already drawn keeps the gradient.
    pen.setColor(m_lineColor);
    painter.setPen(pen);
    const double x = m_barRect.x();
    const double y = m_barRect.y();
    const double w = m_barRect.width();
    const double h = m_barRect.height();
    // A pen stroke is centred on its line, so the marker is moved inwards by half its width. With
    // width 3, y = 0 and h = 30, the top line runs at 1 and the bottom line at 28 after
    // truncation.
    const double o = m_lineWidth * 0.5;
    const auto point = [](double px, double py) {
        return QPoint(static_cast<int>(px), static_cast<int>(py));
    };
    switch (m_barStyle) {
    case BarStyle_Line_Top:
        painter.drawLine(point(x, y + o), point(x + w, y + o));
        break;
    case BarStyle_Line_Right:
        painter.drawLine(point(x + w - o, y), point(x + w - o, y + h));
        break;
    case BarStyle_Line_Bottom:
        painter.drawLine(point(x, y + h - o), point(x + w, y + h - o));
        break;
    case BarStyle_Line_Left:
        painter.drawLine(point(x + o, y), point(x + o, y + h));
        break;
    case BarStyle_Rect:
        break;
    }
    painter.restore();
}

void SliderBar::drawTexts(QPainter &painter) {
    // The application's font, not the widget's: every bar of the program looks the same
    // whatever style sheet reaches the widget.
    QFont font;
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    const QFontMetrics metrics(font);

    // Longest is meant in characters, and the first such text wins a tie. Its pixel width matters
    // only in a horizontal bar; an upright one uses the font height.
    QString longest;
    for (const QString &text : m_items.split(kSeparator, Qt::KeepEmptyParts)) {
        if (text.size() > longest.size()) {
            longest = text;
        }
    }
    const int length = m_horizontal ? metrics.horizontalAdvance(longest) : metrics.height();
    // With a font height of 17 and a space of 25, upright items are 42 pixels high and start at 0,
    // 42 and 84.
    const int extent = length + m_space;

    // Every item gets the same extent, so the bar taken from the first one fits them all.
    double offset = 0;
    for (int i = 0; i < m_itemList.size(); ++i) {
        Item &item = m_itemList[i];
        item.rect = m_horizontal ? QRectF(QPointF(offset, 0), QPointF(offset + extent, height()))
                                 : QRectF(QPointF(0, offset), QPointF(width(), offset + extent));
        // Runs once, for the first item ever painted; afterwards only slide() moves the bar. With
        // an empty list the flag stays set until there is an item to take the rectangle from.
        if (m_firstPaint) {
            // The bar layer is already drawn: paint once more so the bar shows straight away.
            m_barRect = item.rect;
            m_firstPaint = false;
            update();
        }
        // The colour follows m_currentIndex, not the bar, so the chosen text is highlighted while
        // the bar is still on its way.
        painter.setPen(i == m_currentIndex ? m_textSelectColor : m_textNormalColor);
        painter.drawText(item.rect, Qt::AlignCenter, item.text);
        offset += extent;
    }
}
