/*
 * Runs generated sine blocks through BandSpectrum and checks which bins come back, how they are
 * labelled and how strong they are, then checks the texts PeakMeter makes of peak levels. A test
 * that analyses sets the input format, then the band, then passes one block to the analyse helper.
 * The block goes over as a bare pointer, so its channel count must match the format set last.
 * Expected values follow from the sine's amplitude and the window's sum, not from recorded output.
 */
#include "BandSpectrum.h"
#include "PeakMeter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <vector>

namespace {

AudioStreamFormat stereoFloat(int rate) {
    AudioStreamFormat format;
    format.sampleFormat = AV_SAMPLE_FMT_FLT;
    format.sampleRate = rate;
    format.channels = 2;
    format.channelMask = AV_CH_FRONT_LEFT | AV_CH_FRONT_RIGHT;
    return format;
}

// One block of interleaved float frames: a sine of the bin's exact frequency per channel.
std::vector<float> sineBlock(int channels, const std::vector<double> &amplitudes, int bin) {
    // The size has to be exactly one block, because analyse() gets no length and reads as many
    // frames as the format and kBlockFrames imply.
    std::vector<float> block(static_cast<size_t>(BandSpectrum::kBlockFrames * channels));
    for (int n = 0; n < BandSpectrum::kBlockFrames; ++n) {
        // The sine makes a whole number of turns in the block, so its peak falls on the bin itself
        // and not between two.
        const double s = std::sin(2.0 * M_PI * bin * n / BandSpectrum::kBlockFrames);
        for (int c = 0; c < channels; ++c) {
            block[static_cast<size_t>(n * channels + c)] = static_cast<float>(amplitudes[c] * s);
        }
    }
    return block;
}

QVector<SoundChannel> analyse(BandSpectrum &spectrum, const std::vector<float> &block,
                              double divisor = 1.0) {
    QVector<SoundChannel> result;
    // EXPECT and not ASSERT: a gtest ASSERT can't be used in a function that returns a value.
    // After a failure the result may be empty, so callers that index it check its size first where
    // that matters.
    EXPECT_TRUE(spectrum.analyse(reinterpret_cast<const uint8_t *>(block.data()), divisor, result));
    return result;
}

struct BandCase {
    int rate;
    int highFrequency;
    int expectedBins;
};

class BandOfTheManager : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandOfTheManager, CoversTheBinsUpToTheHighEdgeAndNeverPastTheLastBin) {
    const BandCase c = GetParam();
    BandSpectrum spectrum;
    ASSERT_TRUE(spectrum.setInputFormat(stereoFloat(c.rate)));
    // The high edge is exclusive and rounds down: 16000 * 1025 / 48000 = 341.67 gives 341, so the
    // band holds bins 0 to 340. At 44100 the same sum is 371.88, giving 371.
    spectrum.setBand(BandSpectrum::edgeBin(0, c.rate, BandSpectrum::kBins),
                     BandSpectrum::edgeBin(c.highFrequency, c.rate, BandSpectrum::kBins));
    const QVector<SoundChannel> result = analyse(spectrum, sineBlock(2, {0.5, 0.5}, 10));
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0].spectrums.size(), c.expectedBins);
    EXPECT_EQ(result[1].spectrums.size(), c.expectedBins);
}

INSTANTIATE_TEST_SUITE_P(Rates, BandOfTheManager,
                         ::testing::Values(BandCase{48000, 16000, 341}, BandCase{44100, 16000, 371},
                                           BandCase{16000, 16000, 1025},
                                           // Beyond the last bin: cut at the last bin.
                                           BandCase{8000, 16000, 1025}));

TEST(BandSpectrum, LabelsBinsOverTheBinCountAndPutsLeftFirst) {
    BandSpectrum spectrum;
    ASSERT_TRUE(spectrum.setInputFormat(stereoFloat(48000)));
    spectrum.setBand(0, 341);
    // Unequal amplitudes make swapped channels show up in the magnitudes below, not only in the
    // labels.
    const QVector<SoundChannel> result = analyse(spectrum, sineBlock(2, {0.5, 0.25}, 64));
    ASSERT_EQ(result.size(), 2);
    // The labels equal FFmpeg's mask bits for front left (1) and front right (2).
    EXPECT_EQ(result[0].channel, 1u);
    EXPECT_EQ(result[1].channel, 2u);
    EXPECT_FLOAT_EQ(result[0].spectrums[0].frequency, 0.0f);
    // Bin i is labelled i * rate / 1025: 48000 / 1025 = 46.829268, and 340 times that is 15921.95.
    EXPECT_NEAR(result[0].spectrums[1].frequency, 46.829268f, 1e-4);
    EXPECT_NEAR(result[0].spectrums[340].frequency, 15921.95f, 0.01);
    // A windowed sine on a bin: half the window's sum times the amplitude.
    double windowSum = 0;
    for (float w : spectrum.window()) {
        windowSum += w;
    }
    // The symmetric window of 2048 values sums to 1023.5, so the left channel should give about
    // 0.5 * 1023.5 / 2 = 255.9 and the right half of that.
    EXPECT_NEAR(result[0].spectrums[64].magnitude, 0.5 * windowSum / 2, 0.5);
    EXPECT_NEAR(result[1].spectrums[64].magnitude, 0.25 * windowSum / 2, 0.5);
    EXPECT_NEAR(result[0].spectrums[64].decibel, 20 * std::log10(result[0].spectrums[64].magnitude),
                1e-4);
}

// The divisor undoes a volume already applied to the samples: dividing by 0.5 doubles the
// magnitude, which is 20 * log10(2) = 6.0206 dB more. A divisor of 0 must leave the samples as
// they are, since a real division would give infinities.
TEST(BandSpectrum, DividesByTheVolumeAndTreatsZeroAsOne) {
    BandSpectrum spectrum;
    ASSERT_TRUE(spectrum.setInputFormat(stereoFloat(48000)));
    spectrum.setBand(0, 341);
    const std::vector<float> block = sineBlock(2, {0.5, 0.5}, 64);
    const float full = analyse(spectrum, block, 1.0)[0].spectrums[64].magnitude;
    const QVector<SoundChannel> half = analyse(spectrum, block, 0.5);
    EXPECT_NEAR(half[0].spectrums[64].magnitude, 2 * full, full * 1e-5);
    EXPECT_NEAR(half[0].spectrums[64].decibel - 20 * std::log10(full), 6.0206, 1e-3);
    EXPECT_FLOAT_EQ(analyse(spectrum, block, 0.0)[0].spectrums[64].magnitude, full);
}

TEST(BandSpectrum, SilenceGivesZeroMagnitudes) {
    BandSpectrum spectrum;
    ASSERT_TRUE(spectrum.setInputFormat(stereoFloat(48000)));
    spectrum.setBand(0, 341);
    const QVector<SoundChannel> result = analyse(spectrum, sineBlock(2, {0.0, 0.0}, 64));
    for (const SoundChannel &channel : result) {
        for (const Spectrum &bin : channel.spectrums) {
            EXPECT_EQ(bin.magnitude, 0.0f);
            // Decibels have no floor here: the logarithm of zero stays minus infinity, unlike the
            // peak texts further down, which stop at -200.
            EXPECT_TRUE(std::isinf(bin.decibel) && bin.decibel < 0);
        }
    }
}

TEST(BandSpectrum, AnEmptyBandGivesEmptySpectra) {
    BandSpectrum spectrum;
    ASSERT_TRUE(spectrum.setInputFormat(stereoFloat(48000)));
    // The low edge lies above the high one. Both channels must still be there, each with an empty
    // list, so a reader may index the channels but not the bins.
    spectrum.setBand(500, 200);
    const QVector<SoundChannel> result = analyse(spectrum, sineBlock(2, {0.5, 0.5}, 64));
    ASSERT_EQ(result.size(), 2);
    EXPECT_TRUE(result[0].spectrums.isEmpty());
    EXPECT_TRUE(result[1].spectrums.isEmpty());
}

TEST(BandSpectrum, MonoAndSurroundInputsBecomeTwoChannels) {
    AudioStreamFormat mono = stereoFloat(48000);
    mono.channels = 1;
    mono.channelMask = AV_CH_FRONT_CENTER;
    BandSpectrum spectrum;
    ASSERT_TRUE(spectrum.setInputFormat(mono));
    spectrum.setBand(0, 341);
    QVector<SoundChannel> result = analyse(spectrum, sineBlock(1, {0.5}, 64));
    ASSERT_EQ(result.size(), 2);
    // Exact equality holds because both outputs come from the same mono samples.
    EXPECT_EQ(result[0].spectrums[64].magnitude, result[1].spectrums[64].magnitude);
    EXPECT_GT(result[0].spectrums[64].magnitude, 10.0f);

    // Six channels in layout order; the tone only on the front right.
    AudioStreamFormat surround = stereoFloat(48000);
    surround.channels = 6;
    surround.channelMask = AV_CH_LAYOUT_5POINT1;
    // The same object takes a second format, and setBand() is not called again: bin 64 is read
    // below, so the band must outlive a change of format.
    ASSERT_TRUE(spectrum.setInputFormat(surround));
    result = analyse(spectrum, sineBlock(6, {0, 0.5, 0, 0, 0, 0}, 64));
    EXPECT_LT(result[0].spectrums[64].magnitude, 1e-3f);
    EXPECT_GT(result[1].spectrums[64].magnitude, 10.0f);
}

// Symmetric means the period is 2047, so both ends are zero and the top lies between 1023 and
// 1024, each about 6e-7 below one. A periodic window would end on a value above zero. No format is
// set first: the window is there from construction.
TEST(BandSpectrum, TheWindowIsTheSymmetricHannWindow) {
    BandSpectrum spectrum;
    const QVector<float> &w = spectrum.window();
    ASSERT_EQ(w.size(), 2048);
    EXPECT_FLOAT_EQ(w.first(), 0.0f);
    EXPECT_FLOAT_EQ(w.last(), 0.0f);
    for (int i = 0; i < 1024; ++i) {
        EXPECT_FLOAT_EQ(w[i], w[2047 - i]);
    }
    EXPECT_NEAR(w[1023], 1.0f, 1e-6);
}

struct PeakCase {
    float peak;
    const char *value;
    const char *tenLn;
};

class PeakTexts : public ::testing::TestWithParam<PeakCase> {};

// The second text is 10 * ln(peak), not decibels: 0.5 gives -6.931, where 20 * log10 would give
// -6.021.
TEST_P(PeakTexts, GiveThePeakAndTenTimesItsNaturalLogarithm) {
    const PeakCase c = GetParam();
    const QVector<QString> texts = PeakMeter::peakTexts(c.peak);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QLatin1String(c.value));
    EXPECT_EQ(texts[1], QLatin1String(c.tenLn));
    bool ok = false;
    texts[1].toFloat(&ok);
    EXPECT_TRUE(ok) << "every reader must be able to parse " << texts[1].toStdString();
}

// For 1e-12 the formula gives about -276, so this row shows that the floor also holds for tiny
// peaks and not just for zero.
INSTANTIATE_TEST_SUITE_P(Levels, PeakTexts,
                         ::testing::Values(PeakCase{0.5f, "0.500", "-6.931"},
                                           PeakCase{1.0f, "1.000", "0.000"},
                                           // Silence reads as the floor, not as -inf.
                                           PeakCase{0.0f, "0.000", "-200.000"},
                                           PeakCase{1e-12f, "0.000", "-200.000"}));

TEST(PeakMeter, MetersEachChannelOfIntegerFramesAndStartsAgainAfterReading) {
    AudioStreamFormat format;
    format.sampleFormat = AV_SAMPLE_FMT_S16;
    format.sampleRate = 48000;
    format.channels = 3;
    PeakMeter meter(format);
    // Two frames of three channels. The first channel peaks at 16384 / 32768 = 0.5. The second
    // holds -32768, whose absolute value doesn't fit in 16 bits, and must still read 1.000.
    const int16_t frames[] = {16384, -32768, 0, -8192, 100, 0};
    // The length is in bytes: 12 for these two frames.
    meter.take(reinterpret_cast<const uint8_t *>(frames), sizeof frames);
    const QVector<QVector<QString>> texts = meter.takeTexts();
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0][0], QStringLiteral("0.500"));
    EXPECT_EQ(texts[1][0], QStringLiteral("1.000"));
    EXPECT_EQ(texts[2][0], QStringLiteral("0.000"));
    // The first takeTexts() cleared the peaks, so a second one with no frames between reads
    // silence.
    EXPECT_EQ(meter.takeTexts()[0][0], QStringLiteral("0.000"));
}

} // namespace
