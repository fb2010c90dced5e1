#pragma once

#include <QtGlobal>

// Texts the translation tools cannot find at their place of use: the hotkey actions' names, the
// built-in effects' names and descriptions and the effect groups' names and descriptions (they
// come from tables and data files). They are listed here, in the context the interface
// translates them in, so that the tools keep them in the .ts files and the tests can check each
// one.
namespace TranslatedDataTexts {

struct Text {
    const char *context;
    const char *source;
};

inline constexpr Text kTexts[] = {
    {"HotkeyDescription", QT_TRANSLATE_NOOP("HotkeyDescription", "全开全关切换")},
    {"HotkeyDescription", QT_TRANSLATE_NOOP("HotkeyDescription", "切换到下一个模式")},
    {"HotkeyDescription", QT_TRANSLATE_NOOP("HotkeyDescription", "切换到上一个模式")},
    {"HotkeyDescription", QT_TRANSLATE_NOOP("HotkeyDescription", "降低亮度")},
    {"HotkeyDescription", QT_TRANSLATE_NOOP("HotkeyDescription", "提升亮度")},

    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "单色模式")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "流光异彩")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "影随心动")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "幻彩模式 3")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "幻彩模式 4")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "幻彩模式 5")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "幻彩模式 6")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "幻彩模式 7")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "幻彩模式 8")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "全屏模式")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "半屏-上")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "半屏-下")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "半屏-左")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "半屏-右")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "电影模式")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐模式1")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐模式2")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐模式3")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐模式4")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐1")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐2")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐3")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐4")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐5")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐6")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐7")},
    {"EffectNames", QT_TRANSLATE_NOOP("EffectNames", "音乐8")},

    // effects/groups.json
    {"GroupInformation", QT_TRANSLATE_NOOP("GroupInformation", "单色")},
    {"GroupInformation", QT_TRANSLATE_NOOP("GroupInformation", "所有灯珠保持同一种颜色")},
    {"GroupInformation", QT_TRANSLATE_NOOP("GroupInformation", "屏幕同步")},
    {"GroupInformation", QT_TRANSLATE_NOOP("GroupInformation", "灯带跟随屏幕边缘的画面变化")},
    {"GroupInformation", QT_TRANSLATE_NOOP("GroupInformation", "音乐律动")},
    {"GroupInformation", QT_TRANSLATE_NOOP("GroupInformation", "灯带跟随正在播放的音乐跳动")},
    {"GroupInformation", QT_TRANSLATE_NOOP("GroupInformation", "炫彩")},
    {"GroupInformation", QT_TRANSLATE_NOOP("GroupInformation", "流光、渐变与幻彩动画")},
};

} // namespace TranslatedDataTexts
