#include "EffectWorkerButton.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {
const QColor kCheckedColor(247, 175, 55);
const QColor kUncheckedColor(211, 212, 211);
} // namespace

EffectWorkerButton::EffectWorkerButton(QWidget *parent)
    : QRadioButton(parent) {}

EffectWorkerButton::~EffectWorkerButton() = default;

bool EffectWorkerButton::isInsideCircle(const QSize &size, const QPoint &pos) {
    const QPoint centre((size.width() - 1) / 2, (size.height() - 1) / 2);
    const double dx = pos.x() - centre.x();
    const double dy = pos.y() - centre.y();
    const int radius = qMin(size.width(), size.height()) / 2;
    return std::sqrt(dx * dx + dy * dy) <= radius;
}

void EffectWorkerButton::mouseReleaseEvent(QMouseEvent *event) {
    // The base class's release handling would click the button anywhere in its square; only
    // the circle counts. The press left the button down, so it is let up without a click.
    setDown(false);
    if (isInsideCircle(size(), event->pos())) {
        setChecked(true);
    }
    event->accept();
}

void EffectWorkerButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? kCheckedColor : kUncheckedColor);
    painter.drawEllipse(rect());

    if (!icon().isNull()) {
        const QPixmap pixmap =
            icon().pixmap(iconSize(), isChecked() ? QIcon::Active : QIcon::Normal, QIcon::On);
        QRect target(QPoint(0, 0), pixmap.size() / pixmap.devicePixelRatioF());
        target.moveCenter(rect().center());
        painter.drawPixmap(target, pixmap);
    }
}
