// What the front end's benchmarks share: EncFront.dll from build/bin,
// loaded as its clients load it.
#pragma once

#include "../encfront/encfront.h"
#include "win32/win32.h"

namespace encfront_bench {

// The front end, through its exports.
struct FrontEnd {
  HMODULE module = nullptr;
  FrontEnd() { module = LoadLibraryA("EncFront.dll"); }
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;
  template <class T>
  T Entry(const char* name) const {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  ~FrontEnd() {
    if (module) FreeLibrary(module);
  }
};

// The entries of a session that codes pictures and PCM into a file.
struct FileEncodeEntries {
  PFN_MPEGEncodeOpen open;
  PFN_MPEGEncodeClose close;
  PFN_MPEGEncodeConfigure configure;
  PFN_MPEGEncodeSetWord standard;
  PFN_MPEGEncodeRecord getParam, setParam;
  PFN_MPEGEncodeBegin begin;
  PFN_MPEGEncodeEnd end;
  PFN_MPEGFileEncode video, audio, videoFlush, audioFlush;
  explicit FileEncodeEntries(const FrontEnd& fe)
      : open(fe.Entry<PFN_MPEGEncodeOpen>("MPEGEncodeOpen")),
        close(fe.Entry<PFN_MPEGEncodeClose>("MPEGEncodeClose")),
        configure(fe.Entry<PFN_MPEGEncodeConfigure>("MPEGEncodeConfigure")),
        standard(fe.Entry<PFN_MPEGEncodeSetWord>("MPEGEncodeSetStandard")),
        getParam(fe.Entry<PFN_MPEGEncodeRecord>("MPEGEncodeGetParam")),
        setParam(fe.Entry<PFN_MPEGEncodeRecord>("MPEGEncodeSetParam")),
        begin(fe.Entry<PFN_MPEGEncodeBegin>("MPEGEncodeBegin")),
        end(fe.Entry<PFN_MPEGEncodeEnd>("MPEGEncodeEnd")),
        video(fe.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeVideo")),
        audio(fe.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeAudio")),
        videoFlush(fe.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeVideoFlush")),
        audioFlush(fe.Entry<PFN_MPEGFileEncode>("MPEGFileEncodeAudioFlush")) {}
};

}  // namespace encfront_bench
