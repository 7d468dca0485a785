// The status relay: the video library reports each coded anchor picture to
// the front end on its own thread; the relay copies the report and hands it
// to the client's status callback on a thread of its own, dropping reports
// that arrive while the client is still busy with the last one.
#pragma once

#include "base/build.h"
#include "win32/win32.h"

namespace encfront {

// Starts the relay for the coded picture size (the output, resized by the
// video set's resize flag) and the client's status callback, called with
// the session handle: 0, 3 or 6.
DWORD StartStatusRelay(const BITMAPINFOHEADER& output, DWORD resizeFlag, HANDLE handle,
                       EncodeCallBackProc callBack);
// The video library's callback.
DWORD WINAPI VideoStatusCallBack(HANDLE handle, DWORD picturesCoded, BYTE* picture);
// Stops the relay and frees it; nothing when it does not run.
DWORD StopStatusRelay();

}  // namespace encfront
