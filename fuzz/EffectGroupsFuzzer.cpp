// The effect group files beside the program, as anyone may have edited them: up to three files
// are read in name order, and whatever they hold, stepping through the groups stays among the
// groups that were registered.
#include "EffectsManager.h"
#include "FuzzSupport.h"

#include <QDir>

#include <fuzzer/FuzzedDataProvider.h>

namespace {
using FuzzSupport::require;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    const QString folder = FuzzSupport::scratchFolder() + "/program";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "/effects");
    const int files = input.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < files; ++i) {
        const std::string text = i + 1 < files ? input.ConsumeRandomLengthString()
                                               : input.ConsumeRemainingBytesAsString();
        FuzzSupport::writeFile(QStringLiteral("%1/effects/%2.json").arg(folder).arg(i),
                               QByteArray(text.data(), int(text.size())));
    }

    const QString programFolder = QDir::currentPath();
    QDir::setCurrent(folder);
    {
        EffectsManager effects;
        const QStringList groups = effects.groupIds();
        for (const QString &group : groups) {
            require(groups.contains(effects.nextGroup(group)), "the next group is a group");
            require(groups.contains(effects.previousGroup(group)), "the previous group is a group");
            effects.defaultEffect(group);
            effects.lastEffect(QStringLiteral("GM5100:F022"), group);
            effects.groupInfo(group);
        }
    }
    QDir::setCurrent(programFolder);
    return 0;
}
