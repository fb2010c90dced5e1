#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

// Shows one picture stretched over the whole widget; nothing while the picture is null.
class ImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit ImageWidget(QWidget *parent = nullptr);
    ~ImageWidget() override;

    // The decoded picture; null while a picture file waits for the first paint.
    QImage img() const { return m_img; }
    // The file given to setImgFile, empty once a picture was given directly.
    QString imgFile() const { return m_imgFile; }

public Q_SLOTS:
    void setImg(QImage img);
    // Shows the picture of this file, decoded when the widget first paints: a widget that is
    // never shown (a window that stays in the tray) holds no decoded picture. The same file
    // again keeps the picture already decoded.
    void setImgFile(const QString &fileName);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_img;
    QString m_imgFile;
    bool m_imgFileRead = false;
};
