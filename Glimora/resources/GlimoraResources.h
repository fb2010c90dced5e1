#pragma once

// Registers the compiled-in pictures and style sheet (":/images/...", ":/styles/default.qss").
// The bundle sits in a static library, where nothing else would keep it in the program; every
// widget that uses it calls this first. Calling it again does nothing.
void glimoraInitResources();
