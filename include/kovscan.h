/* kovscan.h -- the whole scan of the local licence manager, for host programs.
 *
 * Kovscan is the scan that the kovhasp tool itself runs, behind a C ABI of
 * its own: it asks the licence manager's web interface on 127.0.0.1:1947
 * for its feature table page, bounded by a deadline and a size cap, tells
 * how the exchange ended in one word, and reports every record of the page
 * with its licence as the service means it, its own words included.  It
 * sits beside Kovhasp-1_1_1.dll and libkovhasp.so.1 and shares nothing with
 * them at run time: a host may load either or both.
 *
 * Use:
 *   kovscan_options o;
 *   kovscan_report *r = NULL;
 *   memset(&o, 0, sizeof o);
 *   o.size = sizeof o;                       -- always; the rest may stay 0
 *   o.deadline_ms = 5000;
 *   if (kovscan_scan(&o, &r) == KOVSCAN_LISTED) {
 *     const kovscan_feature *f = kovscan_record(r, 0);   -- r->count of them
 *     printf("%s %d\n", r->texts + f->key_at, (int)f->feature);
 *   }
 *   kovscan_free(r);                          -- a null report does nothing
 *
 * The modules: "Kovscan-1.dll" on Windows, 32-bit (bin/x86) and 64-bit
 * (bin/x64), which exports the functions below by their undecorated names
 * and imports only system DLLs (KERNEL32, msvcrt, WS2_32); libkovscan.so.1
 * on Linux (x86-64 and i386).  The module's name carries the ABI's major
 * version: a change that breaks this header gets a new module.  Within one
 * major version, structures only grow at their end, and each carries its
 * size (`size`, `record_size`) so that old and new hosts and libraries work
 * together.
 *
 * Calling convention: plain C functions with the C convention (cdecl,
 * spelled KOVSCAN_CALL on 32-bit x86, so hosts built with /Gz or -mrtd call
 * right; Delphi: `cdecl`).
 *
 * Threads: the library keeps no state, starts no thread and takes no lock.
 * Any number of threads may scan at once, each into its own report; a
 * report is read-only once returned, so several threads may read one.
 * Sockets: on Windows each scan calls WSAStartup and WSACleanup itself; the
 * host need not.  Do not scan from DllMain (Winsock may not be used under
 * the loader lock) or from a signal handler.
 *
 * Memory: a report is one allocation from the heap of the C runtime the
 * library was linked with, holding no pointer outside itself.  Free it with
 * kovscan_free, never with the host's free(): the DLL carries its own C
 * runtime.  Options are only read during the call.
 *
 * Texts: every text is the bytes the service sent between the quotes,
 * copied unchanged (no escape decoded, no character set assumed; they may
 * hold bytes that are not UTF-8) and followed by one zero byte inside the
 * report.  A text may itself hold a zero byte: its length says where it
 * ends.
 *
 * Numbers: all little-endian.  No structure below holds a pointer but
 * kovscan_report, so records have one layout on every target; the static
 * assertions at the end of this file pin it.
 */
#ifndef KOVSCAN_H
#define KOVSCAN_H

/* This header's version; kovscan_version() gives the library's. */
#define KOVSCAN_VERSION_MAJOR 1
#define KOVSCAN_VERSION_MINOR 0
#define KOVSCAN_VERSION_PATCH 0
#define KOVSCAN_VERSION_STRING "1.0.0"
#define KOVSCAN_MODULE_NAME "Kovscan-1.dll"

#ifndef RC_INVOKED /* the version resource reads the macros above only */

#include <stddef.h>
#include <stdint.h>

#if defined(KOVSCAN_BUILDING) && !defined(_WIN32)
#define KOVSCAN_API __attribute__((visibility("default")))
#else
#define KOVSCAN_API /* Windows: the module's .def file names the exports */
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define KOVSCAN_CALL __cdecl
#elif defined(__i386__) && defined(__GNUC__)
#define KOVSCAN_CALL __attribute__((cdecl))
#else
#define KOVSCAN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Outcomes ---------------------------------------------------------------
   How a scan ended, one code each, with the word kovscan_outcome_word gives
   (the words the kovhasp tool prints). */
#define KOVSCAN_LISTED 0     /* "listed": a whole HTTP 200 page with one or more records */
#define KOVSCAN_EMPTY 1      /* "empty": a whole HTTP 200 page that lists no record */
#define KOVSCAN_REFUSED 2    /* "refused": nothing accepted the connection (no service) */
#define KOVSCAN_CLOSED 3     /* "closed": accepted, then closed before a byte of answer */
#define KOVSCAN_RESET 4      /* "reset": the connection was reset */
#define KOVSCAN_TRUNCATED 5  /* "truncated": the answer ended before the length its head gave */
#define KOVSCAN_HTTP_ERROR 6 /* "http_error": an answer that is not HTTP 200 (see http_status) */
#define KOVSCAN_STALLED 7    /* "stalled": no byte moved for stall_ms */
#define KOVSCAN_TIMEOUT 8    /* "timeout": the scan passed deadline_ms */
#define KOVSCAN_TOO_LARGE 9  /* "too_large": the answer passed page_cap */
#define KOVSCAN_NO_MEMORY 10 /* "no_memory": the heap refused */
#define KOVSCAN_INVALID (-1) /* "invalid": bad arguments; nothing was scanned */

/* ---- Options ----------------------------------------------------------------
   Zero in any field means its default. */
typedef struct kovscan_options {
  uint32_t size;       /*  0: sizeof(kovscan_options), set by the host: at least 20 */
  int32_t local_only;  /*  4: nonzero: only records of keys the service does not mark remote */
  int32_t deadline_ms; /*  8: most milliseconds for the whole scan, from its start; 0: no deadline */
  int32_t stall_ms;    /* 12: most milliseconds without a byte moving; 0: 10000 */
  uint32_t page_cap;   /* 16: most bytes of answer read, head included; 0: 128 MiB; at most 2 GiB - 2 */
} kovscan_options;     /* 20 bytes */

/* ---- Licences -----------------------------------------------------------------
   Kinds of kovscan_licence.kind, with the word kovscan_kind_word gives. */
#define KOVSCAN_PERPETUAL 1  /* "perpetual" */
#define KOVSCAN_EXECUTIONS 2 /* "executions": count is the executions */
#define KOVSCAN_OTHER 3      /* "other": the service's own words in text; count a period's days, if it gave them */
#define KOVSCAN_PERIOD 4     /* "period": a time period; count its days, start and end as given */
#define KOVSCAN_EXPIRATION 5 /* "expiration": "Expiration Date: Sun Jan 31, 2027 23:59"; end is that date */
#define KOVSCAN_EXPIRED 6    /* "expired": "Expired"; no date */

/* Bits of kovscan_licence.has. */
#define KOVSCAN_HAS_START 1         /* start is a real calendar minute */
#define KOVSCAN_HAS_END 2           /* end is a real calendar minute */
#define KOVSCAN_HAS_TEXT 4          /* the record had licence words (text_at, text_len) */
#define KOVSCAN_HAS_START_SECONDS 8 /* start_seconds is set */
#define KOVSCAN_HAS_END_SECONDS 16  /* end_seconds is set */

/* A minute as the service writes it: wall time of the machine the service
   runs on, with no zone.  Given only when it names a real minute of the
   Gregorian calendar (years 1 to 9999). */
typedef struct kovscan_date {
  int32_t year;    /*  0: the full year, 2027 */
  int32_t month;   /*  4: 1 January .. 12 December */
  int32_t day;     /*  8: 1 .. 31 */
  int32_t hour;    /* 12: 0 .. 23 */
  int32_t minute;  /* 16: 0 .. 59 */
  int32_t weekday; /* 20: 0 Sunday .. 6 Saturday as the text names it (not checked); -1 none */
} kovscan_date;    /* 24 bytes */

/* One record's licence, as the service means it: the terms the page's
   structured form gives, and where it gives none the service's own words,
   read as the kovhasp tool reads them. */
typedef struct kovscan_licence {
  int32_t kind;          /*  0: KOVSCAN_PERPETUAL .. KOVSCAN_EXPIRED */
  int32_t count;         /*  4: executions (EXECUTIONS) or days (PERIOD, OTHER); -1 when none */
  uint32_t has;          /*  8: KOVSCAN_HAS_* bits: which fields below are given */
  uint32_t text_at;      /* 12: the service's own words: offset in the report's texts */
  uint32_t text_len;     /* 16: their bytes (0, at an empty text, without KOVSCAN_HAS_TEXT) */
  uint32_t reserved;     /* 20: 0 */
  kovscan_date start;    /* 24: with KOVSCAN_HAS_START; zeros otherwise */
  kovscan_date end;      /* 48: with KOVSCAN_HAS_END; zeros otherwise */
  int64_t start_seconds; /* 72: start as Unix time (seconds since 1970-01-01 00:00 UTC), read in this */
  int64_t end_seconds;   /* 80:   machine's local zone, as the service writes local time; 0 when not set */
} kovscan_licence;       /* 88 bytes */

/* Access bits of kovscan_feature.access. */
#define KOVSCAN_ACCESS_LOC 1       /* "Loc": usable by a local program */
#define KOVSCAN_ACCESS_NET 2       /* "Net": usable over the network */
#define KOVSCAN_ACCESS_DISP 4      /* "Disp" */
#define KOVSCAN_ACCESS_NONE 0xFFFF /* the page gave no access */

/* One record of the page.  Texts are offsets into the report's `texts`:
   r->texts + f->key_at is the key's first byte, followed by key_len bytes
   and a zero.  Records with equal texts may share one offset (a run of one
   key does), so a host may decode each offset once. */
typedef struct kovscan_feature {
  uint32_t ndx;            /*   0: the record's "ndx" member; 0 when absent */
  int32_t feature;         /*   4: the feature number, >= 0 */
  uint32_t access;         /*   8: KOVSCAN_ACCESS_* bits, or KOVSCAN_ACCESS_NONE */
  int32_t unusable;        /*  12: 1 or 0 */
  int32_t local;           /*  16: 1 local key, 0 remote, -1 when the page does not say (counts as local) */
  uint8_t address[4];      /*  20: IPv4 address, first octet first; 0.0.0.0 when none */
  uint32_t key_at;         /*  24: key identifier */
  uint32_t key_len;        /*  28 */
  uint32_t vendor_at;      /*  32: vendor text */
  uint32_t vendor_len;     /*  36 */
  uint32_t product_at;     /*  40: product name; an empty text when the page gives none */
  uint32_t product_len;    /*  44 */
  kovscan_licence licence; /*  48 */
} kovscan_feature;         /* 136 bytes */

/* The result of one scan: one block, freed with kovscan_free. */
typedef struct kovscan_report {
  uint32_t size;                   /*  0: sizeof(kovscan_report) as this library lays it out */
  int32_t outcome;                 /*  4: KOVSCAN_LISTED .. KOVSCAN_NO_MEMORY */
  int32_t http_status;             /*  8: the answer's status code; 0 without an answer or when not HTTP */
  uint32_t count;                  /* 12: records: every record of the page in page order, repeats and split */
                                   /*     keys kept, nothing capped; 0 unless listed */
  uint32_t record_size;            /* 16: bytes from one record to the next (>= 136): step by it */
  uint32_t page_bytes;             /* 20: bytes of answer received */
  uint32_t text_bytes;             /* 24: bytes of `texts` */
  uint32_t reserved;               /* 28: 0 */
  const kovscan_feature *features; /* 32: the first record; kovscan_record finds each */
  const char *texts;               /* 36 (64-bit: 40): the texts the records point into */
} kovscan_report;                  /* 40 bytes (64-bit: 48) */

/* Scans the licence manager on 127.0.0.1:1947 with `options` (null: every
   default) in the caller's thread, for at most deadline_ms when given.
   Returns the outcome, and in *report a new report of it, whatever the
   outcome, or null when the heap refused even that (KOVSCAN_NO_MEMORY).
   KOVSCAN_INVALID, with *report null, when report is null or options->size
   is below 20. */
KOVSCAN_API int KOVSCAN_CALL kovscan_scan(const kovscan_options *options, kovscan_report **report);

/* Frees a report.  Null does nothing. */
KOVSCAN_API void KOVSCAN_CALL kovscan_free(kovscan_report *report);

/* The outcome's word: "listed", "empty", "refused", "closed", "reset",
   "truncated", "http_error", "stalled", "timeout", "too_large",
   "no_memory", "invalid"; "unknown" for any other number.  Static text. */
KOVSCAN_API const char *KOVSCAN_CALL kovscan_outcome_word(int outcome);

/* The kind's word: "perpetual", "executions", "other", "period",
   "expiration", "expired"; "unknown" for any other number.  Static text. */
KOVSCAN_API const char *KOVSCAN_CALL kovscan_kind_word(int kind);

/* The library's version, "1.0.0" (KOVSCAN_VERSION_STRING of its build). */
KOVSCAN_API const char *KOVSCAN_CALL kovscan_version(void);

/* Record i (0 .. count - 1) of a report, stepping by its record_size; null
   past the end. */
#define kovscan_record(report, i)                                                                       \
  ((i) < (report)->count ? (const kovscan_feature *)(const void *)((const char *)(report)->features +   \
                                                                   (size_t)(i) * (report)->record_size) \
                         : (const kovscan_feature *)0)

/* ---- Layout checks ------------------------------------------------------- */

#if defined(__cplusplus)
#define KOVSCAN_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KOVSCAN_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define KOVSCAN_ASSERT(cond, name) typedef char kovscan_assert_##name[(cond) ? 1 : -1]
#endif

KOVSCAN_ASSERT(sizeof(kovscan_options) == 20, options_size);
KOVSCAN_ASSERT(sizeof(kovscan_date) == 24, date_size);
KOVSCAN_ASSERT(offsetof(kovscan_licence, start) == 24, licence_start);
KOVSCAN_ASSERT(offsetof(kovscan_licence, end) == 48, licence_end);
KOVSCAN_ASSERT(offsetof(kovscan_licence, start_seconds) == 72, licence_start_seconds);
KOVSCAN_ASSERT(offsetof(kovscan_licence, end_seconds) == 80, licence_end_seconds);
KOVSCAN_ASSERT(sizeof(kovscan_licence) == 88, licence_size);
KOVSCAN_ASSERT(offsetof(kovscan_feature, address) == 20, feature_address);
KOVSCAN_ASSERT(offsetof(kovscan_feature, product_len) == 44, feature_product_len);
KOVSCAN_ASSERT(offsetof(kovscan_feature, licence) == 48, feature_licence);
KOVSCAN_ASSERT(sizeof(kovscan_feature) == 136, feature_size);
KOVSCAN_ASSERT(offsetof(kovscan_report, features) == 32, report_features);
KOVSCAN_ASSERT(sizeof(kovscan_report) == 32 + 2 * sizeof(void *), report_size);
#undef KOVSCAN_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* RC_INVOKED */
#endif /* KOVSCAN_H */
