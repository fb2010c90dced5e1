#pragma once

#include "AbsAnimatedEffect.h"
#include "ColorStrap.h"

#include <QGradientStop>
#include <QImage>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QStringList>

// Moves a gradient ("strap") along the LEDs. The gradients form one list shared by every
// controller; each controller keeps its choice of gradient and its own speed and range per
// gradient. Also runs inside a music effect, then storing its per-controller keys under that
// effect's id.
class MoodShadow : public AbsAnimatedEffect {
    Q_OBJECT
public:
    Q_INVOKABLE explicit MoodShadow(EffectWorkerOptions opts, QObject *parent = nullptr);
    ~MoodShadow() override;

    int load(const ControlOptions &ctlOptions) override;
    EffectWorkerOptions options() override;
    void unload() override;
    void tick(double seconds) override;

    int currentStrap() const { return current; }
    int strapCount() const { return straps.size(); }
    QStringList strapNames() const;
    QString strapName() const { return currentOrEmpty().name; }
    QColor endsColor() const { return currentOrEmpty().endsColor; }
    const QList<QGradientStop> &keyColors() const { return currentOrEmpty().keyColors; }
    double speed() const { return currentOrEmpty().speed; }
    double range() const { return currentOrEmpty().range; }
    QString strapUuid() const { return currentOrEmpty().uuid; }
    double phase() const { return m_phase; }

    // The width of the strip the current gradient is drawn on for n LEDs.
    int stripWidth(uint32_t n) const;
    // The current gradient drawn on a width x 1 strip.
    QImage stripImage(int width) const;
    // Advances by the seconds and computes the frame, one vector per LED line.
    const QVector<QVector<GM_RGB>> &nextFrame(double seconds);

public Q_SLOTS:
    void setStrapName(QString name);
    void setCurrentStrap(int i);
    void removeStrap(int i);
    void setEndsColor(QColor color);
    void addStrap(QString name = QString(), double speed = 0);
    void setKeyColor(QList<QGradientStop> color);
    void onCtlDirChanged(uint32_t dir) override;
    void setSpeed(double speed);
    void setRange(double range);

private:
    const ColorStrap &currentOrEmpty() const;
    bool hasCurrent() const { return current >= 0 && current < straps.size(); }
    QJsonArray storedList() const;
    void storeList(const QJsonArray &list);
    QJsonArray serializedList() const;
    void saveStrapList(const QString &key, const QJsonValue &value);
    void saveStrapConfig(int index, const QString &key, const QJsonValue &value);

    EffectWorkerOptions opts;
    QList<ColorStrap> straps;
    int current = 0;
    ControlOptions ctlOptions;
    double m_phase = 0.0;
    QString effectId;

    // The strip is drawn again only when the gradient or its width changed.
    QImage strip;
    bool stripDirty = true;
    QVector<QVector<GM_RGB>> frames[2];
    int frameIndex = 0;
};
