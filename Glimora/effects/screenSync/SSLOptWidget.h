#pragma once

#include "AbsWorkerWidget.h"

#include <QImage>
#include <QPoint>

class FullScreenMode;
class QGridLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class ScreenSyncEditView;

// The large options panel of the full-screen mode: the grid size, a reset button and the layout
// editor over a live picture of what the worker samples. Every change goes straight into the
// worker and is read back from it, so the editor always shows what the worker will sample.
class SSLOptWidget : public AbsWorkerWidget {
    Q_OBJECT
public:
    explicit SSLOptWidget(QWidget *parent = nullptr);
    ~SSLOptWidget() override;

    ScreenSyncEditView *editor() const { return strapEditor; }

protected:
    void connectToWorker(IEffectWorkerPtr worker) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void onFrameTick(QImage frame);
    void onLedItemPosChanged(int id, QPoint newPos);
    void onScreenSizeChanged(int);
    void onResetBtnClicked();
    void onDeviceDirChanged(int dir);

private:
    void setupUi();
    void retranslateUi();
    // The bound full-screen worker, or null with the critical message.
    FullScreenMode *shownWorker() const;
    void reloadFromWorker();

    QGridLayout *gridLayout_2 = nullptr;
    QWidget *widget = nullptr;
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QSpinBox *widthBox = nullptr;
    QLabel *label_2 = nullptr;
    QSpinBox *heightBox = nullptr;
    QPushButton *resetBtn = nullptr;
    ScreenSyncEditView *strapEditor = nullptr;
};
