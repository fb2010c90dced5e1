#pragma once

#include "DeviceModel.h"
#include "SerialPortAccess.h"

#include <QHash>
#include <QPointer>
#include <QSharedPointer>
#include <QWidget>

class ImageWidget;
class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

// The first page of the main window: one device button per connected controller (picture and
// name, six per row), a rename editor on each button's name strip, a configuration button on
// configurable devices, a product picture and the advertisement box.
class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget *parent = nullptr);
    ~HomePage() override;

Q_SIGNALS:
    void controllerEntryOrdered(const QString &id);
    void controllerOptOrdered(const QString &id);
    void controllerNameChanged(const QString &id, const QString &name);
    // The advertisement box shows the picture of this file now.
    void adPictureShown(const QString &imgFilename);

public Q_SLOTS:
    // Replaces every device button by one button per entry (key: controller id), in the order of
    // the ids. A button whose name is being typed stays, with its editor, when its entry does.
    void setControllerList(const QHash<QString, DeviceModel> &ctls);
    // Shows the picture file in the advertisement box once it is checked and decoded (away from
    // this thread); a press on the box opens clickUrl. A file that fails is removed.
    void setADBox1(const QString &imgFilename, const QString &clickUrl);
    // Tells under the device list which serial ports the user may not open and what to do about
    // each; nothing is shown for an empty list.
    void setPortRefusals(const QList<SerialPortAccess::Refusal> &refusals);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct DeviceEntry {
        DeviceModel model;
        QSharedPointer<QToolButton> button;
        QPointer<QLineEdit> nameEdit;
        QPointer<QToolButton> configBtn;
    };

    void buildForm();
    void retranslateUi();
    void showPortRefusals();
    DeviceEntry makeDeviceEntry(const QString &id, const DeviceModel &model);
    void releaseDeviceButtons();
    bool deviceButtonEvent(QToolButton *button, QEvent *event);
    void commitName(QLineEdit *editor);
    void openClickUrl();
    void showAdPicture(int request, const QImage &image, const QString &imgFilename,
                       const QString &clickUrl);

    QHash<QString, DeviceEntry> m_devices;
    QString m_clickUrl;
    QList<SerialPortAccess::Refusal> m_portRefusals;
    int m_adPictureRequest = 0;

    ImageWidget *m_adBox = nullptr;
    QLabel *m_devicesHeader = nullptr; // label_3
    QLabel *m_productHeader = nullptr; // label_2
    QLabel *m_portNotice = nullptr;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_devicesContainer = nullptr;
    QWidget *m_productPicture = nullptr;
};
