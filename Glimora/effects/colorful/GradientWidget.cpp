/*
 * Shows colour stops as markers in a graphics scene and turns mouse actions into changes of the
 * stop list. keys maps each marker to its stop; the two end markers share endsColor and stay
 * outside the map. A click, a drag or a menu choice first updates this state and then emits
 * keyColorChanged with the result of stops.
 */
#include "GradientWidget.h"

#include <QColorDialog>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalBlocker>

namespace {
constexpr int kClickableHeight = 35;
} // namespace

GradientWidget::GradientWidget(QWidget *parent)
    : QWidget(parent)
    , endsColor(255, 255, 255) {
    // Lets the list type travel through queued connections, which look it up by name.
    qRegisterMetaType<QList<QGradientStop>>("QList<QGradientStop>");
    m_view = new QGraphicsView(this);
    m_scene = new QGraphicsScene(m_view);
    m_scene->setSceneRect(0, 0, width(), kHeight);
    m_view->setScene(m_scene);
    m_view->setGeometry(0, 0, width(), kHeight);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    leftEnd = makeHandler(endsColor);
    rightEnd = makeHandler(endsColor);
    for (const HandlerPtr &end : {leftEnd, rightEnd}) {
        // Fixes the ends in place, which also takes the delete action out of their context menu.
        end->setFlag(QGraphicsItem::ItemIsMovable, false);
        m_scene->addItem(end.data());
    }
    // Placed only after addItem, because setKeyPos needs the scene's width.
    leftEnd->setKeyPos(0.0);
    rightEnd->setKeyPos(1.0);
    connect(leftEnd.data(), &GradientHandler::requestChangeColor, this,
            &GradientWidget::onEndsColorRequestUpdate);
    connect(rightEnd.data(), &GradientHandler::requestChangeColor, this,
            &GradientWidget::onEndsColorRequestUpdate);
}

GradientWidget::~GradientWidget() {
    // The markers go before the scene that shows them.
    keys.clear();
    leftEnd.reset();
    rightEnd.reset();
}

GradientWidget::HandlerPtr GradientWidget::makeHandler(QColor color) {
    // A marker can be released from inside its own context menu (its delete action), so it
    // leaves the scene at once but is destroyed only after that menu has returned.
    return HandlerPtr(new GradientHandler(color), [](GradientHandler *handler) {
        if (QGraphicsScene *scene = handler->scene()) {
            scene->removeItem(handler);
        }
        handler->deleteLater();
    });
}

QList<GradientHandler *> GradientWidget::keyHandlers() const {
    QList<GradientHandler *> handlers;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        handlers.append(it.key().data());
    }
    return handlers;
}

// Emits nothing itself; onEndsColorRequestUpdate reports the change when it came from the user.
void GradientWidget::setEndsColor(QColor color) {
    endsColor = color;
    leftEnd->setColor(color);
    rightEnd->setColor(color);
    update();
}

// Replaces the key markers. Expects key stops only: end stops passed in, as stops returns them,
// would become draggable markers as well.
void GradientWidget::setKeyColors(QList<QGradientStop> stops) {
    keys.clear();
    // addKey emits keyColorChanged for every stop; blocked here, so that loading a gradient is not
    // reported as an edit.
    const QSignalBlocker blocker(this);
    for (const QGradientStop &stop : stops) {
        addKey(stop.second, stop.first);
    }
}

void GradientWidget::addKey(QColor color, double pos) {
    HandlerPtr handler = makeHandler(color);
    m_scene->addItem(handler.data());
    handler->setKeyPos(pos);
    keys.insert(handler, QGradientStop(pos, color));

    // The connections below hold the marker weakly. A strong pointer captured in the marker's own
    // connection would keep the marker alive for good.
    const QWeakPointer<GradientHandler> weak = handler;
    connect(handler.data(), &GradientHandler::posChanged, this, [this, weak](double p) {
        const HandlerPtr marker = weak.toStrongRef();
        // A marker outside the map must stop here, since keys[marker] would insert a new entry for
        // it.
        if (!marker || !keys.contains(marker)) {
            return;
        }
        keys[marker].first = p;
        update();
        Q_EMIT keyColorChanged(stops());
    });
    connect(handler.data(), &GradientHandler::requestChangeColor, this, [this, weak]() {
        // This strong reference keeps the marker alive while the dialog is open, even if it leaves
        // the map.
        HandlerPtr marker = weak.toStrongRef();
        if (!marker || !keys.contains(marker)) {
            return;
        }
        const QColor chosen = QColorDialog::getColor(marker->color(), this, tr("选择颜色"));
        // The dialog runs its own event loop: the marker may have been replaced meanwhile.
        if (!chosen.isValid() || !keys.contains(marker)) {
            return;
        }
        marker->setColor(chosen);
        keys[marker].second = chosen;
        update();
        Q_EMIT keyColorChanged(stops());
    });
    connect(handler.data(), &GradientHandler::requestDelete, this, [this, weak]() {
        const HandlerPtr marker = weak.toStrongRef();
        if (!marker || !keys.contains(marker)) {
            return;
        }
        // Drops the map's reference before stops is called, so the reported list no longer has
        // this key. The local reference ends with the lambda.
        keys.remove(marker);
        update();
        Q_EMIT keyColorChanged(stops());
    });

    update();
    Q_EMIT keyColorChanged(stops());
}

QList<QGradientStop> GradientWidget::stops() const {
    QList<QGradientStop> result;
    result.append(QGradientStop(0.0, endsColor));
    result.append(QGradientStop(1.0, endsColor));
    // The map sorts by marker pointer, so the key stops do not come in order of position.
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        result.append(it.value());
    }
    return result;
}

void GradientWidget::mousePressEvent(QMouseEvent *event) {
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || event->pos().y() >= kClickableHeight || width() <= 0) {
        return;
    }
    // A click at x = 100 in a widget 400 wide gives 0.25. The guard above keeps the width from
    // being zero here.
    const double pos = double(event->pos().x()) / width();
    const QColor chosen = QColorDialog::getColor(QColor(255, 255, 255), this, tr("选择颜色"));
    if (!chosen.isValid()) {
        return;
    }
    addKey(chosen, pos);
}

// The child view draws the markers, so the widget paints nothing of its own.
void GradientWidget::paintEvent(QPaintEvent *) {}

void GradientWidget::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    const int w = event->size().width();
    m_view->setFixedSize(w, kHeight);
    // The scene rectangle must change before the markers are placed again, since setKeyPos works
    // from its width. A marker at 0.25 moves from x = 90 to x = 190 when the width goes from 400
    // to 800. No posChanged is emitted, so a resize is not reported as an edit.
    m_scene->setSceneRect(0, 0, w, double(kHeight));
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        it.key()->setKeyPos(it.key()->keyPos());
    }
    leftEnd->setKeyPos(0.0);
    rightEnd->setKeyPos(1.0);
    m_view->update();
    m_scene->update();
}

void GradientWidget::onEndsColorRequestUpdate() {
    const QColor chosen = QColorDialog::getColor(endsColor, this, tr("选择颜色"));
    if (!chosen.isValid()) {
        return;
    }
    setEndsColor(chosen);
    Q_EMIT keyColorChanged(stops());
}
