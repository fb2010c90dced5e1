/*
 * Sets up the workers' QObject base and cuts an effect id down to its group.
 */
#include "IEffectWorker.h"

IEffectWorker::IEffectWorker(QObject *parent)
    : QObject(parent) {}

IEffectWorker::~IEffectWorker() = default;

QString effectGroupId(const QString &effectId) {
    const int dot = effectId.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? effectId : effectId.left(dot);
}
