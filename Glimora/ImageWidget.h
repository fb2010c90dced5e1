#pragma once

#include <QImage>
#include <QWidget>

// Shows one picture stretched over the whole widget; nothing while the picture is null.
class ImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit ImageWidget(QWidget *parent = nullptr);
    ~ImageWidget() override;

    QImage img() const { return m_img; }

public Q_SLOTS:
    void setImg(QImage img);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_img;
};
