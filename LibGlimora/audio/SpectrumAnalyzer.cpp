/*
 * Cuts a byte stream that arrives in pieces of any size into whole blocks and has each one
 * analysed. setInputFormat sizes the block cache and sets the band; until it has succeeded, feed
 * returns nothing. A partial block is carried to the next feed in m_cache and m_cacheFill.
 */
#include "SpectrumAnalyzer.h"

#include <QtAlgorithms>
#include <QtGlobal>

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

SpectrumAnalyzer::SpectrumAnalyzer()
    : m_spectrum(QStringLiteral("[SpectrumAnalyzer]: ")) {}

bool SpectrumAnalyzer::setInputFormat(AVSampleFormat format, int rate, quint64 channelLayout) {
    AudioStreamFormat input;
    input.sampleFormat = format;
    input.sampleRate = rate;
    input.channels = qPopulationCount(channelLayout);
    input.channelMask = channelLayout;
    m_cacheFill = 0;
    m_ready = m_spectrum.setInputFormat(input);
    if (!m_ready) {
        m_cache.clear();
        return false;
    }
    m_cache.resize(m_spectrum.blockBytes());
    // The band in bins of the transform length, as this path has always counted it.
    m_spectrum.setBand(BandSpectrum::edgeBin(m_lowFrequency, rate, BandSpectrum::kBlockFrames),
                       BandSpectrum::edgeBin(m_highFrequency, rate, BandSpectrum::kBlockFrames));
    return true;
}

QVector<QVector<SoundChannel>> SpectrumAnalyzer::feed(const char *data, qint64 length) {
    QVector<QVector<SoundChannel>> spectra;
    if (!m_ready || data == nullptr || length <= 0) {
        return spectra;
    }
    const int blockSize = m_cache.size();
    while (length > 0) {
        // Takes no more than the block still lacks: with a block of 16384 bytes, 10000 cached and
        // 8000 given, 6384 complete it and 1616 start the next.
        const int take = static_cast<int>(qMin<qint64>(length, blockSize - m_cacheFill));
        std::memcpy(m_cache.data() + m_cacheFill, data, static_cast<size_t>(take));
        m_cacheFill += take;
        data += take;
        length -= take;
        if (m_cacheFill == blockSize) {
            QVector<SoundChannel> result;
            // A block for which analyse returns false adds no entry, so the result can hold fewer
            // spectra than blocks completed.
            if (m_spectrum.analyse(reinterpret_cast<const uint8_t *>(m_cache.constData()), m_volume,
                                   result)) {
                spectra.append(result);
            }
            m_cacheFill = 0;
        }
    }
    return spectra;
}

void SpectrumAnalyzer::setVolume(double v) {
    m_volume = qBound(0.0, v, 1.0);
}
