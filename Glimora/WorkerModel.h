#pragma once

#include <QIcon>
#include <QString>

// One effect button of the control page.
struct WorkerModel {
    QString name; // source text, translated by the page in the context "EffectNames"
    QString desc; // source text, translated likewise
    QIcon icon;   // null: the page loads the icon file named after the effect id
    int order = 0;
};
