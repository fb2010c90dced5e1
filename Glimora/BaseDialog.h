#pragma once

#include "FramelessMover.h"

#include <QDialog>

// Base of the program's dialogs: a dialog without the system frame that the user still moves by
// its header, the strip of headerSize pixels across the top without the close button's square at
// its right end. Subclasses build that header themselves; the base paints only the style sheet's
// background.
class BaseDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(int headerSize READ headerSize WRITE setHeaderSize NOTIFY headerSizeChanged)
public:
    explicit BaseDialog(QWidget *parent = nullptr);
    ~BaseDialog() override;

    int headerSize() const { return m_headerSize; }
    void setHeaderSize(int headerSize);

    // True when the screen point lies in the header strip of a window with the given screen
    // rectangle: less than headerSize below its top and left of the last headerSize pixels.
    static bool isCaption(const QRect &windowRect, const QPoint &globalPos, int headerSize);
    // The same rule for a point in the dialog's own coordinates.
    bool isCaption(const QPoint &localPos) const;

Q_SIGNALS:
    void headerSizeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_headerSize = 30;
    FramelessMover m_mover;
};
