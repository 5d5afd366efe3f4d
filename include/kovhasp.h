/* kovhasp.h -- read-only view of the protection keys and licensed features that the
 * local licence manager reports.
 *
 * Kovhasp asks the licence manager's web interface on 127.0.0.1:1947 for its
 * feature table page, parses it into one self-contained heap block (a
 * FeatList) and answers queries over that block.
 *
 * Use:
 *   1. FeatList *list = KovHASPscandev(0);        -- null: no service, no feature
 *   2. any number of queries below over `list`;  they only read it
 *   3. KovHASPfreeSList(names) for every name list returned,
 *      KovHASPfreeFeatList(list) for the list.
 *
 * Memory: every block the library returns is one allocation from the heap of
 * the C runtime the library was linked with, and holds no pointer outside
 * itself; it stays valid until the host frees it.  Free it with the
 * library's own KovHASPfreeFeatList or KovHASPfreeSList, never with the
 * host's free() or delete: the DLL carries its own C runtime, so a host built
 * with another compiler or runtime (MSVC, Delphi, .NET, Python) has another
 * heap.  Texts and buffers the host passes in are only borrowed for the call;
 * the host allocates and frees them as it likes.  The library keeps no
 * state, starts no thread and takes no lock: several threads may query one
 * list at once.
 *
 * Texts: every text in a list is the bytes the service sent between the
 * quotes, copied unchanged: no escape is decoded (a backslash is a byte like
 * any other), no character set is assumed or checked, and a text may hold
 * bytes that are not UTF-8.  Selections compare texts byte for byte and
 * case-sensitively.  A host that wants characters decodes them itself.
 *
 * Blocking: KovHASPscandev runs in the caller's thread.  Connecting to the
 * loopback fails at once when nothing listens.  After that, the scan gives
 * up after ten one-second waits in a row without a byte moving, on the
 * sending or the receiving side; every byte that moves starts the ten again,
 * so a service that keeps trickling bytes holds the scan as long as it
 * trickles.  The queries never block.
 *
 * Calling convention: every export is a plain C function with the C calling
 * convention (cdecl, which KOVHASP_CALL spells on 32-bit x86 so that hosts
 * built with another default, /Gz or -mrtd, still link and call right) and an
 * undecorated name.  The Windows modules are "Kovhasp-1_1_1.dll", 32-bit
 * (bin/x86) and 64-bit (bin/x64), and export by name only.  (Delphi:
 * `cdecl`; VB6 and other stdcall-only hosts need a thunk.)
 *
 * Layouts: all numbers are little-endian.  The structures are packed to 4
 * bytes on every target but 64-bit Windows, which has its natural C layout.
 * On 32-bit targets both agree and the structures match the offsets given in
 * their comments exactly.  The two 64-bit targets differ in where the 8-byte
 * text pointers sit: on x86-64 Linux (libkovhasp.so.1, whose layout its first
 * release fixed) FeatRecord is 108 bytes with them at 84, 92 and 100, and
 * FeatFilter 32 bytes with them at 8, 16 and 24; on x64 Windows (bin/x64,
 * natural like every Windows x64 API) FeatRecord is 112 bytes, with 4 bytes
 * of padding at 84 and the pointers at 88, 96 and 104, and FeatFilter is the
 * same 32 bytes.  FeatDesc, LicTerms and LicDate never change.  A host that
 * declares the structures itself must use its target's layout.  Static
 * assertions at the end of this file pin each.
 *
 * Integers are 32-bit; counts and buffer sizes the host passes are unsigned,
 * results are signed.  Failures are reported by the return value only.
 *
 * Order: a list holds the records in page order, the order the service
 * lists them in; every query walks them so, and name lists come in the
 * order the page first names each.
 *
 * The header compiles as C89 (gcc and clang -std=c89 -pedantic), C99 and
 * later, and C++.
 */
#ifndef KOVHASP_H
#define KOVHASP_H

#define KOVHASP_VERSION_MAJOR 1
#define KOVHASP_VERSION_MINOR 1
#define KOVHASP_VERSION_PATCH 1
#define KOVHASP_VERSION_STRING "1.1.1"
#define KOVHASP_MODULE_NAME "Kovhasp-1_1_1.dll"

#ifndef RC_INVOKED /* the version resource reads the macros above only */

#include <stddef.h>
#include <stdint.h>

#if defined(KOVHASP_BUILDING) && !defined(_WIN32)
#define KOVHASP_API __attribute__((visibility("default")))
#else
#define KOVHASP_API /* Windows: the module's .def file names the exports */
#endif

/* The exports' calling convention, spelled out where a host's compiler may
   default to another one (32-bit x86: /Gz, -mrtd). */
#if defined(_WIN32) && !defined(_WIN64)
#define KOVHASP_CALL __cdecl
#elif defined(__i386__) && defined(__GNUC__)
#define KOVHASP_CALL __attribute__((cdecl))
#else
#define KOVHASP_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Access flags of FeatRecord.acc and FeatDesc.acc. */
#define ACC_LOC 1  /* "Loc": usable by a local program */
#define ACC_NET 2  /* "Net": usable over the network */
#define ACC_DISP 4 /* "Disp" */

/* Licence kinds of LicTerms.kind. */
#define LIC_PERPETUAL 1
#define LIC_EXECUTION 2 /* count: executions */
#define LIC_OTHER 3     /* no recognised form, or a time period without dates */
#define LIC_PERIOD 4    /* a time period with a start or an end date */

/* Bits of FeatFilter.mask. */
#define FF_LOCALITY 1
#define FF_HASPID 2
#define FF_VEN 4
#define FF_PRNAME 8

#ifndef _WIN64
#pragma pack(push, 4) /* the released layout: no padding before a pointer */
#endif

/* A date as the licence text writes it; numbers are not range-checked.  It
   is wall time of the machine the service runs on: no zone, no seconds.
   Only a LIC_PERIOD licence carries dates; one its text does not give is
   absent, which reads as wday -1 with every other field 0 (a text that
   names a day but no month reads as January, mon 0). */
typedef struct LicDate {
  int32_t wday; /*  0: 0 "Sun" .. 6 "Sat", -1 when none was recognised */
  int32_t mday; /*  4: day of the month, 1 .. 31 */
  int32_t mon;  /*  8: 0 "Jan" .. 11 "Dec" */
  int32_t year; /* 12: the full year, 2027 */
  int32_t hour; /* 16: 0 .. 23 */
  int32_t min;  /* 20: 0 .. 59 */
} LicDate;      /* 24 bytes */

/* The licence terms of one feature. */
typedef struct LicTerms {
  int32_t kind;  /*  0: LIC_PERPETUAL, LIC_EXECUTION, LIC_OTHER or LIC_PERIOD */
  int32_t count; /*  4: executions (kind 2) or the period's length in days (kinds 3, 4); -1 none */
  LicDate start; /*  8 */
  LicDate end;   /* 32 */
} LicTerms;      /* 56 bytes */

/* One feature as the licence manager lists it.  The three texts are
   zero-terminated and lie inside the FeatList that holds the record; a
   missing text is the empty text. */
typedef struct FeatRecord {
  uint32_t ndx;       /*  0: the "ndx" member; 0 when absent */
  int32_t fid;        /*  4: feature number, >= 0 */
  uint16_t acc;       /*  8: ACC_* flags; 0xFFFF when absent */
  uint8_t unusable;   /* 10: 1 or 0 */
  uint8_t isloc;      /* 11: 1 local key, 0 remote; 0xFF when absent */
  uint8_t ip[4];      /* 12: IPv4 address, first octet first; 0.0.0.0 when absent */
  LicTerms lic;       /* 16 */
  int32_t haspidLen;  /* 72: length of haspid in bytes */
  int32_t venLen;     /* 76: length of ven */
  int32_t prnameLen;  /* 80: length of prname */
  const char *haspid; /* 84 (x64 Windows: 88, after 4 bytes of padding): key identifier */
  const char *ven;    /* 88 (x86-64 Linux: 92; x64 Windows: 96): vendor text */
  const char *prname; /* 92 (x86-64 Linux: 100; x64 Windows: 104): product name */
} FeatRecord;         /* 96 bytes (x86-64 Linux: 108; x64 Windows: 112) */

/* The result of a scan: this header, `count` records at offset 8 (on every
   target), then the texts they point to.  One block; free it with
   KovHASPfreeFeatList. */
typedef struct FeatList {
  uint32_t slots; /* 0: equal to count */
  uint32_t count; /* 4: number of records that follow */
} FeatList;

/* The records of a list: `count` of them, in page order (the order the
   service lists them in, repeats and a key split by another's records kept;
   nothing capped). */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
static inline const FeatRecord *KovHASPrecords(const FeatList *list) {
  return (const FeatRecord *)(const void *)((const char *)list + sizeof(FeatList));
}
#else /* C89 has no inline functions: the same as a macro */
#define KovHASPrecords(list) ((const FeatRecord *)(const void *)((const char *)(list) + sizeof(FeatList)))
#endif

/* One feature's description, written by the feature queries. */
typedef struct FeatDesc {
  int32_t fid;      /* 0 */
  uint16_t acc;     /* 4: ACC_* flags */
  int16_t unusable; /* 6: 1 or 0 */
  LicTerms lic;     /* 8 */
} FeatDesc;         /* 64 bytes */

/* The selection of the _f queries.  A text is read only when its bit is set
   in `mask`; other bits are ignored. */
typedef struct FeatFilter {
  uint32_t mask;      /*  0: FF_* bits */
  int32_t locality;   /*  4: FF_LOCALITY: 0 any key, 1 local keys, else none */
  const char *haspid; /*  8: FF_HASPID: key identifier to equal */
  const char *ven;    /* 12 (64-bit: 16): FF_VEN: vendor text to equal */
  const char *prname; /* 16 (64-bit: 24): FF_PRNAME: product name to equal */
} FeatFilter;         /* 20 bytes (64-bit: 32) */

#ifndef _WIN64
#pragma pack(pop)
#endif

/* Name lists (SList) come back as one block: a null-terminated array of text
   pointers followed by the texts.  Free it with KovHASPfreeSList. */

/* ---- Scan and release ---------------------------------------------------- */

/* Fetches and parses the feature table.  localOnly != 0 keeps only features
   of local keys.  Returns null when the service cannot be reached, fails,
   or lists no feature: one null for every failure, and no time-out beyond
   the waits described at the top.  The scan module (kovscan.h) tells the
   failures apart, bounds the scan by a deadline and a size cap, and gives
   each licence with the service's own words.

   Sockets: on Windows the scan calls WSAStartup and WSACleanup itself; a
   host need not.  Do not scan from DllMain (Winsock may not be used under
   the loader lock) or from a signal handler. */
KOVHASP_API FeatList *KOVHASP_CALL KovHASPscandev(int localOnly);

/* One function under two names: frees any block the library returned.  A
   null block does nothing. */
KOVHASP_API void KOVHASP_CALL KovHASPfreeFeatList(void *block);
KOVHASP_API void KOVHASP_CALL KovHASPfreeSList(void *block);

/* ---- Features by key and product ------------------------------------------
   Records are selected by locality (localOnly != 0: local keys only), key
   (haspid, when not null) and product (prname, when not null), in page
   order; a run of selected records with the same feature number counts
   once, and the run's first record stands for it (its access, unusable
   flag and licence terms are the ones written).  A feature the page lists
   twice with other records between is counted twice.  The result is the
   number of features counted, which may exceed the entries written; 0 for an
   empty list, -1 for a null list.  venBuf (venBufLen bytes) receives the
   vendor text of the first feature counted, cut to fit and zero-terminated. */

KOVHASP_API int KOVHASP_CALL KovHASPgetFeats(const FeatList *list, int localOnly, const char *haspid,
                                             const char *prname, char *venBuf, unsigned venBufLen, int *fids,
                                             unsigned maxFids);
KOVHASP_API int KOVHASP_CALL KovHASPgetFeatdescs(const FeatList *list, int localOnly, const char *haspid,
                                                 const char *prname, char *venBuf, unsigned venBufLen, FeatDesc *descs,
                                                 unsigned maxDescs);
KOVHASP_API int KOVHASP_CALL KovHASPcountFeats(const FeatList *list, int localOnly, const char *haspid,
                                               const char *prname);

/* ---- Features through a filter record -------------------------------------
   As above, with the selection in *filter, which may also select by vendor
   text.  A null filter is answered like a null list. */

KOVHASP_API int KOVHASP_CALL KovHASPgetFeats_f(const FeatList *list, const FeatFilter *filter, int *fids,
                                               unsigned maxFids);
KOVHASP_API int KOVHASP_CALL KovHASPgetFeatdescs_f(const FeatList *list, const FeatFilter *filter, FeatDesc *descs,
                                                   unsigned maxDescs);
KOVHASP_API int KOVHASP_CALL KovHASPcountFeats_f(const FeatList *list, const FeatFilter *filter);

/* ---- Keys and products ------------------------------------------------------
   localOnly != 0 considers local keys only.  countOut may be null; when it
   is not, it receives the number of names found: 0 for a null list or when
   none is found.  A null result with a count above 0 means the heap refused
   the block. */

/* Number of keys: runs of records of one key, in page order; -1 for a null
   list. */
KOVHASP_API int KOVHASP_CALL KovHASPdevcount(const FeatList *list, int localOnly);
/* Key identifiers as an SList, one per run, or null when there is none.  A
   key whose records the page splits with another key's (A, B, A) is listed
   once per run: A, B, A.  A host that wants each key once drops repeats. */
KOVHASP_API char **KOVHASP_CALL KovHASPdevnames(const FeatList *list, int localOnly, int *countOut);
/* Distinct product names (of key haspid, or of all keys when null), in the
   order the page first names them, as an SList, or null when there is none.
   At most 255: past that the list is cut, and countOut says 255 all the
   same, so a host that needs every product walks the records itself
   (KovHASPrecords). */
KOVHASP_API char **KOVHASP_CALL KovHASPprodnames(const FeatList *list, int localOnly, const char *haspid,
                                                 int *countOut);
/* Copies the vendor text of the key's first feature into buf (bufLen bytes,
   cut to fit and zero-terminated).  Returns 0, also when it cut the text
   (compare strlen(buf) with bufLen - 1, or read the record's venLen), or -1
   when no feature of the key was found. */
KOVHASP_API int KOVHASP_CALL KovHASPkeyserie(const FeatList *list, int localOnly, const char *haspid, char *buf,
                                             unsigned bufLen);

/* ---- Layout checks ------------------------------------------------------- */

#if defined(__cplusplus)
#define KOVHASP_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KOVHASP_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define KOVHASP_ASSERT(cond, name) typedef char kovhasp_assert_##name[(cond) ? 1 : -1]
#endif

KOVHASP_ASSERT(sizeof(LicDate) == 24, licdate_size);
KOVHASP_ASSERT(offsetof(LicDate, min) == 20, licdate_min);
KOVHASP_ASSERT(sizeof(LicTerms) == 56, licterms_size);
KOVHASP_ASSERT(offsetof(LicTerms, count) == 4, licterms_count);
KOVHASP_ASSERT(offsetof(LicTerms, start) == 8, licterms_start);
KOVHASP_ASSERT(offsetof(LicTerms, end) == 32, licterms_end);
KOVHASP_ASSERT(sizeof(FeatDesc) == 64, featdesc_size);
KOVHASP_ASSERT(offsetof(FeatDesc, acc) == 4, featdesc_acc);
KOVHASP_ASSERT(offsetof(FeatDesc, unusable) == 6, featdesc_unusable);
KOVHASP_ASSERT(offsetof(FeatDesc, lic) == 8, featdesc_lic);
KOVHASP_ASSERT(sizeof(FeatList) == 8, featlist_header);
KOVHASP_ASSERT(offsetof(FeatRecord, fid) == 4, featrecord_fid);
KOVHASP_ASSERT(offsetof(FeatRecord, acc) == 8, featrecord_acc);
KOVHASP_ASSERT(offsetof(FeatRecord, unusable) == 10, featrecord_unusable);
KOVHASP_ASSERT(offsetof(FeatRecord, isloc) == 11, featrecord_isloc);
KOVHASP_ASSERT(offsetof(FeatRecord, ip) == 12, featrecord_ip);
KOVHASP_ASSERT(offsetof(FeatRecord, lic) == 16, featrecord_lic);
KOVHASP_ASSERT(offsetof(FeatRecord, haspidLen) == 72, featrecord_haspidlen);
KOVHASP_ASSERT(offsetof(FeatRecord, venLen) == 76, featrecord_venlen);
KOVHASP_ASSERT(offsetof(FeatRecord, prnameLen) == 80, featrecord_prnamelen);
KOVHASP_ASSERT(offsetof(FeatFilter, locality) == 4, featfilter_locality);
KOVHASP_ASSERT(offsetof(FeatFilter, haspid) == 8, featfilter_haspid);
#if UINTPTR_MAX == 0xFFFFFFFFu
KOVHASP_ASSERT(offsetof(FeatRecord, haspid) == 84, featrecord_haspid_32);
KOVHASP_ASSERT(offsetof(FeatRecord, ven) == 88, featrecord_ven_32);
KOVHASP_ASSERT(offsetof(FeatRecord, prname) == 92, featrecord_prname_32);
KOVHASP_ASSERT(sizeof(FeatRecord) == 96, featrecord_size_32);
KOVHASP_ASSERT(offsetof(FeatFilter, ven) == 12, featfilter_ven_32);
KOVHASP_ASSERT(offsetof(FeatFilter, prname) == 16, featfilter_prname_32);
KOVHASP_ASSERT(sizeof(FeatFilter) == 20, featfilter_size_32);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu && defined(_WIN64)
KOVHASP_ASSERT(offsetof(FeatRecord, haspid) == 88, featrecord_haspid_win64);
KOVHASP_ASSERT(offsetof(FeatRecord, ven) == 96, featrecord_ven_win64);
KOVHASP_ASSERT(offsetof(FeatRecord, prname) == 104, featrecord_prname_win64);
KOVHASP_ASSERT(sizeof(FeatRecord) == 112, featrecord_size_win64);
KOVHASP_ASSERT(offsetof(FeatFilter, ven) == 16, featfilter_ven_win64);
KOVHASP_ASSERT(offsetof(FeatFilter, prname) == 24, featfilter_prname_win64);
KOVHASP_ASSERT(sizeof(FeatFilter) == 32, featfilter_size_win64);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
KOVHASP_ASSERT(offsetof(FeatRecord, haspid) == 84, featrecord_haspid_64);
KOVHASP_ASSERT(offsetof(FeatRecord, ven) == 92, featrecord_ven_64);
KOVHASP_ASSERT(offsetof(FeatRecord, prname) == 100, featrecord_prname_64);
KOVHASP_ASSERT(sizeof(FeatRecord) == 108, featrecord_size_64);
KOVHASP_ASSERT(offsetof(FeatFilter, ven) == 16, featfilter_ven_64);
KOVHASP_ASSERT(offsetof(FeatFilter, prname) == 24, featfilter_prname_64);
KOVHASP_ASSERT(sizeof(FeatFilter) == 32, featfilter_size_64);
#endif
#undef KOVHASP_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */
#endif /* KOVHASP_H */
