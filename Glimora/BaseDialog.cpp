#include "BaseDialog.h"

#include "ScrollWheelGuard.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace {
constexpr int kDefaultHeaderSize = 30;
} // namespace

BaseDialog::BaseDialog(QWidget *parent)
    : QDialog(parent)
    , m_headerSize(kDefaultHeaderSize) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The wheel turned on the way over a dialog changes none of its boxes or sliders.
    ScrollWheelGuard::guard(this);
}

BaseDialog::~BaseDialog() = default;

void BaseDialog::setHeaderSize(int headerSize) {
    if (headerSize == m_headerSize) {
        return;
    }
    m_headerSize = headerSize;
    Q_EMIT headerSizeChanged();
}

bool BaseDialog::isCaption(const QRect &windowRect, const QPoint &globalPos, int headerSize) {
    // Signed and strict on purpose: the same rule holds on monitors left of or above the
    // primary one, and the close button's square at the right end stays a plain client area.
    return globalPos.y() - windowRect.top() < headerSize &&
           globalPos.x() - windowRect.left() < windowRect.width() - headerSize;
}

bool BaseDialog::isCaption(const QPoint &localPos) const {
    // Measured in the dialog's own coordinates: while the window manager is still framing a
    // new window, the screen rectangle Qt reports for it can be wrong (a dialog opened on its
    // own, such as for a strip that just arrived, then ignored every press on its header).
    return isCaption(rect(), localPos, m_headerSize);
}

void BaseDialog::paintEvent(QPaintEvent *) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void BaseDialog::mousePressEvent(QMouseEvent *event) {
    // Presses on the header's labels and empty space reach the dialog; its buttons keep theirs.
    if (event->button() == Qt::LeftButton && isCaption(event->pos()) &&
        m_mover.press(this, event->globalPos())) {
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void BaseDialog::mouseMoveEvent(QMouseEvent *event) {
    if ((event->buttons() & Qt::LeftButton) && m_mover.move(this, event->globalPos())) {
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void BaseDialog::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_mover.release(this, event->globalPos())) {
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}
