// The platform's audio renderer: plays 16-bit PCM (MEDIATYPE_Audio,
// MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx) against the graph's clock. Each
// sample is due at its start time on the stream clock (one without times
// follows the one before it, at the format's rate); the renderer waits for
// it with an advise on the clock it was given, so with a test clock the
// test decides when time passes. It offers its own reference clock (the
// platform's clock; the graph prefers it) and, once it has had the end of
// the stream, posts EC_COMPLETE (S_OK, its IBaseFilter) when the clock
// passes the last sample's stop time.
//
// There is no sound device: what it plays is recorded, and read back
// through IOrvPlayedAudio. Loading the dshow library puts the renderer in
// the class table under CLSID_OrvAudioRenderer; the graph adds one to
// render an audio pin that no filter in it takes.
#pragma once

#include "dshow/dshow.h"

// {3B8E21C4-5D17-4A60-8F2E-71C9D04A6B10}
inline constexpr CLSID CLSID_OrvAudioRenderer = {0x3B8E21C4, 0x5D17, 0x4A60, {0x8F, 0x2E, 0x71, 0xC9, 0xD0, 0x4A, 0x6B, 0x10}};
// {3B8E21C5-5D17-4A60-8F2E-71C9D04A6B10}
inline constexpr IID IID_IOrvPlayedAudio = {0x3B8E21C5, 0x5D17, 0x4A60, {0x8F, 0x2E, 0x71, 0xC9, 0xD0, 0x4A, 0x6B, 0x10}};

// One sample as it was played.
typedef struct {
  REFERENCE_TIME start, stop;  // its stream times
  REFERENCE_TIME playedAt;     // the clock's time when it was played (0 without a clock)
  ULONG bytes;
} ORV_PLAYED_PIECE;

// What the renderer played since it was made (or since Forget).
struct IOrvPlayedAudio : IUnknown {
  STDMETHOD_(ULONG, PieceCount)() PURE;
  STDMETHOD(GetPiece)(ULONG index, ORV_PLAYED_PIECE* piece) PURE;
  // Copies up to size bytes of the audio played, in order; *total gets
  // the whole count.
  STDMETHOD(GetBytes)(BYTE* buffer, ULONG size, ULONG* total) PURE;
  // Waits until count pieces have been played: S_OK, or S_FALSE when the
  // time runs out first.
  STDMETHOD(WaitPieces)(ULONG count, DWORD msTimeout) PURE;
  // How many EC_COMPLETEs the renderer posted, and the clock's time at the
  // last one.
  STDMETHOD(GetCompletions)(ULONG* count, REFERENCE_TIME* lastAt) PURE;
  STDMETHOD(Forget)() PURE;

 protected:
  ~IOrvPlayedAudio() = default;
};
