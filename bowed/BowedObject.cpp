// Entry point of the bowed~ plug-in.
#include "bowed/BowedObject.h"

extern "C" PLUGIN_EXPORT int main(void) { return SignalObjectFrame<BowedObject>::registerClass(); }
