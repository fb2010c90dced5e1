#pragma once

#include "AudioCapturer.h"
#include "AudioDeviceEnumerator.h"
#include "RetryBackoff.h"
#include "libglimora_export.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSharedPointer>
#include <QString>

// The process-wide owner of the audio capturers: exactly one capturer per output device, made
// when the device appears and dropped when it goes, each announced by signal. Capturers are
// shared by id and their holders counted: a capturer records only while at least one holder
// has it, so that no record stream runs while no effect listens. A capturer that fails to load
// is tried again, with growing pauses, until it is made or its device goes. The signals come
// from the enumerator's job thread: receivers connect queued.
class LIBGLIMORA_EXPORT AudioCapManager : public AudioDeviceEnumerator {
    Q_OBJECT
public:
    // The manager of the process, made by the first call (from the main thread), which starts
    // looking for the devices and returns at once: each capturer is announced by capturerReady
    // when it is made, whenever the sound server answers.
    static AudioCapManager *instance();

    explicit AudioCapManager(QObject *parent = nullptr);
    // Stops every capture thread before it returns.
    ~AudioCapManager() override;

    // The ids of the running capturers.
    QList<QString> allCapturers();
    // The default output device's id when at least one capturer runs, else a null string.
    QString defaultCapturer() const;
    // The capturer of the device, which records from now on; null for an id without capturer.
    // Every non-null result is matched by one releaseCapturer of the same id.
    QSharedPointer<AudioCapturer> acquireCapturer(const QString &id);
    // Ends one hold of the id; the capturer stops recording with its last holder. An id that
    // nobody holds is ignored.
    void releaseCapturer(const QString &id);
    // The device's friendly name; a null string for an id the manager does not know.
    QString capturerDesc(const QString &id);

Q_SIGNALS:
    void capturerReady(QString id);
    void capturerLost(QString id);
    // The default output device changed: the id of the new one, or a null string when there is
    // none. Its capturer may be announced by capturerReady only after this signal.
    void defaultCapturerChanged(QString id);

protected:
    void onDeviceReady(const AudioEndpoint &device, const QString &id) override;
    void onDeviceLost(const QString &id) override;
    void onDefaultDeviceChanged(const QString &id) override;

private:
    // Job thread: loads the capturer and records it, or tries again after a pause.
    void loadCapturer(const QSharedPointer<AudioCapturer> &capturer, const AudioEndpoint &device,
                      const QString &id);
    // Job thread: the next try, unless the device has gone meanwhile.
    void retryCapturer(const QSharedPointer<AudioCapturer> &capturer, const QString &id);
    bool isClosing() const;
    // Ends the device jobs and cuts the loads under way short: no job runs after it returns.
    void stopDeviceJobs();
    // Run as the application object goes: see instance().
    static void endWithApplication();

    QHash<QString, QSharedPointer<AudioCapturer>> m_capturers;
    // Holds per id, not per capturer: a holder whose device went away still owes its release,
    // which must not end the hold of someone who took the capturer of the returned device.
    // A device that returns while held records at once.
    QHash<QString, int> m_holds;
    // The capturers being loaded, so that destruction can cut their set-up short.
    QSet<AudioCapturer *> m_loading;
    // Devices whose capturer failed to load, with the run of failures; they are tried again
    // until the capturer is made or the device goes.
    QHash<QString, RetryBackoff> m_retrying;
    bool m_closing = false;
    mutable QMutex m_capturersMutex; // guards the six above
};
