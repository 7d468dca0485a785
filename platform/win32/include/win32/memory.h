// Memory services: moveable global memory, local memory and named file
// mappings backed by POSIX shared memory.
#pragma once

#include <cstring>

#include "win32/types.h"

// ---------------------------------------------------------------------
// Global memory. A moveable block is named by a handle that carries a
// generation, so a freed or unknown handle is refused (GlobalLock returns
// NULL with ERROR_INVALID_HANDLE) instead of followed. A fixed block's
// handle is its address. Locked blocks are aligned to 16 bytes at least.
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_NOT_BANKED 0x1000u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE 0x2000u
#define GMEM_INVALID_HANDLE 0x8000u
#define GMEM_LOCKCOUNT 0x00FFu
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

ORV_WIN32 HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Moveable: pointer to the block, lock count + 1. Fixed: the block itself.
ORV_WIN32 LPVOID GlobalLock(HGLOBAL hMem);
// TRUE while the block stays locked; FALSE with GetLastError() == NO_ERROR
// when the count reaches 0, or with ERROR_NOT_LOCKED / ERROR_INVALID_HANDLE.
ORV_WIN32 BOOL GlobalUnlock(HGLOBAL hMem);
// NULL on success, the handle itself on failure.
ORV_WIN32 HGLOBAL GlobalFree(HGLOBAL hMem);
ORV_WIN32 SIZE_T GlobalSize(HGLOBAL hMem);
// Resizes (keeping the contents; GMEM_ZEROINIT zeroes the growth). A locked
// moveable block may move only when GMEM_MOVEABLE is passed. GMEM_MODIFY
// changes only the flags. NULL on failure, the old block kept.
ORV_WIN32 HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// The handle of the block that starts at a locked pointer (NULL if none).
ORV_WIN32 HGLOBAL GlobalHandle(LPCVOID pMem);
// Lock count in the low byte, GMEM_INVALID_HANDLE for a bad handle.
ORV_WIN32 UINT GlobalFlags(HGLOBAL hMem);

#define ERROR_NOT_LOCKED 158L

// Test hook: the number of global (and local) memory blocks allocated and
// not yet freed in the process, to show that a failing call leaves none.
ORV_WIN32 SIZE_T OrvLiveGlobalBlocks();

// Test hook: while a size is set, GlobalAlloc and LocalAlloc of exactly
// that many bytes fail with ERROR_NOT_ENOUGH_MEMORY (as when the system has
// no memory left); other sizes are not affected. 0 clears it.
ORV_WIN32 void OrvFailGlobalAllocOfSize(SIZE_T dwBytes);

// Local memory: the same heap under the other names.
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
ORV_WIN32 HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
ORV_WIN32 LPVOID LocalLock(HLOCAL hMem);
ORV_WIN32 BOOL LocalUnlock(HLOCAL hMem);
ORV_WIN32 HLOCAL LocalFree(HLOCAL hMem);
ORV_WIN32 SIZE_T LocalSize(HLOCAL hMem);

// Block helpers.
#define CopyMemory(dst, src, n) std::memcpy((dst), (src), (n))
#define MoveMemory(dst, src, n) std::memmove((dst), (src), (n))
#define FillMemory(dst, n, v) std::memset((dst), (v), (n))
#define ZeroMemory(dst, n) std::memset((dst), 0, (n))

// ---------------------------------------------------------------------
// Named file mappings on the paging file, shared between processes through
// POSIX shared memory ("/orv-<uid>-<name>", '/' and '\\' becoming '_').
// Only hFile == INVALID_HANDLE_VALUE is supported; an unnamed mapping is
// private to the process. CreateFileMapping of an existing name opens it
// and sets GetLastError() to ERROR_ALREADY_EXISTS (otherwise 0); its size
// is that of the existing object. A mapping lives, as on Windows, while any
// process holds a handle or a view of it: the last one to let go removes
// the name, and a process that dies is counted out by the system, so an
// object it left behind is started afresh (zeroed) by the next creator.
// A process whose environment sets ORV_OBJECT_NAMESPACE uses a name space
// of that name ("/orv-<uid>-<space>:<name>"): it shares its named mappings
// only with the processes of the same setting, so a test (and the programs
// it starts) keeps the machine-wide counters to itself, as ORV_REGISTRY
// keeps it a registry of its own.
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define SEC_COMMIT 0x08000000u

#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

ORV_WIN32 HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes,
                                    DWORD flProtect, DWORD dwMaximumSizeHigh,
                                    DWORD dwMaximumSizeLow, LPCSTR lpName);
ORV_WIN32 HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
// dwNumberOfBytesToMap 0 maps from the offset to the end. The offset must
// be a multiple of the allocation granularity (64 KiB).
ORV_WIN32 LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                               DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                               SIZE_T dwNumberOfBytesToMap);
ORV_WIN32 BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
// Test hook: while a name is set, CreateFileMappingA of that name fails
// with ERROR_NOT_ENOUGH_MEMORY (as when the system cannot create the
// object); other names and OpenFileMappingA are not affected. NULL clears it.
ORV_WIN32 void OrvFailFileMappingCreation(LPCSTR lpName);
inline HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect,
                                DWORD sizeHigh, DWORD sizeLow, LPCSTR name) {
  return CreateFileMappingA(file, sa, protect, sizeHigh, sizeLow, name);
}
inline HANDLE OpenFileMapping(DWORD access, BOOL inherit, LPCSTR name) {
  return OpenFileMappingA(access, inherit, name);
}
