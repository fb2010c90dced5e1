#pragma once

#include <QString>

// One effect-group button of the control page.
struct WorkGroupModel {
    QString name; // source text, translated by the page in the context "GroupInformation"
    QString desc; // shown as the tool tip as it is
    int order = 0;
};
