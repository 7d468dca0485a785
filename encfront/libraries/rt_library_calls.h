// The real-time build's calls into its encoder libraries: opening, coding,
// flushing and closing the video library's session, suspending and
// resuming its worker, opening and closing the audio library's session,
// the coded-video input buffer, the pre-encode of a captured frame and
// the sequence-header parse. Each maps the library's answers to the front
// end's codes and logs a failing call.
#pragma once

#include "base/build.h"
#include "params/model.h"

namespace encfront {

// The video worker's coding record.
struct RtVideoCoding {
  BITMAPINFOHEADER* header = nullptr;  // the frame's header
  BYTE* pixels = nullptr;              // the input slot
  BYTE* output = nullptr;              // where the coded bytes go
  DWORD bytes = 0;                     // out: bytes coded for this input
  DWORD repeatMark = 0;                // the library's repeated-frame flag
};

// What these calls read and write of the real-time session record; the
// session fills the copies at begin and clears the counters.
struct RtLibrarySession {
  PictureFormat videoFormat;           // the session's video input format
  PCMWAVEFORMAT audioFormat{};         // its PCM input format
  EncodeTypeBlock typeBlock{};         // rate scale, rate, frames, type flags
  MpegVideoTransInfo videoTransInfo{}; // the coded-video description
  double rateRatio = 1.0;              // coded frame rate / input frame rate
  bool statusCallBack = false;         // the client gave a status callback

  // The video worker.
  RtVideoCoding coding;
  DWORD capacity = 0;                  // bytes of the worker's output room
  DWORD remaining = 0;                 // what is left of it
  DWORD videoFrameCount = 0;           // input frames taken
  ULONGLONG videoBytes = 0;            // bytes coded
  DWORD videoCoded = 0;                // pictures coded
  DWORD twoPassCounter = 0;            // passes begun with BitRate Mode 3
  bool secondPass = false;

  // The audio worker.
  DWORD chunkSamples = 0;              // samples of one input chunk
  DWORD chunkBytes = 0;                // and its bytes
  DWORD audioCount = 0;                // the word the audio worker counts in

  // The coded-video input (type bit 8).
  HGLOBAL codeInput = nullptr;
  BYTE* codeInputAddress = nullptr;
  DWORD codeInputBytes = 0;
  DWORD codeInputCount = 0;
  DWORD codeInputRead[2] = {};
};

// The video library's session.
DWORD VideoEncodeOpenAll(ParamModel& m, RtLibrarySession& s);
// Codes the coding record's frame as often as the rate conversion asks:
// 0, 20, 23 or 24; *calls counts the library calls.
DWORD VideoEncode(RtLibrarySession& s, int* calls);
DWORD VideoEncodeFlush(RtLibrarySession& s);
DWORD CloseVideoEncoder(const ParamModel& m, RtLibrarySession& s);
DWORD SuspendVideoEncoder();
DWORD ResumeVideoEncoder();
// The input frames counted and the pictures the session plans to code.
DWORD VideoInputFrames();
DWORD PlannedVideoFrames();

// Converts a captured frame (feed word 0 its header, word 1 its pixels)
// into the slot through the library on the caller's thread; word 3 of the
// record becomes 0. The library's answer (logged when nonzero).
DWORD VideoPreEncode(EncodeFeedData* feed, BYTE* slot, DWORD slotBytes);

// The audio library's session: the chunk size, then the library opened,
// checked, set and begun: 0, 21, 22 or 3.
DWORD AudioEncodeOpenAll(const ParamModel& m, RtLibrarySession& s);
DWORD CloseAudioEncoder(RtLibrarySession& s);

// One tenth of a second of the coded-video description's rate: 0 or 3.
DWORD AllocVideoCodeInput(RtLibrarySession& s);
void FreeVideoBuffers(RtLibrarySession& s);

// A sequence header through the bound video library: 1 parsed, else 0.
int ReadSequenceHeaderInfo(const BYTE* bytes, DWORD length, VideoHeaderInfo* info);

}  // namespace encfront
