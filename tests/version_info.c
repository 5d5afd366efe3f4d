/* version_info FILE FILEVERSION PRODUCTVERSION (each MAJOR.MINOR.PATCH):
   reads FILE's version resource as Windows does (GetFileVersionInfoW,
   VerQueryValueW) and checks that its fixed file version and FileVersion
   string are the first, and its fixed product version and ProductVersion
   string the second.  Exits 0 when they are, and prints what it read. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* Mismatches are counted rather than ending the run, so one run shows all the versions that
   differ; the exit code comes from this count. */
static int failures;

static void same(const char *what, const char *got, const char *want) {
  printf("%s: %s\n", what, got);
  if (strcmp(got, want) != 0) {
    printf("  FAILED: want %s\n", want);
    ++failures;
  }
}

int wmain(int argc, wchar_t **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: version_info FILE FILEVERSION PRODUCTVERSION\n");
    return 2;
  }
  char want[2][64], quad[2][64], got[256];
  for (int i = 0; i < 2; ++i) {
    WideCharToMultiByte(CP_UTF8, 0, argv[2 + i], -1, want[i], sizeof want[i], NULL, NULL);
    snprintf(quad[i], sizeof quad[i], "%s.0", want[i]);
  }
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) {
    printf("FAILED: no version resource (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  void *info = malloc(size);
  if (!info || !GetFileVersionInfoW(argv[1], 0, size, info)) return 1;

  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueW(info, L"\\", (void **)&fixed, &length) || length < sizeof *fixed ||
      fixed->dwSignature != 0xFEEF04BD) {
    printf("FAILED: no fixed file information\n");
    return 1;
  }
  snprintf(got, sizeof got, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
           (unsigned long)LOWORD(fixed->dwFileVersionLS));
  same("fixed file version", got, quad[0]);
  snprintf(got, sizeof got, "%lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwProductVersionMS),
           (unsigned long)LOWORD(fixed->dwProductVersionMS), (unsigned long)HIWORD(fixed->dwProductVersionLS),
           (unsigned long)LOWORD(fixed->dwProductVersionLS));
  same("fixed product version", got, quad[1]);

  /* The strings of the first translation the resource names. */
  struct {
    WORD language, codepage;
  } *translation = NULL;
  if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void **)&translation, &length) || length < 4) {
    printf("FAILED: no translation\n");
    return 1;
  }
  const wchar_t *names[] = {L"FileVersion", L"ProductVersion"};
  for (int i = 0; i < 2; ++i) {
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codepage, names[i]);
    wchar_t *value = NULL;
    char name[32];
    WideCharToMultiByte(CP_UTF8, 0, names[i], -1, name, sizeof name, NULL, NULL);
    if (!VerQueryValueW(info, path, (void **)&value, &length) || !value) {
      printf("FAILED: no %s\n", name);
      ++failures;
      continue;
    }
    WideCharToMultiByte(CP_UTF8, 0, value, -1, got, sizeof got, NULL, NULL);
    same(name, got, want[i]);
  }
  free(info);
  printf("version_info: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
