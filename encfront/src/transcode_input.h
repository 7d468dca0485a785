// The input buffers of a session that re-multiplexes coded data: one chunk
// of coded video, one of coded audio (with room to spare) and the coded
// silent frame of the described audio.
#pragma once

#include "encfront/encfront.h"
#include "session.h"

namespace encfront {

struct CodedInputBuffers {
  BYTE* video = nullptr;
  DWORD videoBytes = 0;  // a tenth of a second at the video rate
  DWORD videoRead = 0;   // the session's video read count
  BYTE* audio = nullptr;
  DWORD audioBytes = 0;  // 1.5 times a tenth of a second plus one byte
};
CodedInputBuffers& CodedInput();

// Allocate the buffers from the kept descriptions of the coded input:
// ENC_OK or ENC_NO_MEMORY; the audio one also ENC_LIBRARY_OPEN when the
// silent frame cannot be made (it goes to the session's silent frame).
DWORD AllocVideoInput(EncodeSession& session);
DWORD AllocAudioInput(EncodeSession& session);
// Free the video input, and the audio input (FreeAudioBuffers calls it).
void FreeVideoBuffers();
void FreeCodedAudioInput();

}  // namespace encfront
