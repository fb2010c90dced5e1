/*
 * Keeps a table with one grid cell per LED and colours each LED from the frame pixel its cell
 * falls on. Loading builds the table in layers, a row-major layout first and then the stored map
 * or the model's file over it, before the base class's load runs. The editor's calls change it
 * under the locks and ask for a recompute; all but the reset also save it. Sampling copies the
 * grid size, derives column and row lookups from it, and then reads the positions under their own
 * lock.
 */
#include "FullScreenMode.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QRegularExpression>

#include <cmath>

namespace {
const QString kLayoutFolder = QStringLiteral("controler_config/");
const QString kScreenWidth = QStringLiteral("screenWidth");
const QString kScreenHeight = QStringLiteral("screenHeight");
const QString kLedMap = QStringLiteral("ledMap");
const QString kId = QStringLiteral("id");
const QString kX = QStringLiteral("x");
const QString kY = QStringLiteral("y");

// A whole number of the layout, or the fallback when absent, fractional or out of int's range.
int integerOr(const QJsonValue &value, int fallback) {
    if (!value.isDouble()) {
        return fallback;
    }
    const double v = value.toDouble();
    // The range is checked while the value is still a double, because converting one that does not
    // fit an int is undefined behaviour.
    if (!std::isfinite(v) || std::floor(v) != v || v < double(INT_MIN) || v > double(INT_MAX)) {
        return fallback;
    }
    return int(v);
}

bool insideGrid(QPoint p, int width, int height) {
    return p.x() >= 0 && p.y() >= 0 && p.x() < width && p.y() < height;
}
} // namespace

FullScreenMode::FullScreenMode(EffectWorkerOptions options, QObject *parent)
    : AbsScreenSync(std::move(options), parent) {}

FullScreenMode::~FullScreenMode() = default;

bool FullScreenMode::isSafeFileStem(const QString &name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return plain.match(name).hasMatch();
}

int FullScreenMode::load(const ControlOptions &ctlOptions) {
    // The layout is in place before the capturer is connected, so no frame meets a half-made
    // layout.
    loadMap(ctlOptions);
    return AbsScreenSync::load(ctlOptions);
}

// Works from the argument rather than controlOptions(), since it runs before the base class's
// load, which stores that record.
void FullScreenMode::loadMap(const ControlOptions &ctlOptions) {
    {
        QMutexLocker sizeLock(&m_sizeMutex);
        QMutexLocker positionsLock(&m_positionsMutex);
        // The default goes in first because a map only overrides what it names: an LED without an
        // entry keeps its row-major cell.
        initDefaultLayout(int(ctlOptions.nbLeds));
        const QJsonValue stored = ConfigurationManager::instance()->effectJsonValue(
            options().id, ctlOptions.id, QLatin1String(ConfigKeys::Effect::map));
        // Any stored object wins, even one without LED entries; the model's file is read only when
        // the stored value is not an object.
        if (stored.isObject()) {
            qDebug() << "[FullScreenMode]: The LED configuration has loaded from user "
                        "configuration file"
                     << ctlOptions.id;
            applyMapConfig(stored.toObject());
        } else {
            applyMapConfig(loadDefaultMap(ctlOptions.model));
        }
    }
    invalidateLastFrame();
}

void FullScreenMode::unload() {
    // A layout changed by resetLayout and not edited since reaches the store here.
    saveMap();
    AbsScreenSync::unload();
}

void FullScreenMode::onCtlDirChanged(uint32_t dir) {
    AbsScreenSync::onCtlDirChanged(dir);
    Q_EMIT deviceDirChanged(int(dir));
}

// Row-major over 120 columns: LED index 130 lands at column 10, row 1. From index 8040 on (120 x
// 67) the row lies below the default grid, so those LEDs stay dark unless a map places them. A
// negative count gives an empty table.
void FullScreenMode::initDefaultLayout(int nbLeds) {
    m_positions.resize(std::max(0, nbLeds));
    m_gridWidth = kDefaultGridWidth;
    m_gridHeight = kDefaultGridHeight;
    for (int i = 0; i < m_positions.size(); ++i) {
        m_positions[i] = QPoint(i % kDefaultGridWidth, i / kDefaultGridWidth);
    }
}

QJsonObject FullScreenMode::loadDefaultMap(const QString &model) {
    // The model becomes part of a path, where a slash or a dot could lead out of the layout
    // folder. Failures here and below return an empty object, which applyMapConfig takes as no
    // change.
    if (!isSafeFileStem(model)) {
        qWarning() << "[FullScreenMode]: Refused a model that is no plain file name:" << model;
        return QJsonObject();
    }
    QFile file(kLayoutFolder + model + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qInfo() << "[FullScreenMode]: Not found default LED configuration file"
                << file.errorString();
        return QJsonObject();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "[FullScreenMode]: Failed to parser default LED configuration json file"
                   << error.errorString();
        return QJsonObject();
    }
    // Valid JSON whose root is an array also ends up as an empty object.
    return document.object();
}

void FullScreenMode::applyMapConfig(const QJsonObject &map) {
    // A grid from a file is kept within what the editor offers, so the sampling never scales a
    // frame to nothing or to something huge.
    m_gridWidth = std::clamp(integerOr(map.value(kScreenWidth), m_gridWidth), 1, kMaxGridWidth);
    m_gridHeight = std::clamp(integerOr(map.value(kScreenHeight), m_gridHeight), 1, kMaxGridHeight);
    // A missing or non-array LED list changes no cell. When the map narrows the grid, unlisted
    // LEDs are not pulled in: with 100 columns, index 110 keeps column 110 and stays dark.
    for (const QJsonValue &entry : map.value(kLedMap).toArray()) {
        const QJsonObject led = entry.toObject();
        // Ids in the map count from 1 and the table from 0. A missing id becomes -2 and is
        // skipped; when an id is repeated, the later valid values win.
        const int index = integerOr(led.value(kId), -1) - 1;
        if (index < 0 || index >= m_positions.size()) {
            continue;
        }
        QPoint &cell = m_positions[index];
        const int x = integerOr(led.value(kX), cell.x());
        const int y = integerOr(led.value(kY), cell.y());
        // Each coordinate is checked on its own, so an entry with a bad x can still move the LED
        // to its y.
        if (x >= 0 && x < m_gridWidth) {
            cell.setX(x);
        }
        if (y >= 0 && y < m_gridHeight) {
            cell.setY(y);
        }
    }
}

QJsonObject FullScreenMode::mapObject() const {
    QJsonArray leds;
    for (int k = 0; k < m_positions.size(); ++k) {
        // Writes the 1-based id that applyMapConfig turns back into an index.
        leds.append(
            QJsonObject{{kId, k + 1}, {kX, m_positions.at(k).x()}, {kY, m_positions.at(k).y()}});
    }
    return QJsonObject{{kScreenWidth, m_gridWidth}, {kScreenHeight, m_gridHeight}, {kLedMap, leds}};
}

// Only the main thread writes the layout, so reading it here needs no lock.
void FullScreenMode::saveMap() {
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setEffectJsonValue(options().id, controlOptions().id,
                               QLatin1String(ConfigKeys::Effect::map), mapObject());
    config->saveEffectJsonObj(options().id);
}

// The two locks are taken one after the other, not nested. The grid cannot change in between,
// because resizing happens on the main thread too. A refused move neither saves nor triggers a
// recompute.
void FullScreenMode::setLEDPos(int id, QPoint pos) {
    QSize grid;
    {
        QMutexLocker lock(&m_sizeMutex);
        grid = QSize(m_gridWidth, m_gridHeight);
    }
    if (!insideGrid(pos, grid.width(), grid.height())) {
        qWarning() << "[FullScreenMode]: The LED position: " << pos << " is out of range";
        return;
    }
    {
        QMutexLocker lock(&m_positionsMutex);
        if (id < 0 || id >= m_positions.size()) {
            qWarning() << "[FullScreenMode]: The id " << id << " of LED is out of range";
            return;
        }
        m_positions[id] = pos;
    }
    invalidateLastFrame();
    saveMap();
}

void FullScreenMode::setScreenSize(QSize size) {
    if (size.width() < 1 || size.width() > kMaxGridWidth || size.height() < 1 ||
        size.height() > kMaxGridHeight) {
        qWarning() << "[FullScreenMode]: The size is invalid" << size;
        return;
    }
    {
        QMutexLocker sizeLock(&m_sizeMutex);
        QMutexLocker positionsLock(&m_positionsMutex);
        m_gridWidth = size.width();
        m_gridHeight = size.height();
        // Cells are clamped, not rescaled: shrinking to 60 columns moves column 100 to 59, and
        // enlarging the grid again does not bring it back. Several LEDs may end up on one cell.
        for (QPoint &cell : m_positions) {
            cell.setX(std::clamp(cell.x(), 0, m_gridWidth - 1));
            cell.setY(std::clamp(cell.y(), 0, m_gridHeight - 1));
        }
    }
    invalidateLastFrame();
    saveMap();
}

void FullScreenMode::resetLayout() {
    {
        QMutexLocker sizeLock(&m_sizeMutex);
        QMutexLocker positionsLock(&m_positionsMutex);
        initDefaultLayout(int(controlOptions().nbLeds));
        // The file is read with both locks held, so a frame being sampled waits instead of seeing
        // the bare default. Without a usable file the row-major 120 x 67 layout remains.
        applyMapConfig(loadDefaultMap(controlOptions().model));
    }
    invalidateLastFrame();
}

QSize FullScreenMode::screenSize() const {
    QMutexLocker lock(&m_sizeMutex);
    return QSize(m_gridWidth, m_gridHeight);
}

QVector<QPoint> FullScreenMode::ledPositions() const {
    QMutexLocker lock(&m_positionsMutex);
    // The copy is made under the lock; later edits do not show in it.
    return m_positions;
}

void FullScreenMode::processFrame(const QImage &frame, ColorFrame &colors) {
    // Region and stretched size are both the whole frame, so only the scaling to the grid has an
    // effect.
    sampleGrid(frame, frame.rect(), frame.size(), colors);
}

void FullScreenMode::sampleGrid(const QImage &frame, const QRect &region, QSize stretched,
                                ColorFrame &colors) {
    QSize grid;
    {
        QMutexLocker lock(&m_sizeMutex);
        grid = QSize(m_gridWidth, m_gridHeight);
    }
    const QRect area = region & frame.rect();
    // A region reaching even partly outside the frame gives black for all LEDs, not a sample of
    // the part that overlaps.
    if (grid.isEmpty() || area.isEmpty() || area != region || stretched.isEmpty()) {
        fillBlack(colors);
        return;
    }
    // Grid cell -> pixel of the stretched region -> pixel of the frame, as two nearest-pixel
    // scalings would pick them, without making either picture.
    m_sourceColumns.resize(grid.width());
    // A cell's source column depends only on x and its row only on y, so a 120 x 67 grid needs 187
    // lookups instead of 8040.
    for (int x = 0; x < grid.width(); ++x) {
        const int inStretched = nearestSource(x, grid.width(), stretched.width());
        m_sourceColumns[x] = area.x() + nearestSource(inStretched, stretched.width(), area.width());
    }
    m_sourceRows.resize(grid.height());
    for (int y = 0; y < grid.height(); ++y) {
        const int inStretched = nearestSource(y, grid.height(), stretched.height());
        m_sourceRows[y] = area.y() + nearestSource(inStretched, stretched.height(), area.height());
    }

    // The snapshot is one extra picture per frame, made only while an editor shows it.
    static const QMetaMethod snapshotSignal =
        QMetaMethod::fromSignal(&FullScreenMode::frameSnapshot);
    if (isSignalConnected(snapshotSignal)) {
        QImage snapshot(grid, QImage::Format_RGBA8888);
        for (int y = 0; y < grid.height(); ++y) {
            // Whole 32-bit pixels are copied, which relies on the frame being RGBA8888 like the
            // snapshot. The snapshot therefore shows the colours before the saturation is raised.
            const auto *src =
                reinterpret_cast<const quint32 *>(frame.constScanLine(m_sourceRows[y]));
            auto *dst = reinterpret_cast<quint32 *>(snapshot.scanLine(y));
            for (int x = 0; x < grid.width(); ++x) {
                dst[x] = src[m_sourceColumns[x]];
            }
        }
        // Emitted before the positions lock is taken: that mutex is not recursive, so a directly
        // connected slot calling ledPositions() would otherwise deadlock.
        Q_EMIT frameSnapshot(snapshot);
    }

    // Held until the last LED is coloured, so an edit cannot fall in the middle of a frame. The
    // grid was copied earlier, though, and may have been resized since: if it grew from 100 to 200
    // columns and an LED moved to 150, the check against the old size keeps the index inside the
    // lookups. That LED is dark for this frame, and the edit's invalidateLastFrame has the next
    // one computed in full.
    QMutexLocker lock(&m_positionsMutex);
    const QVector<QPoint> &positions = m_positions;
    fillColors(colors, [&](int k) {
        // LEDs the layout does not place, or places outside the grid, stay dark.
        if (k >= positions.size() || !insideGrid(positions.at(k), grid.width(), grid.height())) {
            return GM_RGB{};
        }
        const QPoint cell = positions.at(k);
        // Only the pixels under LEDs get the saturation step, not the whole grid.
        return adjustColor(pixelAt(frame, m_sourceColumns[cell.x()], m_sourceRows[cell.y()]));
    });
}
