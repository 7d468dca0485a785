/*
 * Asks the bound audio library for default parameters or for a verdict on given ones, each time
 * through an encoder that lives only for that one request. Both functions pass a lambda to the
 * shared template, which opens a handle, runs the lambda on it and closes the handle again. The
 * caller chooses the code that stands for an open or close failure.
 */
#include "audio_calls.h"

#include "binding.h"
#include "encfront/encfront.h"

namespace encfront {
namespace {

// Runs a call on a temporary encoder: openFailure when the encoder cannot
// be opened or closed (or no library is bound), else the call's answer.
template <class Call>
DWORD WithTemporaryAudioEncoder(DWORD openFailure, Call call) {
  const LibraryBinder& audio = Binding().audio;
  auto open = audio.Entry<PFN_QzAudioEncodeOpen>(AUDIO_OPEN);
  auto close = audio.Entry<PFN_QzAudioEncodeClose>(AUDIO_CLOSE);
  HQZAUDIO handle = open ? open() : nullptr;
  if (!handle) return openFailure;
  DWORD result = call(handle);
  // A failed close overrides the call's own answer, even a success.
  if (close(handle) != MPA_OK) result = openFailure;
  return result;
}

}  // namespace

DWORD AudioGetDefaultParamTemp(AudioParamSet* block) {
  ParamModel& m = Model();
  // The set holds pointers, so the library's defaults land directly in block->param.
  AudioEncodeParamSet set{&m.audioInput, &m.audioOutput, &block->param};
  return WithTemporaryAudioEncoder(ENC_LIBRARY_OPEN, [&](HQZAUDIO handle) -> DWORD {
    auto get = Binding().audio.Entry<PFN_QzAudioEncodeGetDefaultParam>(AUDIO_GET_DEFAULT_PARAM);
    return get ? DWORD(get(handle, &set)) : DWORD(ENC_INTERNAL);
  });
}

DWORD AudioQueryTemp(const PCMWAVEFORMAT& input, const PCMWAVEFORMAT& output,
                     const AudioParamSet& block) {
  // Anything the library writes through the set stays in these copies, so the caller's const
  // arguments keep their values.
  PCMWAVEFORMAT in = input, out = output;
  AudioParamSet copy = block;
  AudioEncodeParamSet set{&in, &out, &copy.param};
  return WithTemporaryAudioEncoder(ENC_BAD_ARGUMENT, [&](HQZAUDIO handle) -> DWORD {
    auto query = Binding().audio.Entry<PFN_QzAudioEncodeQuery>(AUDIO_QUERY);
    const LONG result = query ? query(handle, &set) : LONG(ENC_INTERNAL);
    return result == MPA_OK ? DWORD(ENC_OK) : DWORD(ENC_BAD_ARGUMENT);
  });
}

}  // namespace encfront
