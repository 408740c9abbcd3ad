#pragma once

#include <string>

namespace korvane::workerpool {

// The text of the exception being handled; call only inside a catch block.
std::string CurrentExceptionText();

}  // namespace korvane::workerpool
