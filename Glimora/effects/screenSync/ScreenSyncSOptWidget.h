#pragma once

#include "AbsWorkerWidget.h"

#include <QStringList>
#include <QVector>

class QComboBox;
class QFormLayout;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;
class ScreenCastPortal;

// The small options panel of every screen-sync mode: which monitor the bound worker captures,
// how strongly it blurs and how much it raises or lowers the saturation. One panel serves the
// whole process, bound to one worker at a time; blur and saturation are shown only with the
// advanced options, the monitor choice only when there is more than one monitor. On a Wayland
// desktop, where only the monitors the user shared can be read, the monitor choice is always
// there: it lists the monitors the desktop does not share too, marked as such, and offers the
// desktop's dialog to choose the shared monitors again.
class ScreenSyncSOptWidget : public AbsWorkerWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 443;
    static constexpr int kMinHeight = 60;
    static constexpr int kMaxHeight = 190;

    static ScreenSyncSOptWidget *instance();

    explicit ScreenSyncSOptWidget(QWidget *parent = nullptr);
    ~ScreenSyncSOptWidget() override;

    // The monitor ids of the combo box's entries, in order; after them come the monitors the
    // desktop does not share, which have no capturer to choose.
    const QVector<qintptr> &sourceIds() const { return m_sourceIds; }
    // Shown only while it has a row to show: a page that shows it sees it come when a second
    // monitor arrives and go when only one is left.
    void setVisible(bool visible) override;

Q_SIGNALS:
    void frameSourcesChanged(qintptr idx);
    void blurChanged(float strength);
    void saturationChanged(float strength);

protected:
    void connectToWorker(IEffectWorkerPtr worker) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private Q_SLOTS:
    void onComboBoxChanged(int idx);
    void onCapturerReady(qintptr capIdx);
    void onSaturationChanged(int value);
    void onBlurChanged(int value);
    // Selects the monitor's entry, when it is listed, without telling anybody.
    void showSource(qintptr id);
    // The user's own request to choose the shared monitors in the desktop's dialog.
    void askForScreens();

private:
    void setupUi();
    void retranslateUi();
    QString sourceText(qintptr id) const;
    // The entry of a monitor that is not on the screen now.
    QString awaySourceText(qintptr id) const;
    // The entry of a monitor on the screen that the desktop does not share.
    QString unsharedSourceText(const QString &outputName) const;
    void followPortal(ScreenCastPortal *portal);

    QVBoxLayout *verticalLayout = nullptr;
    QWidget *inputSourcesWidget = nullptr;
    QFormLayout *formLayout = nullptr;
    QLabel *label = nullptr;
    QComboBox *comboBox = nullptr;
    QWidget *blurWidget = nullptr;
    QGridLayout *gridLayout = nullptr;
    QLabel *label_2 = nullptr;
    QSlider *blurStrengthSlider = nullptr;
    QWidget *saturationWidget = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QSlider *saturationStrengthSlider = nullptr;
    QLabel *label_3 = nullptr;
    QPushButton *shareButton = nullptr;

    bool hasRows() const;

    QVector<qintptr> m_sourceIds;
    QStringList m_unsharedNames;          // the entries after m_sourceIds' ones
    ScreenCastPortal *m_portal = nullptr; // set on a Wayland desktop only
    bool m_wanted = false;                // what the page that holds the panel asked for
};
