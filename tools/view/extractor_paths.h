// Where an extractor's sandbox shows the image and the folder it writes:
// the mounts (extract.cpp) and the words written to debugfs
// (debugfs_protocol.cpp) name the same places.
#ifndef VELTOCUST_TOOL_VIEW_EXTRACTOR_PATHS_H
#define VELTOCUST_TOOL_VIEW_EXTRACTOR_PATHS_H

namespace vctool {

// Macros as well, so that an argument written in a table of literals
// ("--extract=" VCTOOL_OUT_INSIDE) is made of the same words.
#define VCTOOL_IMAGE_INSIDE "/image"
#define VCTOOL_OUT_INSIDE "/out"
inline constexpr const char* kImageInside = VCTOOL_IMAGE_INSIDE;
inline constexpr const char* kOutInside = VCTOOL_OUT_INSIDE;

}  // namespace vctool

#endif
