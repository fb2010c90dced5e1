/*
 * Ties the resource bundle to the program by calling its initialiser.
 */
#include "GlimoraResources.h"

#include <QtGlobal>

// Must stay outside namespaces, since the macro declares an external function.
void glimoraInitResources() {
    Q_INIT_RESOURCE(glimora);
}
