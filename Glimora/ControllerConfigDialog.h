#pragma once

#include "BaseDialog.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

// Asks how many LEDs a controller's strip has. Every change of the count is reported at once
// through nbLEDChanged, so the caller can light the strip while the user is still choosing.
class ControllerConfigDialog : public BaseDialog {
    Q_OBJECT
public:
    explicit ControllerConfigDialog(QWidget *parent = nullptr);
    ~ControllerConfigDialog() override;

    void setDeviceName(const QString &name);
    void setNbLeds(int nbLeds);
    // The count the dialog shows, always within 1..300: the count the user accepts.
    int nbLeds() const;

Q_SIGNALS:
    void nbLEDChanged(int nbLeds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void retranslateUi();
    bool holdsCountInRange() const;
    // OK is refused and the range is marked while the box holds no count within it.
    void showCountState();

    int m_nbLeds = 0;
    QString m_deviceName;

    QLabel *m_deviceNameLabel = nullptr;
    QToolButton *m_closeButton = nullptr;
    QLabel *m_totalLabel = nullptr;
    QSpinBox *m_nbLEDBox = nullptr;
    QLabel *m_rangeLabel = nullptr;
    QPushButton *m_okBtn = nullptr;
    QPushButton *m_rejectBtn = nullptr;
};
