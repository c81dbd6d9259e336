// Where the tool finds the effect module by default: the QuiroVelund.so beside
// the velund executable (as the build places it), else the one an install
// puts in its own folder under lib/ (the PiPL beside the module either way).
#pragma once

#include <string>

// The first of those that exists. Throws std::runtime_error naming both
// places when neither does, or when the executable's path is unknown.
std::string DefaultModulePath();
