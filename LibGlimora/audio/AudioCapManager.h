#pragma once

#include "AudioCapturer.h"
#include "AudioDeviceEnumerator.h"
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
// has it, so that no record stream runs while no effect listens. The signals come from the
// thread that changed the table: receivers connect queued.
class LIBGLIMORA_EXPORT AudioCapManager : public AudioDeviceEnumerator {
    Q_OBJECT
public:
    // The manager of the process, made by the first call (from the main thread), which finds
    // the devices and starts their capturers.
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
    // Tries to load the capturer, from the given attempt on; records it or gives the device up.
    void loadCapturer(const QSharedPointer<AudioCapturer> &capturer, AudioEndpoint device,
                      const QString &id, int attempt);
    bool isClosing() const;

    QHash<QString, QSharedPointer<AudioCapturer>> m_capturers;
    // Holds per id, not per capturer: a holder whose device went away still owes its release,
    // which must not end the hold of someone who took the capturer of the returned device.
    // A device that returns while held records at once.
    QHash<QString, int> m_holds;
    // The capturers being loaded, so that destruction can cut their set-up short.
    QSet<AudioCapturer *> m_loading;
    // Devices whose remaining tries wait on the job thread.
    QSet<QString> m_retrying;
    bool m_closing = false;
    mutable QMutex m_capturersMutex; // guards the six above
};
