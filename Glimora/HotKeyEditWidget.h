#pragma once

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QGridLayout;
class QItemDelegate;
class QLabel;
class QStandardItem;
class QTableView;

// The hotkey page of the settings: one row per hotkey action, its key combination on the left
// and what it does on the right. The user opens the key cell's editor and presses the new
// combination; the edit is handed to the validator, which registers and stores it or refuses
// it, and a refused edit shows the old combination again with the reason below the table. The
// page itself registers nothing.
class HotKeyEditWidget : public QWidget {
    Q_OBJECT
public:
    // The new sequence and the action id; true once the sequence is registered and stored. A
    // refusal may put the reason, translated, into the text it is given.
    using Validator = std::function<bool(QKeySequence, QString, QString *)>;

    explicit HotKeyEditWidget(QWidget *parent = nullptr);
    ~HotKeyEditWidget() override;

    // Per row the bound sequence and the description's source text.
    void setHotkeys(const QList<QPair<QKeySequence, QString>> &hotkeys);
    // Action id to the description's source text; merged into what is already known.
    void setHotkeyDescriptions(const QMap<QString, QString> &descriptions);
    void setHotkeyValidator(Validator validator);
    // Where the desktop binds the hotkeys: per row, in the order of setHotkeys, the trigger it
    // decided, in its words. The key cells then show these and take no edits, and the page says
    // where the keys are changed.
    void setDesktopTriggers(const QStringList &triggers);

    // Where the hotkeys are changed when the desktop binds them, in the interface's language.
    static QString desktopTriggersNote();
    // A description's source text as the interface shows it now.
    static QString translatedDescription(const QString &source);

    QTableView *tableView() const { return m_tableView; }
    // Why the last edit was refused; hidden while there is nothing to say.
    QLabel *messageLabel() const { return m_messageLabel; }
    QStandardItemModel *model() { return &m_model; }

public Q_SLOTS:
    void onTableItemChanged(QStandardItem *item);

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildForm();
    void retranslateUi();
    void translateDescriptions();
    QString actionIdOf(const QString &translatedDescription) const;

    QGridLayout *m_gridLayout = nullptr;
    QTableView *m_tableView = nullptr;
    QLabel *m_messageLabel = nullptr;
    QItemDelegate *m_delegate = nullptr;
    QStandardItemModel m_model;
    QList<QPair<QKeySequence, QString>> m_hotkeys;
    QMap<QString, QString> m_descriptions;
    Validator m_validator;
    // Set while the widget itself changes key cells, which are no user edits.
    bool m_restoring = false;
    bool m_desktopTriggers = false;
};
