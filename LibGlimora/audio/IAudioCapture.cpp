/*
 * Passes the parent to QObject, which deletes this object with it.
 */
#include "IAudioCapture.h"

IAudioCapture::IAudioCapture(QObject *parent)
    : QObject(parent) {}

IAudioCapture::~IAudioCapture() = default;
