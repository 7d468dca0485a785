// A video and an audio slot as a begin call prepares them (buffers, the
// file open for reading), with the decoder bound from KxVideo.dll itself
// for the probes that need it.
#pragma once

#include <memory>

#include "fixtures.h"
#include "mdaccess/src/probe.h"
#include "win32/handles.h"
#include "win32/modules.h"

namespace mdtest {

class ProbeSlots {
 public:
  ProbeSlots() : video_(std::make_unique<md::MdVideoSlot>()), audio_(std::make_unique<md::MdAudioSlot>()) {
    *video_ = md::MdVideoSlot{};
    *audio_ = md::MdAudioSlot{};
    ok_ = md::AllocateVideoBuffers(video_.get()) && md::AllocateAudioBuffers(audio_.get());
    decoder_ = LoadLibraryA((ProgramFolder() + "KxVideo.dll").c_str());
    if (decoder_) {
      video_->decoder.open = reinterpret_cast<PFN_VideoOpen>(reinterpret_cast<void*>(GetProcAddress(decoder_, "VideoOpen")));
      video_->decoder.close = reinterpret_cast<PFN_VideoClose>(reinterpret_cast<void*>(GetProcAddress(decoder_, "VideoClose")));
    }
  }
  ~ProbeSlots() {
    md::FreeVideoBuffers(video_.get());
    md::FreeAudioBuffers(audio_.get());
    if (decoder_) FreeLibrary(decoder_);
  }
  bool ready() const { return ok_ && video_->decoder.open && video_->decoder.close; }
  md::MdVideoSlot& video() { return *video_; }
  md::MdAudioSlot& audio() { return *audio_; }

  // ProbeStreamType on a file, opened as a begin call opens it.
  int Probe(bool isAudio, const fs::path& file) {
    HANDLE h = OpenForReading(file);
    if (h == INVALID_HANDLE_VALUE) return -1;
    (isAudio ? audio_->file : video_->file) = h;
    const int result = md::ProbeStreamType(isAudio, video_.get(), audio_.get());
    CloseHandle(h);
    (isAudio ? audio_->file : video_->file) = nullptr;
    return result;
  }

 private:
  std::unique_ptr<md::MdVideoSlot> video_;
  std::unique_ptr<md::MdAudioSlot> audio_;
  HMODULE decoder_ = nullptr;
  bool ok_ = false;
};

}  // namespace mdtest
