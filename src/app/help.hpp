#pragma once

#include <string>

namespace korvane::app {

// The user-facing help text, line feeds included.
std::string HelpText();

// Writes the help text to standard output.
void printHelp();

// True when the first argument asks for help ("-h", "--help" or "help");
// only the first argument counts.
bool IsHelpRequest(int argc, char** argv);

}  // namespace korvane::app
