/*
 * Judges entry names by their bytes alone and words the refusals of an image, reading nothing from
 * the image itself.
 */
#include "view/image_names.h"

#include <string>

namespace vctool {

bool IsExtractableName(std::string_view name) {
  // The view must span the name's whole stored length: one made from a C string ends at the first
  // NUL, which would then go unseen.
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Tests the same three conditions as IsExtractableName, so the two must change together.
std::string BadNameProblem(std::string_view folder, std::string_view name) {
  std::string holds;
  if (name.empty()) {
    holds = "is empty";
  } else if (name.find('/') != std::string_view::npos) {
    holds = "holds '/'";
  } else if (name.find('\0') != std::string_view::npos) {
    holds = "holds a NUL byte";
  } else {
    return std::string();
  }
  // The name raw: whoever prints the message escapes it, as it escapes
  // every name of an image.
  return "the folder " + std::string(folder) + " holds an entry whose name " + holds + " (\"" + std::string(name) +
         "\")";
}

std::string TwiceNamedProblem(std::string_view folder, std::string_view name) {
  return "the folder " + std::string(folder) + " holds two entries named \"" + std::string(name) + "\"";
}

std::string FolderReachedTwiceProblem(std::string_view folder, std::string_view name, std::string_view earlier) {
  return "the folder " + std::string(folder) + " holds an entry \"" + std::string(name) + "\" naming the folder " +
         std::string(earlier) + " again";
}

std::string PathOf(const std::vector<FolderOnTheWay>& folders, size_t index) {
  std::string path;
  // Climbs from the folder to the root, putting each name in front: "xml" (parent "etc", whose
  // parent is 0) gives "/xml", then "/etc/xml". Every chain of parents must reach index 0, or this
  // never ends.
  while (index != 0) {
    path = "/" + folders[index].name + path;
    index = folders[index].parent;
  }
  return path.empty() ? "/" : path;
}

}  // namespace vctool
