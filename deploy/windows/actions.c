/* kovhasp-msi-actions.dll: the installer's deferred actions, inside the MSI
   only.  RunKovhasp runs the command line its CustomActionData holds
   (kovhasp.exe service install|uninstall ...), hands every line the
   program writes to the installer as a message of its own, which the
   verbose log (/l*v) keeps, and on a failure the program's last words as an
   error message, and fails the action: msiexec then ends with 1603. */
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <stdlib.h>
#include <string.h>

/* One message: `text` as field 1, the template "[1]" showing it whole. */
static void say(MSIHANDLE install, INSTALLMESSAGE kind, const wchar_t *text) {
  MSIHANDLE record = MsiCreateRecord(1);
  if (!record) return;
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, text);
  MsiProcessMessage(install, kind, record);
  MsiCloseHandle(record);
}

/* `n` bytes of UTF-8 as a new UTF-16 string (free it), or null. */
static wchar_t *widen(const char *s, int n) {
  int w = MultiByteToWideChar(CP_UTF8, 0, s, n, NULL, 0);
  wchar_t *out = (wchar_t *)malloc(((size_t)w + 1) * sizeof(wchar_t));
  if (!out) return NULL;
  MultiByteToWideChar(CP_UTF8, 0, s, n, out, w);
  out[w] = 0;
  return out;
}

UINT __stdcall RunKovhasp(MSIHANDLE install) {
  DWORD size = 0;
  wchar_t empty[1] = {0};
  MsiGetPropertyW(install, L"CustomActionData", empty, &size);
  wchar_t *command = (wchar_t *)calloc((size_t)size + 1, sizeof(wchar_t));
  if (!command) return ERROR_INSTALL_FAILURE;
  ++size;
  MsiGetPropertyW(install, L"CustomActionData", command, &size);
  say(install, INSTALLMESSAGE_INFO, command);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE reader = NULL, writer = NULL;
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
  if (!CreatePipe(&reader, &writer, &inherit, 0)) {
    free(command);
    return ERROR_INSTALL_FAILURE;
  }
  SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start;
  memset(&start, 0, sizeof start);
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nul;
  start.hStdOutput = writer;
  start.hStdError = writer;
  PROCESS_INFORMATION process;
  const BOOL started = CreateProcessW(NULL, command, NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &start, &process);
  CloseHandle(writer);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(reader);
    say(install, INSTALLMESSAGE_ERROR, L"kovhasp: cannot run kovhasp.exe");
    free(command);
    return ERROR_INSTALL_FAILURE;
  }

  /* Everything it says, then line by line: its output is short. */
  char *text = NULL;
  size_t length = 0, capacity = 0;
  for (;;) {
    if (capacity - length < 4096) {
      char *more = (char *)realloc(text, capacity + 65536);
      if (!more) break;
      text = more;
      capacity += 65536;
    }
    DWORD got = 0;
    if (!ReadFile(reader, text + length, (DWORD)(capacity - length), &got, NULL) || got == 0) break;
    length += got;
  }
  CloseHandle(reader);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);

  wchar_t *last = NULL;
  size_t at = 0;
  while (text && at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    if (stop > at) {
      wchar_t *line = widen(text + at, (int)(stop - at));
      if (line) {
        say(install, INSTALLMESSAGE_INFO, line);
        free(last);
        last = line;
      }
    }
    at = end + 1;
  }
  free(text);
  if (status != 0) {
    say(install, INSTALLMESSAGE_ERROR, last ? last : L"kovhasp: kovhasp.exe failed and said nothing");
  }
  free(last);
  free(command);
  return status == 0 ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}
