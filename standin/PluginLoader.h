// Loads a plug-in by file name with the platform's dynamic loader and runs
// its main(), which registers the plug-in's class.
#pragma once

#include <string>

#include "HostRuntime.h"

namespace standin {

// Returns the class the plug-in registered, or null with `error` set. A file
// already loaded in this process is not loaded again; its class is returned.
Class* loadPlugin(const std::string& path, std::string& error);

}  // namespace standin
