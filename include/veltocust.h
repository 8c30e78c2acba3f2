/*
 * libveltocust: where a device's configuration files live.
 *
 * Every function resolves the directory policy afresh: the COTA live-update
 * policy file, then the environment variable CUST_POLICY_DIRS, then the
 * recovery file, then DEFAULT_CFG_DIR_POLICY. Nothing is cached.
 *
 * Ownership, in one place:
 *   get_cfg_dir_list(), get_cfg_dir_list_type()  -> free_cfg_dir_list()
 *   get_cfg_files()                              -> FreeCfgFileList()
 *   GetCfgDirListAfterCotaLiveUpdate()           -> FreeCfgDirListAfterCotaLiveUpdate()
 *   get_download_cfg_file(),
 *   vendor_get_download_cfg_file(),
 *   get_version_region()                         -> free()
 *   get_one_cfg_file()                           writes into the caller's buffer
 *   GetParaInstallPathSystem/Vendor(), the path variables: never freed
 *
 * Where the compiler can check it (GCC 11 and later), each function that
 * returns an owned block names its release function, and handing the block
 * to another one is warned about at compile time (-Wmismatched-dealloc).
 *
 * Usable from C (C99 and later) and C++; veltocust.hpp adds owning C++ types.
 */
#ifndef VELTOCUST_H
#define VELTOCUST_H

#if defined(VELTOCUST_BUILDING_LIBRARY)
#define VELTOCUST_API __attribute__((visibility("default")))
#else
#define VELTOCUST_API
#endif

/*
 * VELTOCUST_RELEASED_BY(release): the function returns a block that only
 * release may free. GCC 11 and later warn (-Wmismatched-dealloc, on by
 * default) when such a block reaches another release function, free()
 * included. Only the attribute form with arguments is used: it claims
 * nothing about aliasing (a CfgDirList points into its own text), and it
 * changes no symbol. Clang and older compilers do not know this form, and
 * get nothing. A caller that must hand such a block elsewhere on purpose can
 * define VELTOCUST_RELEASED_BY(release) as empty before including this.
 */
#if defined(VELTOCUST_RELEASED_BY)
/* the caller's own */
#elif defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#define VELTOCUST_RELEASED_BY(release) __attribute__((__malloc__(release, 1)))
#else
#define VELTOCUST_RELEASED_BY(release)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Number of directory slots in a list. */
#define CFG_DIR_MAX 32
/* Size of a composed configuration path buffer, terminator included. */
#define CFG_PATH_MAX 128

/*
 * An ordered directory list, lowest priority first; unused slots are null.
 *
 * Made by get_cfg_dir_list()/get_cfg_dir_list_type(): the dirs point into
 * policyText (dirs[0] == policyText), the only string the list owns.
 * Made by GetCfgDirListAfterCotaLiveUpdate(): every entry is its own heap
 * string and policyText is null. The two forms have different release
 * functions and must not be mixed up.
 */
typedef struct CfgDirList {
    char* dirs[CFG_DIR_MAX];
    char* policyText;
} CfgDirList;

/* Every existing copy of a file, lowest priority first. Each non-null slot
 * is its own heap string; a slot may be null in the middle when the copy of
 * a path could not be made. Release with FreeCfgFileList(). */
typedef struct CfgFileList {
    char* paths[CFG_DIR_MAX];
} CfgFileList;

/* One candidate copy of a downloadable configuration file. */
typedef struct _cota_file_info {
    char path[100];      /* {dir}/{relPath} when it exists, else empty */
    char version[100];   /* "version" value of its version.txt, or empty */
    unsigned char exists; /* 1 when {dir}/{relPath} exists, else 0 */
} _cota_file_info;

#ifdef __cplusplus
static_assert(sizeof(_cota_file_info) == 201, "_cota_file_info must be 201 bytes, unpadded");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(_cota_file_info) == 201, "_cota_file_info must be 201 bytes, unpadded");
#else
typedef char veltocust_cota_file_info_is_201_bytes[(sizeof(_cota_file_info) == 201) ? 1 : -1];
#endif

/* Directory types for the type argument. */
VELTOCUST_API extern const int CUST_TYPE_CONFIG; /* 0: directories as the policy names them */
VELTOCUST_API extern const int CUST_TYPE_MEDIA;  /* 1: a trailing "/etc" cut off */

/*
 * Path and identifier variables. The pointers are writable: a host process
 * may point one at another string, and the library reads the current value
 * at every use. Changing them while other threads call in is the host's to
 * order.
 *
 * Any of them may be pointed at null; nothing is then composed from it:
 *   - a null policy file path (RECOVERY_CUST_DIRS_PATH, the two COTA
 *     live-update paths) or ENV_CUST_POLICY_DIRS: that source gives no text;
 *   - a null DEFAULT_CFG_DIR_POLICY, when no other source gives text: no
 *     directory list. get_cfg_dir_list_type() returns null after the error
 *     line "env CUST_POLICY_DIRS not set, no default: DEFAULT_CFG_DIR_POLICY
 *     is nullptr", and every function that needs directories fails as it
 *     does without a list;
 *   - a null COTA_PAR_PATH or COTA_PAR_VENDOR_PATH: that baseline candidate
 *     of the download selection is absent;
 *   - a null DATA_PATH skips no directory in vendor_get_download_cfg_file(),
 *     a null DATA_VENDOR_PATH exempts none from DATA_PATH's skip;
 *   - a null CHN or ISR matches no operator code; a null CFG_SUFFIX cuts
 *     nothing for CUST_TYPE_MEDIA;
 *   - GetParaInstallPathSystem/Vendor() return the null as it is.
 */
VELTOCUST_API extern const char* RECOVERY_CUST_DIRS_PATH;
VELTOCUST_API extern const char* COTA_LIVE_UPDATE_CUST_DIRS_PATH;
VELTOCUST_API extern const char* COTA_LIVE_UPDATE_VENDOR_CUST_DIRS_PATH;
VELTOCUST_API extern const char* COTA_PAR_PATH;
VELTOCUST_API extern const char* COTA_PAR_VENDOR_PATH;
VELTOCUST_API extern const char* DATA_PATH;
VELTOCUST_API extern const char* DATA_VENDOR_PATH;
VELTOCUST_API extern const char* CHN;
VELTOCUST_API extern const char* ISR;
VELTOCUST_API extern const char* ENV_CUST_POLICY_DIRS;
VELTOCUST_API extern const char* CFG_SUFFIX;
VELTOCUST_API extern const char* DEFAULT_CFG_DIR_POLICY;
VELTOCUST_API extern const char* PARA_SYSTEM_INSTALL_PATH;
VELTOCUST_API extern const char* PARA_VENDOR_INSTALL_PATH;

/* ---- Data source type and install paths ---- */

/* Stores the process-wide data source type: 1 means vendor, any other value
 * system. Logs the change. */
VELTOCUST_API void KyCustSetDataSourceType(int type);

/* The current value of PARA_SYSTEM_INSTALL_PATH / PARA_VENDOR_INSTALL_PATH.
 * Not to be freed. */
VELTOCUST_API const char* GetParaInstallPathSystem(void);
VELTOCUST_API const char* GetParaInstallPathVendor(void);

/* ---- Directory list ---- */

/* Each release function is declared before the functions whose results it
 * releases, so that they can name it. */

/* Releases a list of get_cfg_dir_list()/get_cfg_dir_list_type(); null is
 * fine. Never give it a list of GetCfgDirListAfterCotaLiveUpdate(): it
 * would leak that list's entries. */
VELTOCUST_API void free_cfg_dir_list(CfgDirList* list);
/* The current directory list; type CUST_TYPE_MEDIA cuts a trailing "/etc".
 * Null when the list cannot be allocated. Release with free_cfg_dir_list(). */
VELTOCUST_API CfgDirList* get_cfg_dir_list_type(int type) VELTOCUST_RELEASED_BY(free_cfg_dir_list);
/* get_cfg_dir_list_type(CUST_TYPE_CONFIG). */
VELTOCUST_API CfgDirList* get_cfg_dir_list(void) VELTOCUST_RELEASED_BY(free_cfg_dir_list);

/* ---- File lookup ---- */

/* The copy of pathSuffix in the highest-priority directory, written into buf
 * (at least CFG_PATH_MAX bytes); returns buf, or null when no directory
 * holds it (buf is then empty). */
VELTOCUST_API char* get_one_cfg_file(const char* pathSuffix, int type, char* buf);
/* Frees every non-null slot, then the list; null is fine. */
VELTOCUST_API void FreeCfgFileList(CfgFileList* files);
/* Every existing copy of pathSuffix, lowest priority first, or null on
 * failure. Release with FreeCfgFileList(). */
VELTOCUST_API CfgFileList* get_cfg_files(const char* pathSuffix, int type) VELTOCUST_RELEASED_BY(FreeCfgFileList);

/* ---- COTA directories after a live update ---- */

/* Releases a list of GetCfgDirListAfterCotaLiveUpdate(). Never give it a
 * list of get_cfg_dir_list(): it would free that list's text more than once. */
VELTOCUST_API void FreeCfgDirListAfterCotaLiveUpdate(CfgDirList* list);
/* The COTA directories of the current policy, each its own heap string,
 * policyText null; possibly empty; null on failure.
 * Release with FreeCfgDirListAfterCotaLiveUpdate(), never free_cfg_dir_list(). */
VELTOCUST_API CfgDirList* GetCfgDirListAfterCotaLiveUpdate(void)
    VELTOCUST_RELEASED_BY(FreeCfgDirListAfterCotaLiveUpdate);

/* ---- Versioned download files ---- */

/* The copy of relPath with the highest version (from {dir}/{verDir}/version.txt)
 * across the COTA parameter directory and the policy directories. A record
 * with exists 0 when there is none; null on bad arguments or out of memory.
 * Release with free(). */
VELTOCUST_API _cota_file_info* get_download_cfg_file(const char* verDir, const char* relPath)
    VELTOCUST_RELEASED_BY(__builtin_free);
/* The same, from the vendor COTA parameter directory, never looking at a
 * data directory outside DATA_VENDOR_PATH. Release with free(). */
VELTOCUST_API _cota_file_info* vendor_get_download_cfg_file(const char* verDir, const char* relPath)
    VELTOCUST_RELEASED_BY(__builtin_free);

/* ---- Region ---- */

/* "cn", "il", "eu", "fr", or the country property as read (possibly empty).
 * Null only when out of memory. Release with free(). */
VELTOCUST_API char* get_version_region(void) VELTOCUST_RELEASED_BY(__builtin_free);

#ifdef __cplusplus
} /* extern "C" */

/* These two keep their C++ names, so they exist for C++ callers only. */

/* The current data source type; logs it. */
VELTOCUST_API int KyCustGetDataSourceType();
/* A weak hook: the library's own definition logs and returns null; a
 * definition elsewhere in the process takes its place. */
VELTOCUST_API void* get_environment(const char* name);
#endif

#endif /* VELTOCUST_H */
