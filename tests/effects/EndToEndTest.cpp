/*
 * Follows one colour from the stored settings through worker and controller to the bytes that
 * arrive at a fake serial device. Gamma and colour are stored first, then the controller is set
 * up, and only then is the effect bound, so the very first frame already depends on all of them.
 */
#include "ConfigKeys.h"
#include "ControllerTestSupport.h"
#include "EffectTestSupport.h"
#include "EffectsManager.h"
#include "FakeSerialDevice.h"
#include "GMController.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace EffectTest;

namespace {

TEST(EffectEndToEndTest, SingleColourReachesTheDeviceCorrected) {
    FakeSerialDevice device;
    ASSERT_TRUE(device.open());
    const QString id = QStringLiteral("GM5100:E2E0");
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setAppConfig(ConfigKeys::runtimeGama, 2.0);
    // JSON numbers are doubles, which hold a 32-bit colour value exactly.
    config->setEffectJsonValue(QStringLiteral("com.glimora.singleColor.singleColor1"), id, "color",
                               double(qRgb(200, 100, 50)));

    GMController *raw = ControllerTest::makeController(device, 6, {4, 2}, id);
    ASSERT_TRUE(raw);
    const AbsRGBControllerPtr controller(raw, &QObject::deleteLater);
    controller->loadConfig(); // nothing stored yet: only the global gamma is taken
    // Set after loadConfig so that loading can't replace it.
    controller->setBrightness(0.5f);

    ProgramFolder cwd(TestSupport::binDir());
    EffectsManager manager;
    ASSERT_TRUE(manager.bindWorker(controller, "com.glimora.singleColor.singleColor1"));

    // Brightness first (200 -> 100, 100 -> 50, 50 -> 25), then gamma 2 (-> 39, 9, 2).
    QByteArray payload;
    for (int i = 0; i < 6; ++i) {
        // In decimal 39, 9 and 2: 100 * 100 / 255 is 39.2, and the others give 9.8 and 2.45, with
        // the fraction dropped.
        payload.append("\x27\x09\x02", 3);
    }
    const QByteArray expected = ControllerTest::frameBytes(6, payload);
    const auto matching = [&] {
        int n = 0;
        for (const FakeSerialDevice::Frame &frame : device.frames()) {
            n += frame.bytes == expected ? 1 : 0;
        }
        return n;
    };
    // The first frame at the bind, then the twice-a-second refresh.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return matching() >= 3; }))
        << device.frames().size() << " frames, last "
        << (device.frames().isEmpty() ? QByteArray() : device.frames().last().bytes.toHex())
               .constData();

    manager.unbindWorker(id);
    // The configuration is shared by the whole process, so gamma goes back to 1 for later tests.
    config->setAppConfig(ConfigKeys::runtimeGama, 1.0);
}

} // namespace
