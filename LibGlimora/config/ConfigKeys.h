#pragma once

// Every key the program keeps in the configuration store, with the default its readers apply.
// Readers and writers use these names only, so a spelling lives in exactly one place (the
// misspellings are part of the files users already have and must stay as they are).
namespace ConfigKeys {

// global.json
inline constexpr const char *cleanStartup = "cleanStartup"; // bool, default false
inline constexpr const char *runtimeGama = "runtime.gama";  // number, default 1.0
inline constexpr double runtimeGamaDefault = 1.0;
inline constexpr const char *runtimeScreenEditEnable = "runtime.screenEditEnable"; // bool, false
inline constexpr const char *runtimeScreenshotEnable = "runtime.screenshotEnable"; // bool, false
inline constexpr const char *runtimeLoopLogEnable = "runtime.loopLogEnable";       // bool, false
inline constexpr const char *language = "language";                   // text: language code
inline constexpr const char *mainWindowHandler = "mainWindowHandler"; // text, written only
inline constexpr const char *hotkeyBinding = "hotkeyBinding"; // object: action id -> sequence
inline constexpr const char *lastBinding = "lastBinding"; // object: controller -> group -> effect
inline constexpr const char *latestVersionVersion = "latestVerion.version";
inline constexpr const char *latestVersionPkgUrl = "latestVerion.pkgUrl";
inline constexpr const char *latestVersionSha256 = "latestVerion.sha256";
inline constexpr const char *userContactInfo = "userContactInfo";
inline constexpr const char *sysInfoMemory = "sysInfo.memory";
inline constexpr const char *sysInfoCpuType = "sysInfo.cpuType";
inline constexpr const char *sysInfoCpuId = "sysInfo.cpuId";
inline constexpr const char *sysInfoOsVersion = "sysInfo.osVersion";
inline constexpr const char *sysInfoDCard = "sysInfo.dCard";
inline constexpr const char *sysInfoScreen = "sysInfo.screen";
inline constexpr const char *sysInfoDisk = "sysInfo.disk";
inline constexpr const char *sysInfoMac = "sysInfo.mac";
inline constexpr const char *screenCaptureMode = "screenCaptureMode"; // integer 0..2, default 0
inline constexpr int screenCaptureModeDefault = 0;
inline constexpr const char *monitorIndexToDesc = "deskDuplManager.monitorDescription.indexToDesc";
// text: the screen-cast portal's token for the monitors the user shared; absent: ask the user
inline constexpr const char *screenCastRestoreToken = "screenCast.restoreToken";
// bool, default false: the user refused the sharing in the dialog; no start asks again
inline constexpr const char *screenCastDeclined = "screenCast.declined";

// controllers/<controller id>.json
namespace Controller {
inline constexpr const char *kindName = "kindName"; // text; empty or absent: the port name
inline constexpr const char *brightness = "brightness";
inline constexpr double brightnessDefault = 0.8;
inline constexpr const char *enable = "enable";                     // bool, default true
inline constexpr const char *installDirection = "installDirection"; // 0 or 1, default 0
inline constexpr const char *workMode = "workMode";                 // text: group id
inline constexpr const char *subMode = "subMode";                   // text: effect id
inline constexpr const char *nbLeds = "nbLeds"; // integer 1..300, default the model's count
inline constexpr const char *lines = "lines";   // array of integers
} // namespace Controller

// effects/<effect id>.json, one member per controller id
namespace Effect {
inline constexpr const char *allControllers = "__all__";
inline constexpr const char *speed = "speed";
inline constexpr const char *color = "color";
inline constexpr const char *colorStrapsEffectId = "com.glimora.colorful.colorStraps";
inline constexpr const char *colorStrapList = "colorStrapList";
inline constexpr const char *strapConfigs = "strapConfigs";
inline constexpr const char *currentStrap = "currentStrap";
inline constexpr const char *blurStrength = "blurStrength";
inline constexpr double blurStrengthDefault = 0.5;
inline constexpr const char *saturationStrength = "saturationStrength";
inline constexpr double saturationStrengthDefault = 1.0;
inline constexpr const char *sourceIndex = "sourceIndex";
inline constexpr const char *map = "map";
inline constexpr const char *audioSource = "audioSource";
inline constexpr const char *fragments = "fragments"; // object: fragment name -> fragment
inline constexpr const char *strength = "strength";   // number, default 2.0
inline constexpr double strengthDefault = 2.0;
} // namespace Effect

} // namespace ConfigKeys
