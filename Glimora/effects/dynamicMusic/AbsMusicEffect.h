#pragma once

#include "AudioCapturer.h"
#include "IEffectWorker.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

class QTimer;

// Base of every effect that follows the played audio: binds the worker to one audio capturer
// (one per output device), receives its spectrum blocks and peak values on the main thread and
// remembers the chosen device per effect and controller under "audioSource". A worker without a
// chosen device follows the default output device; one whose device goes away shows silence.
class AbsMusicEffect : public IEffectWorker {
    Q_OBJECT
public:
    explicit AbsMusicEffect(QObject *parent = nullptr);
    ~AbsMusicEffect() override;

    const QString &capturerId() const { return m_capturerId; }
    bool isBound() const { return !capturer.isNull(); }

    // The loudest decibel value of the bins from minFrequency to maxFrequency; a band between
    // two bins reads the next bin above it, and a band above every bin is silence (-infinity).
    float bandMax(const QVector<Spectrum> &spectrums, double minFrequency,
                  double maxFrequency) const;

    // A name that may become part of a data file's path: letters, digits, '_' and '-' only.
    static bool isPlainFileName(const QString &name);

Q_SIGNALS:
    // The worker went after the default output device to another one.
    void capturerIdChanged(QString id);

public Q_SLOTS:
    virtual void spectrumUpdate(QVector<Spectrum> spectrum);
    virtual void spectrumUpdate(QVector<SoundChannel> channels);
    void onCtlDirChanged(uint32_t dir) override;
    void onCtlBrightnessChanged(float brightness) override;
    void onCtlKindNameChanged(QString kindName) override;
    void onCtlEnableChanged(bool enable) override;
    virtual void peakValuesChanged(QVector<QVector<QString>> peaks);
    int load(const ControlOptions &ctlOptions) override;
    void setCapturerId(QString newCapturerId);
    void unload() override;

protected:
    // An empty frame of the mode; sent right after a capturer was connected.
    virtual void clearColors() = 0;
    // What the mode draws from. Only that is connected: the capturer analyses spectra and
    // meters peaks only for someone who listens.
    virtual bool drawsOnSpectra() const { return true; }
    virtual bool drawsOnPeaks() const { return false; }

    ControlOptions ctlOptions;

private:
    void dropCapturer();
    void storeSource();
    // Takes the capturer of capturerId from the manager (or the one already taken for it) and
    // connects it; false when none runs.
    bool bindCapturer(const QSharedPointer<AudioCapturer> &held = {});
    // Binds to the device; following tells a move after the default output from a choice.
    void switchTo(const QString &id, bool following,
                  const QSharedPointer<AudioCapturer> &held = {});
    void watchDevices();
    void onCapturerLost(const QString &id);
    void onCapturerReady(const QString &id);
    void onDefaultCapturerChanged(const QString &id);
    // Feeds the mode what a silent device delivers, for a while; stopped by the next binding.
    void hearSilence();
    void feedSilence();
    void stopSilence();

    QString m_capturerId;
    QSharedPointer<AudioCapturer> capturer;
    // No device stored for this effect and controller: the worker goes where the default goes.
    bool m_followsDefault = false;
    // The channels of the device last bound, for the silent peak sets.
    int m_channels = 2;
    QTimer *silence = nullptr;
    int silenceLeft = 0; // silent blocks or peak sets still to come
    bool watching = false;
    bool unloaded = false;
};
