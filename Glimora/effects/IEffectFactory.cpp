/*
 * Passes the parent on to QObject and defines the destructor out of line.
 */
#include "IEffectFactory.h"

IEffectFactory::IEffectFactory(QObject *parent)
    : QObject(parent) {}

IEffectFactory::~IEffectFactory() = default;
