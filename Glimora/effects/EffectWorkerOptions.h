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

// The record of a built-in effect: its description is its name, and a picture file is used
// for its icon when one is named.
inline EffectWorkerOptions makeEffectWorkerOptions(const QString &id, const QString &name,
                                                   int order, AbsWorkerWidget *small,
                                                   AbsWorkerWidget *large = nullptr,
                                                   const QString &iconFile = QString()) {
    EffectWorkerOptions r;
    r.id = id;
    r.name = name;
    r.desc = name;
    r.order = order;
    r.sOperateWidget = small;
    r.lOperateWidget = large;
    if (!iconFile.isEmpty()) {
        r.icon = QImage(iconFile);
    }
    return r;
}

Q_DECLARE_METATYPE(EffectWorkerOptions)
