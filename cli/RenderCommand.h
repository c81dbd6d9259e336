// `velund render` and `velund demo`. Both return the tool's exit code and
// throw std::invalid_argument for usage errors, other exceptions for failures.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// args[0] is the command's name.
int RunRenderCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunDemoCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// A cancelled run exits InterruptExitCode() (cli/Interrupt.h): 130, 143 or 129.
