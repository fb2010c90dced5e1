#pragma once

#include "ConfigurationManager.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// The main of the effect benchmarks: a widget application (effects draw with QPainter) on the
// offscreen platform unless another is asked for, settings in a temporary folder, and the
// program folder current, where pictures and default files are read from.
inline int runEffectBenchmarks(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir config;
    ConfigurationManager::setConfigPath(config.path());
    QApplication app(argc, argv);
    QDir::setCurrent(TestSupport::binDir());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
