// One encoding run of the Layer II coder: tables, working storage and the
// state that carries over from frame to frame.
#pragma once

#include <cstdint>

#include "alloc.h"
#include "filterbank.h"
#include "layer2.h"
#include "psycho.h"
#include "quantise.h"

namespace orv::audioenc {

struct CoderRun {
  AudioFrameParams* params = nullptr;
  FrameWork work;
  AllocTable allocTable;
  PsychoModel psycho;
  FilterBankKernels kernels;
  QuantiseKernels quantKernels;
  int32_t window[512];
  int32_t cosines[512];
  int32_t history[2][512];
  int32_t offset[2];
  int32_t products[512];
  // Frame length and padding.
  bool started = false;
  int32_t whole = 0;
  double frac = 0.0;
  double slotLag = 0.0;
  int32_t paddingSlot = 0;
  AudioBitWriter writer{};
  AllocRunState allocRun;
  // Real-time frame path: each entry's allocation index from the last
  // bisection step or frame of this run (a new run starts from zero).
  int32_t bisectIndex[2][32] = {};
};

// The run of this process (nullptr outside Begin..End).
CoderRun* CurrentRun();
// Creates the run for the given frame parameters: loads the window,
// cosine and psychoacoustic tables; nullptr when a required table or
// memory is missing.
CoderRun* StartRun(AudioFrameParams* params);
void FinishRun();

// How the input's channel count differs from the coded frame (set by the
// streaming interface; 0 for the frame interface).
void SetChannelFlag(int32_t flag);
int32_t ChannelFlag();
// Takes one frame of PCM (the channel flag applied) through the filter bank
// into the run's subband samples.
void AnalyseFrame(CoderRun* run, const int16_t* in, int channels);

// Sets the frame's padding slot in the run and the header (on the run's
// first frame, the average frame length it follows first); returns the
// frame's length in bits.
int PadFrame(CoderRun* run, AudioFrameHeader* h);

// Codes one frame: 0, or 6 when the output did not fit. io->outputBytes
// receives the frame's length.
int32_t EncodeLayer2Frame(CoderRun* run, MPAudioFrameIO* io);

}  // namespace orv::audioenc
