#include "HotKeyEditWidget.h"

#include "GlobalHotkey.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemDelegate>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

namespace {
const char *const kDescriptionContext = "HotkeyDescription";
const QSize kInitialSize(434, 344);
constexpr int kKeyColumn = 0;
constexpr int kDescriptionColumn = 1;
// Readable on the dark pages of the settings.
const char *const kMessageStyle = "color: rgb(255, 180, 80);";

// Turns the keys held and pressed into the text of a combination, e.g. "Ctrl+Alt+Shift+F9".
// Typing never edits the text: every press replaces it. While it records, the program's own
// hotkeys let go of their keys: a combination already bound must reach the editor instead of
// running its action.
class HotkeyInputLine : public QLineEdit {
public:
    HotkeyInputLine(const QString &text, QWidget *parent)
        : QLineEdit(text, parent) {
        GlobalHotkey::pauseGrabs();
    }
    ~HotkeyInputLine() override { GlobalHotkey::resumeGrabs(); }
    HotkeyInputLine(const HotkeyInputLine &) = delete;
    HotkeyInputLine &operator=(const HotkeyInputLine &) = delete;

protected:
    void keyPressEvent(QKeyEvent *event) override {
        // Return and Enter commit the edit: the delegate lets the editor see them before it
        // commits, and they must not become the combination committed.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            return;
        }
        QString text;
        const int key = event->key();
        Qt::KeyboardModifiers modifiers = event->modifiers();
        // X reports the state from before the press: a modifier being pressed is down as well.
        if (key == Qt::Key_Control) {
            modifiers |= Qt::ControlModifier;
        } else if (key == Qt::Key_Alt) {
            modifiers |= Qt::AltModifier;
        } else if (key == Qt::Key_Shift) {
            modifiers |= Qt::ShiftModifier;
        }
        if (modifiers & Qt::ControlModifier) {
            text += QStringLiteral("Ctrl+");
        }
        if (modifiers & Qt::AltModifier) {
            text += QStringLiteral("Alt+");
        }
        if (modifiers & Qt::ShiftModifier) {
            text += QStringLiteral("Shift+");
        }
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt) {
            text += QKeySequence(key).toString(QKeySequence::PortableText);
        }
        setText(text);
    }
};

// Gives the key column its key-capturing editor; descriptions are not editable.
class HotkeyEditDelegate : public QItemDelegate {
public:
    using QItemDelegate::QItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override {
        if (index.column() != kKeyColumn) {
            return nullptr;
        }
        return new HotkeyInputLine(index.data(Qt::DisplayRole).toString(), parent);
    }
};
} // namespace

HotKeyEditWidget::HotKeyEditWidget(QWidget *parent)
    : QWidget(parent) {
    buildForm();
    m_delegate = new HotkeyEditDelegate(this);
    connect(&m_model, &QStandardItemModel::itemChanged, this,
            &HotKeyEditWidget::onTableItemChanged);
    m_model.setColumnCount(2);
    m_tableView->setModel(&m_model);
    m_tableView->setItemDelegate(m_delegate);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    // The combination takes the room it needs and the description the rest, wrapped rather
    // than cut off when a language's words are long.
    m_tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_tableView->horizontalHeader()->setSectionResizeMode(kKeyColumn,
                                                          QHeaderView::ResizeToContents);
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tableView->setWordWrap(true);
    m_tableView->setTextElideMode(Qt::ElideNone);
}

HotKeyEditWidget::~HotKeyEditWidget() {
    // The view goes before the model it shows.
    delete m_tableView;
    m_tableView = nullptr;
}

void HotKeyEditWidget::buildForm() {
    setObjectName(QStringLiteral("HotKeyEditWidget"));
    resize(kInitialSize);
    m_gridLayout = new QGridLayout(this);
    m_gridLayout->setObjectName(QStringLiteral("gridLayout"));
    m_tableView = new QTableView(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_gridLayout->addWidget(m_tableView, 0, 0, 1, 2);
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setStyleSheet(QLatin1String(kMessageStyle));
    m_messageLabel->hide();
    m_gridLayout->addWidget(m_messageLabel, 1, 0, 1, 2);
    retranslateUi();
}

void HotKeyEditWidget::retranslateUi() {
    setWindowTitle(tr("Form"));
}

void HotKeyEditWidget::setHotkeys(const QList<QPair<QKeySequence, QString>> &hotkeys) {
    m_hotkeys = hotkeys;
    // The rebuild is no edit: the commit ignores it, while the view still follows the model.
    m_restoring = true;
    m_model.clear();
    m_model.setColumnCount(2);
    m_model.setRowCount(m_hotkeys.size());
    for (int row = 0; row < m_hotkeys.size(); ++row) {
        m_model.setItem(
            row, kKeyColumn,
            new QStandardItem(m_hotkeys.at(row).first.toString(QKeySequence::PortableText)));
        m_model.setItem(row, kDescriptionColumn,
                        new QStandardItem(translatedDescription(m_hotkeys.at(row).second)));
    }
    m_restoring = false;
}

void HotKeyEditWidget::setDesktopTriggers(const QStringList &triggers) {
    m_desktopTriggers = true;
    m_restoring = true;
    for (int row = 0; row < triggers.size() && row < m_model.rowCount(); ++row) {
        if (QStandardItem *item = m_model.item(row, kKeyColumn)) {
            item->setText(triggers.at(row));
            item->setEditable(false);
        }
    }
    m_restoring = false;
    m_messageLabel->setText(desktopTriggersNote());
    m_messageLabel->show();
}

QString HotKeyEditWidget::desktopTriggersNote() {
    return tr("这些快捷键由桌面管理，请在桌面的快捷键设置中更改。");
}

void HotKeyEditWidget::setHotkeyDescriptions(const QMap<QString, QString> &descriptions) {
    for (auto it = descriptions.constBegin(); it != descriptions.constEnd(); ++it) {
        m_descriptions.insert(it.key(), it.value());
    }
}

void HotKeyEditWidget::setHotkeyValidator(Validator validator) {
    m_validator = std::move(validator);
}

QString HotKeyEditWidget::translatedDescription(const QString &source) {
    return QCoreApplication::translate(kDescriptionContext, source.toUtf8().constData());
}

QString HotKeyEditWidget::actionIdOf(const QString &translated) const {
    // Both sides go through the same translator, so the match holds in every language; of two
    // actions with one description the smaller id wins.
    for (auto it = m_descriptions.constBegin(); it != m_descriptions.constEnd(); ++it) {
        if (translatedDescription(it.value()) == translated) {
            return it.key();
        }
    }
    return QString();
}

void HotKeyEditWidget::onTableItemChanged(QStandardItem *item) {
    if (m_restoring || item == nullptr || item->column() != kKeyColumn) {
        return;
    }
    const int row = item->row();
    const QStandardItem *description = m_model.item(row, kDescriptionColumn);
    const QString id = actionIdOf(description != nullptr ? description->text() : QString());
    const QString typed = item->text();
    const QKeySequence sequence(typed, QKeySequence::NativeText);
    QString reason;
    const bool accepted = m_validator ? m_validator(sequence, id, &reason) : false;
    if (row < 0 || row >= m_hotkeys.size()) {
        return;
    }
    if (accepted) {
        m_hotkeys[row].first = sequence;
        m_messageLabel->hide();
        return;
    }
    // Shown again without being handed to the validator a second time; the view still hears
    // of it, so the cell shows the old combination at once.
    m_restoring = true;
    item->setText(m_hotkeys.at(row).first.toString(QKeySequence::PortableText));
    m_restoring = false;
    m_messageLabel->setText(reason.isEmpty() ? tr("无法使用“%1”作为快捷键。").arg(typed) : reason);
    m_messageLabel->show();
}

void HotKeyEditWidget::translateDescriptions() {
    for (int row = 0; row < m_hotkeys.size() && row < m_model.rowCount(); ++row) {
        if (QStandardItem *item = m_model.item(row, kDescriptionColumn)) {
            item->setText(translatedDescription(m_hotkeys.at(row).second));
        }
    }
}

void HotKeyEditWidget::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
        // A reason given in the previous language; the desktop's note is said in the new one.
        if (m_messageLabel != nullptr) {
            m_messageLabel->setText(desktopTriggersNote());
            m_messageLabel->setVisible(m_desktopTriggers);
        }
    }
    translateDescriptions();
    QWidget::changeEvent(event);
}
