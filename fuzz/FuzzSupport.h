#pragma once

#include "AbsRGBController.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// What the fuzz targets share: a quiet application beside the program's data, a configuration
// folder of their own, and a controller that only counts what it would send.
namespace FuzzSupport {

// Creates the application with widgets (offscreen, messages dropped), points the configuration
// store at a temporary folder and makes the program folder the current one, as the program runs.
// Once, from LLVMFuzzerInitialize.
void start();

// A temporary folder of the run.
QString scratchFolder();

// Writes the bytes to the file (its folder must exist).
void writeFile(const QString &path, const QByteArray &bytes);

// Whether two JSON values are the same as JSON goes: numbers compare as doubles, since an
// integer beyond 2^53 is written out at double precision (a file holding one changes once, on
// its first save, and then stays), and members in any order.
bool sameJson(const QJsonValue &a, const QJsonValue &b);

// Ends the run as a crash when a property does not hold, so that the input is kept.
void require(bool property, const char *what);

class Controller : public AbsRGBController {
public:
    explicit Controller(const QString &id);
    void writeColors(const QVector<QVector<GM_RGB>> &colors) override;
    void applyLedCount() override {}
    int written = 0;
};

} // namespace FuzzSupport
