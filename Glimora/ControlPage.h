#pragma once

#include "WorkGroupModel.h"
#include "WorkerModel.h"

#include <QMap>
#include <QPointer>
#include <QSharedPointer>
#include <QWidget>

class EffectWorkerButton;
class ImageWidget;
class QGridLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QStackedWidget;

// The second page of the main window: one controller's install direction, effect group, on/off
// state, brightness and effect, and the options panels of its current effect. The application
// object fills it through the setters, which never signal; only the user's input does.
class ControlPage : public QWidget {
    Q_OBJECT
public:
    explicit ControlPage(QWidget *parent = nullptr);
    ~ControlPage() override;

    // Kept for the next setOperateWidget without a large panel; the picture is decoded when
    // the page first paints it.
    void setProductImage(const QString &imageFile);

    float brightness() const;
    QString controllerId() const { return m_controllerId; }
    int dir() const;
    bool enable() const;
    QString currentGroup() const { return m_currentGroup; }
    QString currentWorker() const { return m_currentWorker; }
    QWidget *sOperateWidget() const { return m_sOperateWidget; }
    QWidget *lOperateWidget() const { return m_lOperateWidget; }

Q_SIGNALS:
    void dirChanged(int dir);
    void enableChanged(bool enable);
    void brightnessChanged(float brightness);
    void workGoupChanged(const QString &id);
    void workerChanged(const QString &id);

public Q_SLOTS:
    void setDir(int dir);
    void setEnable(bool enable);
    void setBrightness(float brightness);
    void setWorkGroups(const QMap<QString, WorkGroupModel> &groups,
                       const QString &currentGroup = QString());
    void setWorkers(const QMap<QString, WorkerModel> &workers,
                    const QString &currentWorker = QString());
    void setCurrentGroup(const QString &groupId);
    void setCurrentWorker(const QString &workerId);
    void setOperateWidget(QWidget *sOperateWidget, QWidget *lOperateWidget);
    void setControllerName(const QString &name);
    void setControllerId(const QString &id);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onInstallDirRadioBtnChanged(bool dir);
    void onLEDSwitchBtnChanged(bool enable);
    void onBrightnessChanged(int value);

private:
    // Puts the panel into the options holder in place of the one there, at its own height or,
    // with keepRoom, at least at the holder's.
    void hostOptionsPanel(QWidget *panel, bool keepRoom);
    struct GroupEntry {
        QString name;
        QString desc;
        QSharedPointer<QRadioButton> button;
    };
    struct WorkerEntry {
        QString name;
        QString desc;
        QIcon icon;
        int order = 0;
        QSharedPointer<EffectWorkerButton> button;
    };

    void buildForm();
    void retranslateUi();
    void updateHeader();
    void releaseGroupButtons();
    void releaseWorkerButtons();

    QMap<QString, WorkerEntry> m_workerButtons;
    QMap<QString, GroupEntry> m_groupButtons;
    QString m_currentGroup;
    QString m_currentWorker;
    QPointer<QWidget> m_sOperateWidget;
    bool m_settingOperateWidget = false; // its own show of the panel is no change of the panel
    QPointer<QWidget> m_lOperateWidget;
    QString m_controllerName;
    QString m_controllerId;
    QString m_productImageFile;
    // True while the user's choice of an effect is being answered.
    bool m_choosingEffect = false;

    QLabel *m_installDirHeader = nullptr;
    QRadioButton *m_ltrButton = nullptr;
    QRadioButton *m_rtlButton = nullptr;
    QLabel *m_workModeHeader = nullptr;
    QWidget *m_workGroupContainer = nullptr;
    QLabel *m_workStateHeader = nullptr;
    QRadioButton *m_enableButton = nullptr;
    QRadioButton *m_disableButton = nullptr;
    QLabel *m_brightnessHeader = nullptr;
    QPushButton *m_brightnessSubButton = nullptr;
    QSlider *m_brightnessSlider = nullptr;
    QPushButton *m_brightnessAddButton = nullptr;
    QLabel *m_otherHeader = nullptr;
    QWidget *m_otherOptionsWidget = nullptr;
    QWidget *m_otherOptionsRegion = nullptr;
    QLabel *m_subModeHeader = nullptr;
    QWidget *m_workerContainer = nullptr;
    QWidget *m_workersRegion = nullptr;
    QLabel *m_modelImageHeader = nullptr;
    QStackedWidget *m_lOperateWidContainer = nullptr;
    ImageWidget *m_productImgWid = nullptr;
};
