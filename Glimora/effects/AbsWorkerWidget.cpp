/*
 * Swaps the worker an options panel drives, cutting the old one's connections before the subclass
 * wires the new.
 */
#include "AbsWorkerWidget.h"

AbsWorkerWidget::AbsWorkerWidget(QWidget *parent)
    : QWidget(parent) {
    qRegisterMetaType<IEffectWorkerPtr>("IEffectWorkerPtr");
}

AbsWorkerWidget::~AbsWorkerWidget() = default;

void AbsWorkerWidget::setEffectWorker(IEffectWorkerPtr worker) {
    if (worker == m_worker) {
        return;
    }
    // Both directions are cut, or edits here would still reach the former worker.
    if (m_worker) {
        disconnect(this, nullptr, m_worker.data(), nullptr);
        disconnect(m_worker.data(), nullptr, this, nullptr);
    }
    m_worker = worker;
    if (m_worker) {
        connectToWorker(m_worker);
        Q_EMIT effectWorkerChanged();
    }
}
