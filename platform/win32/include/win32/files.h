// Files: open with access, sharing and disposition; read, write, 64-bit
// positions, size, attributes, temporary names, rename, copy, delete,
// folders, searches with wildcards and disk free space.
//
// Every path goes through OrvNormalizePath (paths.h) first: '\' and '/'
// both separate, drive letters and UNC prefixes are ignored.
#pragma once

#include "win32/types.h"

// Access.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

// Sharing: an open that leaves out the other side's share bit holds an
// advisory lock on the file; a conflicting open (in any process, this one
// included) fails with ERROR_SHARING_VIOLATION.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Dispositions.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attributes and flags.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// Positions.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Rename.
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// Error numbers of the file services beyond those in types.h.
#ifndef ERROR_CANNOT_MAKE
#define ERROR_CANNOT_MAKE 82L
#endif
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif
#ifndef ERROR_CURRENT_DIRECTORY
#define ERROR_CURRENT_DIRECTORY 16L
#endif

// A positional request: ReadFile and WriteFile with an OVERLAPPED record
// read or write at Offset/OffsetHigh and complete before they return (the
// file position is left alone). hEvent is not signalled.
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA, *PWIN32_FIND_DATAA;
typedef WIN32_FIND_DATAA WIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAA LPWIN32_FIND_DATA;

// Open or create. Returns INVALID_HANDLE_VALUE and sets the last error on
// failure; with OPEN_ALWAYS / CREATE_ALWAYS on an existing file the last
// error is ERROR_ALREADY_EXISTS after success, otherwise 0.
ORV_WIN32 HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                             LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                             DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                             HANDLE hTemplateFile);
ORV_WIN32 BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                        LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
// A short write (full disk) fails with ERROR_DISK_FULL and reports the
// bytes that were written.
ORV_WIN32 BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                         LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
ORV_WIN32 DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                               DWORD dwMoveMethod);
ORV_WIN32 BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                                PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod);
ORV_WIN32 DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
ORV_WIN32 BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// Creation time is the birth time where the file system keeps one, else
// the time of the last change of the file's status.
ORV_WIN32 BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                           LPFILETIME lpLastWriteTime);
ORV_WIN32 BOOL FlushFileBuffers(HANDLE hFile);
ORV_WIN32 BOOL SetEndOfFile(HANDLE hFile);

ORV_WIN32 BOOL DeleteFileA(LPCSTR lpFileName);
ORV_WIN32 BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
// MOVEFILE_REPLACE_EXISTING replaces the target atomically;
// MOVEFILE_COPY_ALLOWED copies across file systems.
ORV_WIN32 BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// Copies to a temporary name in the target's folder and renames it into
// place, so a reader never sees a half-written target.
ORV_WIN32 BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);

// Read-only comes from the permission bits, hidden from a leading '.',
// system from a file that is neither a regular file nor a folder (a
// device, a pipe, a socket).
ORV_WIN32 DWORD GetFileAttributesA(LPCSTR lpFileName);
// Only FILE_ATTRIBUTE_READONLY has an effect (clears or sets write bits).
ORV_WIN32 BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);

// uUnique 0: a new unique name "<prefix up to 3 chars><hex>.tmp" is made
// and the file created empty; otherwise the name is made from uUnique and
// nothing is created. Returns the number used, 0 on failure.
ORV_WIN32 UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                                LPSTR lpTempFileName);
// $TMPDIR or /tmp, with a trailing '/'. Returns the length written, or the
// size needed (with its terminator) when the buffer is too small.
ORV_WIN32 DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

ORV_WIN32 BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
ORV_WIN32 BOOL RemoveDirectoryA(LPCSTR lpPathName);

// The pattern's last component may hold '*' and '?'. FindClose (or
// CloseHandle) ends the search.
ORV_WIN32 HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
ORV_WIN32 BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
ORV_WIN32 BOOL FindClose(HANDLE hFindFile);

// Free space of the file system that holds the path (its folder when the
// path names a file; the current folder when NULL).
ORV_WIN32 BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                                 LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                                 LPDWORD lpTotalNumberOfClusters);
ORV_WIN32 BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName,
                                   PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                   PULARGE_INTEGER lpTotalNumberOfBytes,
                                   PULARGE_INTEGER lpTotalNumberOfFreeBytes);

// The file-system name of the volume holding the path: "FAT16" or "FAT32"
// for FAT volumes (by their cluster count), otherwise the Linux name in
// capitals ("EXT4", "TMPFS", ...). The volume name is empty, the serial
// number comes from the file-system id.
ORV_WIN32 BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer,
                                     DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                                     LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                                     LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);

// Test hook: what GetDiskFreeSpaceA, GetDiskFreeSpaceExA and
// GetVolumeInformationA report for one folder (the folder itself, or a file
// directly in it): freeBytes as the free space (available, total free and
// total alike) and, when lpFileSystemName is not NULL, that file-system
// name. Setting a folder again replaces its values; a NULL folder removes
// every setting.
ORV_WIN32 void OrvSetVolumeForTest(LPCSTR lpFolder, ULONGLONG freeBytes, LPCSTR lpFileSystemName);

// Both return the length written without the terminator, or the size
// needed with the terminator when the buffer is too small, 0 on failure.
ORV_WIN32 DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                                 LPSTR* lpFilePart);
ORV_WIN32 DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
ORV_WIN32 BOOL SetCurrentDirectoryA(LPCSTR lpPathName);

// The Windows error number for an errno value (ENOENT -> 2, EACCES -> 5,
// ENOSPC -> 112, EEXIST -> 183, ...).
ORV_WIN32 DWORD OrvErrorFromErrno(int err);
