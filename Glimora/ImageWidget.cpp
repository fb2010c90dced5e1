#include "ImageWidget.h"

#include <QPainter>

ImageWidget::ImageWidget(QWidget *parent)
    : QWidget(parent) {}

ImageWidget::~ImageWidget() = default;

void ImageWidget::setImg(QImage img) {
    m_img = std::move(img);
    m_imgFile.clear();
    m_imgFileRead = false;
    update();
}

void ImageWidget::setImgFile(const QString &fileName) {
    if (!fileName.isEmpty() && fileName == m_imgFile) {
        return;
    }
    m_img = QImage();
    m_imgFile = fileName;
    m_imgFileRead = false;
    update();
}

void ImageWidget::paintEvent(QPaintEvent *) {
    // Decoded here rather than on show, so that the first paint already has the picture and
    // the box never shows empty. A file that cannot be read is tried once, not on every paint.
    if (!m_imgFileRead && !m_imgFile.isEmpty()) {
        m_imgFileRead = true;
        m_img = QImage(m_imgFile);
    }
    if (m_img.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(QRectF(rect()), m_img, QRectF(m_img.rect()));
}
