/*
 * Anchors the abstract capture source in the library, passing ownership by parent to QObject.
 */
#include "IDeskCapture.h"

IDeskCapture::IDeskCapture(QObject *parent)
    : QObject(parent) {}

IDeskCapture::~IDeskCapture() = default;
