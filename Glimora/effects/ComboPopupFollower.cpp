/*
 * Keeps a box's open drop-down list in step with its model. Signals sent before a change lead to
 * remember(), those after it to schedule(), which queues a single follow() for the event loop;
 * follow() then reopens the list and puts the highlight back. With the list closed, nothing is
 * noted or queued.
 */
#include "ComboPopupFollower.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>

ComboPopupFollower::ComboPopupFollower(QComboBox *combo)
    : QObject(combo)
    , m_combo(combo) {
    // These connections belong to the model the box has now; a model set on it later is not
    // followed.
    QAbstractItemModel *model = combo->model();
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, &ComboPopupFollower::remember);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &ComboPopupFollower::remember);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ComboPopupFollower::remember);
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
            &ComboPopupFollower::remember);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ComboPopupFollower::schedule);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ComboPopupFollower::schedule);
    connect(model, &QAbstractItemModel::modelReset, this, &ComboPopupFollower::schedule);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ComboPopupFollower::schedule);
}

bool ComboPopupFollower::isOpen() const {
    return m_combo->view() != nullptr && m_combo->view()->isVisible();
}

QVariant ComboPopupFollower::identity(const QModelIndex &index) const {
    if (!index.isValid()) {
        return QVariant();
    }
    const QVariant data = index.data(Qt::UserRole);
    return data.isValid() ? data : index.data(Qt::DisplayRole);
}

void ComboPopupFollower::remember() {
    // Clearing and refilling sends several signals; by the second the highlight may be gone, so
    // the first note stands until follow() takes it.
    if (m_remembered || !isOpen()) {
        return;
    }
    m_highlighted = identity(m_combo->view()->currentIndex());
    m_remembered = true;
}

void ComboPopupFollower::schedule() {
    if (m_scheduled || !isOpen()) {
        return;
    }
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &ComboPopupFollower::follow, Qt::QueuedConnection);
}

void ComboPopupFollower::follow() {
    // The state is reset before the early returns, or a list closed meanwhile would block the
    // notes and the queueing of later changes.
    const QVariant highlighted = m_highlighted;
    m_highlighted.clear();
    m_remembered = false;
    m_scheduled = false;
    if (!isOpen()) {
        return;
    }
    if (m_combo->count() == 0) {
        m_combo->hidePopup();
        return;
    }
    QModelIndex keep;
    if (highlighted.isValid()) {
        for (int row = 0; row < m_combo->count(); ++row) {
            const QModelIndex index =
                m_combo->model()->index(row, m_combo->modelColumn(), m_combo->rootModelIndex());
            // Entries with equal data are not told apart: the first such row is taken.
            if (identity(index) == highlighted) {
                keep = index;
                break;
            }
        }
    }
    // Opening it again lays the open list out to its entries where it stands; it highlights the
    // box's own entry.
    m_combo->showPopup();
    if (keep.isValid()) {
        QAbstractItemView *view = m_combo->view();
        view->selectionModel()->setCurrentIndex(keep, QItemSelectionModel::ClearAndSelect);
        view->scrollTo(keep);
    }
}
