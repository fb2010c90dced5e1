#pragma once

#include <QImage>
#include <QSet>
#include <QString>

// One effect group as the group files describe it, with the effects registered into it.
struct GroupInfo {
    QString id;
    QString name;
    QString desc;
    QImage icon;
    QSet<QString> effects;
    int order = 0;
    QString defaultEffect;
};
