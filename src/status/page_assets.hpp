#pragma once

#include <span>
#include <string_view>

namespace korvane::status {

// One file of the status page, built into the program so that the page
// needs nothing from outside the rig.
struct PageAsset {
  std::string_view path;
  std::string_view contentType;
  std::string_view body;
};

// The page at "/", its script and its style sheet.
std::span<const PageAsset> PageAssets();

}  // namespace korvane::status
