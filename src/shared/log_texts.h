// What the command-line tool reads of the library: the fixed text of the
// log lines that mark the steps of a choice, the sizes of the buffers and
// paths the library works in, and the names of the files it looks for. The
// library writes each line from here and sizes each buffer from here;
// tools/layers and tools/lint read the same lines, apply the same limits
// and look at the same files from here, so the two cannot drift apart.
//
// Change a text knowing that the tool parses it (its tests hold both to it)
// and that the fault tests hold every log line byte for byte. Internal:
// never installed with include/, and not part of the ABI.
//
// The texts are macros so that each format stays a literal that -Wformat
// checks at every call; a format is built from the pieces the tool looks
// for, never written a second time.
#ifndef VELTOCUST_SHARED_LOG_TEXTS_H
#define VELTOCUST_SHARED_LOG_TEXTS_H

#include <cstddef>

#include "veltocust.h"

// ---- get_cfg_dir_list_type: where the directory policy came from ----

// The COTA file gave the policy. The tool reads the lead: the COTA file was used.
#define VC_TEXT_COTA_POLICY_LEAD "GetCfgDirRealPolicyValue: cotaLiveUpdatePolicy: "
#define VC_FORMAT_COTA_POLICY VC_TEXT_COTA_POLICY_LEAD "%s"

// The COTA file gave nothing. The tool reads the whole line: the errors
// before it are the COTA file's.
#define VC_TEXT_NO_COTA_POLICY "no cota live update cust policy found"

// The environment or the recovery file was read (its text may be empty).
// The tool reads the lead: the errors between the line above and this one
// are the recovery file's.
#define VC_TEXT_FALLBACK_POLICY_LEAD "GetCfgDirRealPolicyValue: custPolicyDirs: "
#define VC_FORMAT_FALLBACK_POLICY VC_TEXT_FALLBACK_POLICY_LEAD "%s"

// Neither gave text: the built-in default is used. The tool reads the lead
// and the middle (between the variable's name and the default).
#define VC_TEXT_DEFAULT_POLICY_LEAD "env "
#define VC_TEXT_DEFAULT_POLICY_MIDDLE " not set, use default: "
#define VC_FORMAT_DEFAULT_POLICY VC_TEXT_DEFAULT_POLICY_LEAD "%s" VC_TEXT_DEFAULT_POLICY_MIDDLE "%s"

// One trailing ':' was dropped from the policy. The tool reads the whole line.
#define VC_TEXT_TRIMMED_COLON "trim last ch"

// ---- get_download_cfg_file: reading a copy's version.txt ----

// version.txt does not resolve. The tool reads the whole line.
#define VC_TEXT_VERSION_UNRESOLVED "realpath fail"

// version.txt cannot be opened. The tool reads the lead, and the error text
// after the last separator.
#define VC_TEXT_VERSION_OPEN_FAILED_LEAD "failed to open path "
#define VC_TEXT_VERSION_OPEN_FAILED_SEPARATOR " err "
#define VC_FORMAT_VERSION_OPEN_FAILED VC_TEXT_VERSION_OPEN_FAILED_LEAD "%s" VC_TEXT_VERSION_OPEN_FAILED_SEPARATOR "%s"

// A read of version.txt failed. The tool reads the lead and the error text after it.
#define VC_TEXT_VERSION_READ_FAILED_LEAD "failed to read content err: "
#define VC_FORMAT_VERSION_READ_FAILED VC_TEXT_VERSION_READ_FAILED_LEAD "%s"

// ---- get_download_cfg_file: comparing the copies' versions ----

// The next copy's folded version against the chosen one's. The tool reads
// it back with sscanf and this same format: two long longs.
#define VC_FORMAT_VERSION_COMPARE "compare version version1 = %lld, version2 = %lld"

// The next copy replaces the chosen one. The tool reads the lead and the
// middle.
#define VC_TEXT_REPLACE_LEAD "use "
#define VC_TEXT_REPLACE_MIDDLE " to replace "
#define VC_FORMAT_REPLACE VC_TEXT_REPLACE_LEAD "%s[%s]" VC_TEXT_REPLACE_MIDDLE "%s[%s]"

// A version text that does not fold to a number. The tool reads the lead,
// and the version text after it.
#define VC_TEXT_FOLD_UNREAD_LEAD "failed to sscanf_s version "
#define VC_FORMAT_FOLD_UNREAD VC_TEXT_FOLD_UNREAD_LEAD "%s"
#define VC_TEXT_FOLD_UNCOPIED_LEAD "failed to strncpy_s version "
#define VC_FORMAT_FOLD_UNCOPIED VC_TEXT_FOLD_UNCOPIED_LEAD "%s"

namespace veltocust::shared {

// The buffers the two policy files are read into: a file of this size or
// more is refused. The tool says a file is too large from the same sizes.
constexpr int kCotaPolicyMaxBytes = 4096;
constexpr int kRecoveryPolicyMaxBytes = 512;

// The longest path a lookup composes ({dir}/{suffix}): its buffer holds
// CFG_PATH_MAX bytes. The tool calls a longer copy too long to be found.
constexpr size_t kLongestLookupPath = CFG_PATH_MAX - 1;

// The longest path of a downloadable copy: _cota_file_info::path holds it.
// The tool leaves a longer copy out as the library does.
constexpr size_t kLongestDownloadPath = sizeof(_cota_file_info::path) - 1;

// The file in {dir}/{verDir}/ whose "version" line a downloadable copy's
// version is read from; the tool finds the downloadable folders by it.
constexpr const char* kVersionFileName = "version.txt";

// The marker of a carrier COTA device: its carrier directories count as
// COTA only while this is a regular file. lint's cota-marker looks at it.
constexpr const char* kCotaMarkerPath = "/data/custom_cota.bin";

}  // namespace veltocust::shared

#endif
