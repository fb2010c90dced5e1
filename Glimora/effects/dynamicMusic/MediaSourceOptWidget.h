#pragma once

#include "AbsWorkerWidget.h"

#include <QPair>
#include <QString>
#include <QVector>

class QComboBox;
class QHBoxLayout;
class QLabel;

// The "设备源：" row of every music panel: lists the audio output devices there are now by name,
// once each, shows the one the bound music effect listens to and switches the effect to the one
// the user picks.
class MediaSourceOptWidget : public AbsWorkerWidget {
    Q_OBJECT
public:
    explicit MediaSourceOptWidget(QWidget *parent = nullptr);
    ~MediaSourceOptWidget() override;

    // (capturer id, description) per entry of the box, in the box's order.
    const QVector<QPair<QString, QString>> &sources() const { return m_sources; }
    QComboBox *devicesBox() const { return devicesComboBox; }

Q_SIGNALS:
    void capturerChanged(QString id);

protected:
    void connectToWorker(IEffectWorkerPtr worker) override;
    void changeEvent(QEvent *event) override;

private Q_SLOTS:
    void onDeviceSelectChanged(int idx);
    void onCapturerReady(QString id);
    void onCapturerLost(QString id);
    // The shown worker went after the default output device.
    void onWorkerCapturerChanged(QString id);

private:
    void setupUi();
    void retranslateUi();
    // Selects the entry of the device without telling anyone; none for an unlisted one until its
    // capturer is ready.
    void showSource(const QString &id);
    // The entry of the device; -1 when it is not listed.
    int indexOf(const QString &id) const;

    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *label_3 = nullptr;
    QComboBox *devicesComboBox = nullptr;
    QVector<QPair<QString, QString>> m_sources;
    // The device the box is to show, listed or not yet.
    QString m_shownId;
};
