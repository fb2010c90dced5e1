/*
 * Tests the capture path from raw samples to spectra, from the inside out. The analyzer is fed
 * synthetic tones directly, then the reader is written to as an audio input would write to it, and
 * finally a capture records the monitor of a null sink while a player sounds a tone into it. The
 * last test needs a running sound server and an event loop. A block is 2048 stereo frames
 * throughout, and the tone is recognised by its loudest bin.
 */
#include "QtAudioCapture.h"
#include "AudioReader.h"
#include "AudioTestSupport.h"
#include "SpectrumAnalyzer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAudioDeviceInfo>
#include <QSignalSpy>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <vector>

using namespace AudioTest;

namespace {

QByteArray stereoTone(int rate, int frames, double amplitude, int hz = kToneHz) {
    // Interleaved stereo takes 8 bytes a frame, so 2048 frames make 16384 bytes. The buffer can
    // start uninitialized because the loop writes both samples of each frame.
    QByteArray bytes(frames * 2 * static_cast<int>(sizeof(float)), Qt::Uninitialized);
    auto *samples = reinterpret_cast<float *>(bytes.data());
    for (int n = 0; n < frames; ++n) {
        samples[2 * n] = samples[2 * n + 1] =
            static_cast<float>(amplitude * std::sin(2 * M_PI * hz * n / rate));
    }
    return bytes;
}

struct AnalyzerCase {
    int rate;
    // The length of each channel's spectrum, which depends on the rate because the transform
    // length stays at 2048.
    int expectedBins;
};

class AnalyzerBand : public ::testing::TestWithParam<AnalyzerCase> {};

TEST_P(AnalyzerBand, CountsTheBandInBinsOfTheTransformLengthAndStopsAtTheLastBin) {
    const AnalyzerCase c = GetParam();
    SpectrumAnalyzer analyzer;
    ASSERT_TRUE(analyzer.setInputFormat(AV_SAMPLE_FMT_FLT, c.rate, AV_CH_LAYOUT_STEREO));
    // The temporary tone lives until the end of this full expression, so its pointer stays valid
    // during the feed.
    const QVector<QVector<SoundChannel>> spectra =
        analyzer.feed(stereoTone(c.rate, 2048, 0.5).constData(), 2048 * 8);
    ASSERT_EQ(spectra.size(), 1);
    ASSERT_EQ(spectra[0].size(), 2);
    EXPECT_EQ(spectra[0][0].spectrums.size(), c.expectedBins);
    EXPECT_EQ(spectra[0][1].spectrums.size(), c.expectedBins);
}

// A bin is rate / 2048 wide. At 48000 Hz that is 23.4375 Hz, and 16000 / 23.4375 = 682.67 gives
// 682; at 44100 Hz it is about 21.53 Hz, giving 743. At 8000 Hz the transform has only bins 0 to
// 1024, and the band leaves out five of those 1025.
INSTANTIATE_TEST_SUITE_P(Rates, AnalyzerBand,
                         ::testing::Values(AnalyzerCase{48000, 682}, AnalyzerCase{44100, 743},
                                           // 16000 Hz lies beyond the last bin at 8000 Hz.
                                           AnalyzerCase{8000, 1025 - 5}));

TEST(SpectrumAnalyzer, GathersBlocksAcrossFeedsOfAnySize) {
    SpectrumAnalyzer analyzer;
    ASSERT_TRUE(analyzer.setInputFormat(AV_SAMPLE_FMT_FLT, kToneRate, AV_CH_LAYOUT_STEREO));
    const QByteArray tone = stereoTone(kToneRate, 4096, 0.5);
    const int blockBytes = 2048 * 8;
    // One frame short of a block, so nothing may come out yet.
    EXPECT_TRUE(analyzer.feed(tone.constData(), blockBytes - 8).isEmpty());
    // The first 8 bytes complete the block, and the remaining 8192 stay behind as half of the next
    // one.
    const QVector<QVector<SoundChannel>> one =
        analyzer.feed(tone.constData() + blockBytes - 8, 8 + blockBytes / 2);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(loudestBin(one[0][0]), kToneBin);
    // Continues at byte 24576, where the last feed ended; these 8192 bytes fill the second half of
    // the pending block.
    EXPECT_EQ(analyzer.feed(tone.constData() + blockBytes * 3 / 2, blockBytes / 2).size(), 1);
    // A null pointer yields no block, even with a length that is not zero.
    EXPECT_TRUE(analyzer.feed(nullptr, 100).isEmpty());
}

TEST(SpectrumAnalyzer, AFormatChangeStartsAFreshBlock) {
    SpectrumAnalyzer analyzer;
    ASSERT_TRUE(analyzer.setInputFormat(AV_SAMPLE_FMT_S16, kToneRate, AV_CH_LAYOUT_STEREO));
    // At 4 bytes a frame in 16-bit stereo, these 4096 bytes are 1024 frames: half a block left
    // pending when the format changes.
    const QByteArray noise(2048 * 2, '\x7f');
    EXPECT_TRUE(analyzer.feed(noise.constData(), noise.size()).isEmpty());
    ASSERT_TRUE(analyzer.setInputFormat(AV_SAMPLE_FMT_FLT, kToneRate, AV_CH_LAYOUT_STEREO));
    const QByteArray tone = stereoTone(kToneRate, 2048, 0.5);
    const QVector<QVector<SoundChannel>> spectra = analyzer.feed(tone.constData(), tone.size());
    // Exactly one block, of the tone alone: nothing of the earlier format is left in it.
    ASSERT_EQ(spectra.size(), 1);
    SpectrumAnalyzer clean;
    ASSERT_TRUE(clean.setInputFormat(AV_SAMPLE_FMT_FLT, kToneRate, AV_CH_LAYOUT_STEREO));
    const QVector<QVector<SoundChannel>> expected = clean.feed(tone.constData(), tone.size());
    ASSERT_EQ(expected.size(), 1);
    EXPECT_EQ(spectra[0][0].spectrums[kToneBin].magnitude,
              expected[0][0].spectrums[kToneBin].magnitude);
    // Bin 3 lies far from the tone, where a remnant of the earlier samples would show. Exact
    // equality is fair because both analyzers do the same arithmetic on the same input.
    EXPECT_EQ(spectra[0][1].spectrums[3].magnitude, expected[0][1].spectrums[3].magnitude);
}

TEST(AudioReader, AnalysesOnlyWhileTheOwnerHasListeners) {
    QtAudioCapture owner;
    AudioReader reader(&owner);
    ASSERT_TRUE(
        reader.analyzer().setInputFormat(AV_SAMPLE_FMT_FLT, kToneRate, AV_CH_LAYOUT_STEREO));
    ASSERT_TRUE(reader.open(QIODevice::WriteOnly));
    // This spy listens to the reader, not to its owner, so it does not switch the analysis on.
    QSignalSpy spectra(&reader, &AudioReader::spectrumChanged);
    const QByteArray tone = stereoTone(kToneRate, 4096, 0.5);
    // The write must report the full size even though nothing is analysed, so that the writer sees
    // its data as taken.
    EXPECT_EQ(reader.write(tone), tone.size());
    EXPECT_EQ(spectra.count(), 0);

    QSignalSpy listener(&owner, &IAudioCapture::spectrumsChanged);
    // Now the owner has a listener, and 4096 frames give two blocks.
    EXPECT_EQ(reader.write(tone), tone.size());
    EXPECT_EQ(spectra.count(), 2);
    char byte;
    EXPECT_LE(reader.read(&byte, 1), 0);
}

TEST(QtAudioCapture, RecordsTheMonitorOfASinkAndFindsTheTonesBin) {
    NullSink sink(QStringLiteral("qt"), QStringLiteral("QtInput"));
    ASSERT_TRUE(sink.isLoaded());
    const QString monitor = sink.name() + QStringLiteral(".monitor");
    QAudioDeviceInfo device;
    // A freshly loaded sink may not be listed at once, so the device list is asked again until the
    // monitor appears.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        for (const QAudioDeviceInfo &info :
             QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
            if (info.deviceName() == monitor) {
                device = info;
                return true;
            }
        }
        return false;
    }));

    QtAudioCapture capture;
    QVector<QVector<SoundChannel>> blocks;
    QObject::connect(&capture, &IAudioCapture::spectrumsChanged,
                     [&](QVector<SoundChannel> spectrums) { blocks.append(spectrums); });
    ASSERT_TRUE(capture.setDevice(device));
    TonePlayer player;
    ASSERT_TRUE(player.play(sink.name(), 0.5, 0.5));
    int toneBlocks = 0;
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        // Each poll recounts from the first block, so the tally must restart or earlier blocks
        // would count twice.
        toneBlocks = 0;
        for (const QVector<SoundChannel> &block : blocks) {
            // The magnitude threshold passes over blocks recorded before the tone arrived, whose
            // loudest bin means nothing.
            if (block.size() == 2 && largestMagnitude(block[0]) > 10 &&
                loudestBin(block[0]) == kToneBin && loudestBin(block[1]) == kToneBin) {
                ++toneBlocks;
            }
        }
        return toneBlocks >= 3;
    })) << blocks.size()
        << " blocks";
    // Recording ends before the sink whose monitor it reads is unloaded.
    capture.stopInput();
    // The process's capture manager made a capturer for the sink too.
    unloadAndForget(sink);
}

} // namespace
