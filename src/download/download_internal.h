// Versioned download files: one candidate, its version, and the folding of
// version text into a comparable number.
#ifndef VELTOCUST_DOWNLOAD_DOWNLOAD_INTERNAL_H
#define VELTOCUST_DOWNLOAD_DOWNLOAD_INTERNAL_H

#include <cstdint>

#include "veltocust.h"

namespace veltocust {

// Describes {dir}/{relPath} into *info, with the version that
// {dir}/{verDir}/version.txt declares. All arguments non-null.
void GetFileInfo(const char* dir, const char* verDir, const char* relPath, _cota_file_info* info);

// Folds version text into one number: "7" -> 7, "1.2.3" -> 1002003.
int64_t GetDigitVersion(const char* version);

}  // namespace veltocust

#endif
