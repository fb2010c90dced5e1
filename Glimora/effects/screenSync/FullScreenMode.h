#pragma once

#include "AbsScreenSync.h"

#include <QJsonObject>
#include <QMutex>
#include <QPoint>
#include <QSize>
#include <QVector>

// Gives every LED the colour of its own place on the screen: a grid of columns and rows lies over
// the frame and each LED samples one cell. The grid and the cell of every LED form the layout,
// stored per controller as "map"; without one a per-model default file is used, else a row-major
// layout. The layout editor changes the layout on the main thread while frames are sampled on the
// screen-sync thread: the grid size and the positions each have a lock, always taken size first.
class FullScreenMode : public AbsScreenSync {
    Q_OBJECT
public:
    static constexpr int kDefaultGridWidth = 120;
    static constexpr int kDefaultGridHeight = 67;
    static constexpr int kMaxGridWidth = 300;
    static constexpr int kMaxGridHeight = 200;

    Q_INVOKABLE explicit FullScreenMode(EffectWorkerOptions options, QObject *parent = nullptr);
    ~FullScreenMode() override;

    int load(const ControlOptions &ctlOptions) override;
    void unload() override;

    // The layout editor's operations, main thread.
    // Resizes the grid (1..300 x 1..200) and pulls every LED into it; saves the layout.
    void setScreenSize(QSize size);
    // Back to the model's default layout; saved with the next change or at unload.
    void resetLayout();
    QSize screenSize() const;
    QVector<QPoint> ledPositions() const;
    int deviceDir() const { return int(installDirection()); }

    // The layout object of the model's file "controler_config/<model>.json" in the program
    // folder; empty when the file is missing or damaged, or the model is no plain name.
    static QJsonObject loadDefaultMap(const QString &model);
    // Letters, digits, '_' and '-' only: safe to become a file name.
    static bool isSafeFileStem(const QString &name);

public Q_SLOTS:
    // Moves LED id (0-based) to a cell of the grid and saves the layout.
    void setLEDPos(int id, QPoint pos);
    void onCtlDirChanged(uint32_t dir) override;

Q_SIGNALS:
    // The frame as the grid sees it (one pixel per cell), for the layout editor.
    void frameSnapshot(QImage frame);
    void deviceDirChanged(int dir);

protected:
    void processFrame(const QImage &frame, ColorFrame &colors) override;
    // Samples the grid over the region of the frame as if the region had first been stretched
    // to the given size and then to the grid, each time with nearest-pixel scaling.
    void sampleGrid(const QImage &frame, const QRect &region, QSize stretched, ColorFrame &colors);
    // The first step of load: the stored layout, else the model's default, else row-major.
    void loadMap(const ControlOptions &ctlOptions);

private:
    // Both locks held.
    void initDefaultLayout(int nbLeds);
    void applyMapConfig(const QJsonObject &map);
    QJsonObject mapObject() const;
    void saveMap();

    QVector<QPoint> m_positions;
    mutable QMutex m_positionsMutex;
    mutable QMutex m_sizeMutex;
    int m_gridWidth = -1;
    int m_gridHeight = -1;

    // Per-frame lookups of the source column and row of every grid column and row.
    QVector<int> m_sourceColumns;
    QVector<int> m_sourceRows;
};
