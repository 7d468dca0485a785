// The registry and profile (INI) files.
//
// The registry is a text file named by ORV_REGISTRY, by default
// $XDG_CONFIG_HOME/orv/registry (or ~/.config/orv/registry). Every call
// reads it afresh; changes are written to a temporary file that is renamed
// into place, under a lock file, so concurrent writers lose nothing.
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE are kept apart. Key and value
// names are case-insensitive and keep their case. Results are Windows
// error numbers: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing key or
// value, ERROR_MORE_DATA when a buffer is too small.
#pragma once

#include "win32/types.h"

typedef LONG LSTATUS;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

// Access (recorded, not enforced).
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif
#ifndef ERROR_CANTOPEN
#define ERROR_CANTOPEN 1011L
#endif
#ifndef ERROR_CANTREAD
#define ERROR_CANTREAD 1012L
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

ORV_WIN32 LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                  DWORD dwOptions, REGSAM samDesired,
                                  const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                  PHKEY phkResult, LPDWORD lpdwDisposition);
ORV_WIN32 LSTATUS RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
ORV_WIN32 LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                PHKEY phkResult);
ORV_WIN32 LSTATUS RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
// lpData NULL with lpcbData: the size is returned. A buffer too small:
// ERROR_MORE_DATA with the size needed in *lpcbData. REG_SZ data carries
// its terminator.
ORV_WIN32 LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
ORV_WIN32 LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                 const BYTE* lpData, DWORD cbData);
ORV_WIN32 LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise).
ORV_WIN32 LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Subkeys and values in the order they were created; ERROR_NO_MORE_ITEMS
// past the last.
ORV_WIN32 LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                PFILETIME lpftLastWriteTime);
ORV_WIN32 LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                                LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData);
ORV_WIN32 LSTATUS RegFlushKey(HKEY hKey);
ORV_WIN32 LSTATUS RegCloseKey(HKEY hKey);

// Profile files. A file name without a folder is looked for in the folder
// of the calling library; one starting with ".\" or "./" in the current
// folder. Sections and keys are case-insensitive.
//
// GetPrivateProfileStringA: section NULL lists the section names, key NULL
// the keys of the section (each terminated, the list ending with an empty
// string). Returns the characters copied without the terminator (size - 1,
// or size - 2 for a list, when cut). The default is used, with its
// trailing blanks removed, when the key is missing.
ORV_WIN32 DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                         LPSTR lpReturnedString, DWORD nSize,
                                         LPCSTR lpFileName);
// The value's leading decimal number (a sign, or "0x" hex, allowed); the
// default when the key is missing; 0 when it holds no number.
ORV_WIN32 UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                     LPCSTR lpFileName);
// lpString NULL deletes the key; lpKeyName NULL deletes the section.
ORV_WIN32 BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                          LPCSTR lpFileName);
// Test hook: from now on every write of the key `key` in section `section`
// (both compared without case; key NULL: every key of the section, and the
// section's deletion) fails with ERROR_WRITE_FAULT and leaves the file as
// it was, so that a save can fail part-way. section NULL: writes work again.
ORV_WIN32 void OrvFailProfileWrites(LPCSTR section, LPCSTR key);
// A name without a folder is resolved against the calling code's module,
// which the macros below pass along (a tail call would hide the caller).
ORV_WIN32 DWORD OrvGetPrivateProfileStringFrom(LPCSTR lpAppName, LPCSTR lpKeyName,
                                               LPCSTR lpDefault, LPSTR lpReturnedString,
                                               DWORD nSize, LPCSTR lpFileName, const void* caller);
ORV_WIN32 UINT OrvGetPrivateProfileIntFrom(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                           LPCSTR lpFileName, const void* caller);
ORV_WIN32 BOOL OrvWritePrivateProfileStringFrom(LPCSTR lpAppName, LPCSTR lpKeyName,
                                                LPCSTR lpString, LPCSTR lpFileName,
                                                const void* caller);
#define ORV_PROFILE_CODE_ADDRESS() \
  (__extension__({ const void* orv_pc_; __asm__("leaq 0(%%rip), %0" : "=r"(orv_pc_)); orv_pc_; }))
#define GetPrivateProfileStringA(app, key, def, out, size, file) \
  OrvGetPrivateProfileStringFrom((app), (key), (def), (out), (size), (file), ORV_PROFILE_CODE_ADDRESS())
#define GetPrivateProfileIntA(app, key, def, file) \
  OrvGetPrivateProfileIntFrom((app), (key), (def), (file), ORV_PROFILE_CODE_ADDRESS())
#define WritePrivateProfileStringA(app, key, value, file) \
  OrvWritePrivateProfileStringFrom((app), (key), (value), (file), ORV_PROFILE_CODE_ADDRESS())
#define GetPrivateProfileString GetPrivateProfileStringA
#define GetPrivateProfileInt GetPrivateProfileIntA
#define WritePrivateProfileString WritePrivateProfileStringA
