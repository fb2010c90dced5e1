#include "ImageWidget.h"

#include <QPainter>

ImageWidget::ImageWidget(QWidget *parent)
    : QWidget(parent) {}

ImageWidget::~ImageWidget() = default;

void ImageWidget::setImg(QImage img) {
    m_img = std::move(img);
    update();
}

void ImageWidget::paintEvent(QPaintEvent *) {
    if (m_img.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(QRectF(rect()), m_img, QRectF(m_img.rect()));
}
