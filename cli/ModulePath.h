// Where the tool finds the effect module by default: the QuiroVelund.so that
// the build installs beside the velund executable (its PiPL beside it).
#pragma once

#include <string>

// The directory of the running executable (from /proc/self/exe) joined with
// QuiroVelund.so. Throws std::runtime_error when the executable's path is unknown.
std::string DefaultModulePath();
