// The Pd adapter's entry point, called from each external's setup function.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Registers the plug-in with Pd under `objectName` by running its main(),
// which sets up its class through our host API.
void pdhostLoad(const char* objectName, int (*pluginMain)(void));

#ifdef __cplusplus
}
#endif
