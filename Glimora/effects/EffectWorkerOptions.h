#pragma once

#include <QImage>
#include <QMetaType>
#include <QString>

class AbsWorkerWidget;

// Describes one effect: what the user interface shows for it and its options panels. Copies
// share the panels; nobody owns them through this record.
struct EffectWorkerOptions {
    QString id;
    QString name; // translated in the context "EffectNames" by the user interface
    QImage icon;  // null: the user interface uses its own icon file for the id
    QString desc;
    int order = 0;
    AbsWorkerWidget *sOperateWidget = nullptr;
    AbsWorkerWidget *lOperateWidget = nullptr;
};

Q_DECLARE_METATYPE(EffectWorkerOptions)
