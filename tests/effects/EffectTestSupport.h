#pragma once

#include "UiTestSupport.h"

#include "AbsRGBController.h"
#include "ConfigurationManager.h"
#include "IEffectFactory.h"

#include <QDir>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

#include <log4cplus/appender.h>

namespace EffectTest {

// A controller that keeps every corrected frame it is given instead of sending it; brightness
// and gamma are 1, so the frames are exactly what the effect computed.
class RecordingController : public AbsRGBController {
    Q_OBJECT
public:
    RecordingController(const QString &id, const QVector<uint32_t> &lines);

    void writeColors(const QVector<QVector<GM_RGB>> &colors) override;
    void applyLedCount() override {}

    QVector<QVector<QVector<GM_RGB>>> frames;
};

AbsRGBControllerPtr makeController(const QString &id, const QVector<uint32_t> &lines);

// The record of a controller that is not registered anywhere.
ControlOptions controlOptions(const QString &id, const QVector<uint32_t> &lines,
                              uint32_t installDirection = 0);

// The effect object as the file on disk holds it.
QJsonObject effectFile(const QString &effectId);
QJsonObject globalFile();

// Collects what the panels log for the user's actions while it exists.
class UserLogCapture {
public:
    UserLogCapture();
    ~UserLogCapture();
    QStringList messages() const;

private:
    log4cplus::SharedAppenderPtr appender;
};

// The factory's records of the given effect groups, by effect id; with shortIds, by the id's
// part after its group ("com.glimora.screenSync.fullScreen" -> "fullScreen").
QMap<QString, EffectWorkerOptions> groupRecords(IEffectFactory &factory,
                                                const QStringList &groupIds, bool shortIds = false);

// Makes the program folder (with its data) the current folder while it lives.
class ProgramFolder {
public:
    explicit ProgramFolder(const QString &path);
    ~ProgramFolder();

private:
    QString previous;
};

} // namespace EffectTest
