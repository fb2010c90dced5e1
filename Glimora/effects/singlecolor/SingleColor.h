#pragma once

#include "IEffectWorker.h"

#include <QColor>
#include <QTimer>

#include <optional>

// Lights every LED of a controller in one colour, kept per controller, and sends the frame again
// twice a second. The fallback effect of the whole program.
class SingleColor : public IEffectWorker {
    Q_OBJECT
public:
    static constexpr const char *kEffectId = "com.glimora.singleColor.singleColor1";
    static constexpr int kRefreshIntervalMs = 500;

    Q_INVOKABLE explicit SingleColor(QObject *parent = nullptr);
    ~SingleColor() override;

    // The effect's one record, built with its panel on first request.
    static EffectWorkerOptions staticOptions();

    int load(const ControlOptions &ctlOptions) override;
    EffectWorkerOptions options() override;
    void unload() override;

    QColor color() const { return m_color; }
    QString controllerId() const { return ctlOptions.id; }

    // The stored colour of a controller, or nothing when none is stored or it is no colour.
    static std::optional<QRgb> storedColor(const QString &controllerId);

public Q_SLOTS:
    void onCtlDirChanged(uint32_t dir) override;
    void onCtlBrightnessChanged(float brightness) override;
    void onCtlKindNameChanged(QString kindName) override;
    void onCtlEnableChanged(bool enable) override;
    void setColor(QColor color);

private:
    void storeColor();

    QVector<QVector<GM_RGB>> colors;
    QColor m_color;
    QTimer timer;
    ControlOptions ctlOptions;
    std::optional<QRgb> savedRgb; // what the settings file holds for this controller
};
