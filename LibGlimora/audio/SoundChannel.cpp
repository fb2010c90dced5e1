/*
 * Enters three vector types in Qt's metatype registry under their spelled-out names.
 */
#include "SoundChannel.h"

void registerAudioMetaTypes() {
    qRegisterMetaType<QVector<Spectrum>>("QVector<Spectrum>");
    qRegisterMetaType<QVector<SoundChannel>>("QVector<SoundChannel>");
    qRegisterMetaType<QVector<QVector<QString>>>("QVector<QVector<QString>>");
}
