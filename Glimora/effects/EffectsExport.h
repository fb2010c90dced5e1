#pragma once

#include <QtGlobal>

// Effect plug-ins are compiled against the effect interfaces and resolve them from the running
// program, so these classes stay visible outside the program (the build hides everything else).
#define GLIMORA_EFFECTS_EXPORT Q_DECL_EXPORT
