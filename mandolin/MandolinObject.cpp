// Entry point of the mandolin~ plug-in.
#include "mandolin/MandolinObject.h"

extern "C" PLUGIN_EXPORT int main(void) { return SignalObjectFrame<MandolinObject>::registerClass(); }
