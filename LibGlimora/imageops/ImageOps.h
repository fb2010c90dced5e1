#pragma once

#include "GlimoraImageOps.h"
#include "libglimora_export.h"

// The image module, loaded once from the folder of this library (never from the current folder
// or a search path, so nothing from outside chooses the code that runs) when the first picture
// needs it, and kept loaded. Any thread.
class LIBGLIMORA_EXPORT ImageOps {
public:
    // The module's operations, or null when it cannot be loaded: that is logged once, with the
    // reason, and the pictures that need it are dropped.
    static const GlimoraImageOps *get();
};
