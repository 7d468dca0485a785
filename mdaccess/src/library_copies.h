// Per-slot copies of the video decoder and display libraries: both keep
// their whole state in module globals, so every video slot loads its own
// copies, made in the host program's folder under numbered names
// ("KxVideo3.dll", "KxDisp3.dll") and deleted when the slot lets them go.
#pragma once

#include <string>

#include "common/library_copy.h"

#include "mdaccess/src/slots.h"

namespace md {

// Attempts of one load, 10 ms apart, each after a fresh copy.
inline constexpr int kCopyLoadAttempts = orv::kCopyLoadAttempts;
inline constexpr unsigned kCopyRetryMilliseconds = orv::kCopyRetryMilliseconds;

// The folder of the running program's executable with its trailing
// separator; empty when its path does not fit a slot's name.
std::string HostFolder();

using orv::LoadLibraryCopy;

// Copies, loads and binds the slot's decoder and display libraries: 1, or 0
// when a copy cannot be loaded or lacks an entry point that KxDecode calls
// (then nothing of the slot stays loaded or on disk).
int LoadDecoderLibraries(MdVideoSlot* slot);
// Closes the decoder and ends drawing into memory, unloads both copies and
// deletes their files (also those that did not load).
void UnloadDecoderLibraries(MdVideoSlot* slot);
// Deletes the copies of slots 0 to 99 in the host program's folder.
void DeleteLibraryCopies();

}  // namespace md
