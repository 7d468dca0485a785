// Binds the coded-data transfer to the front end's imported entries and to
// the session's events and statuses when the library loads.
#include "encfront/encfront.h"
#include "hostplugin/encode/pipeline.h"
#include "hostplugin/keepcut/transfer.h"

namespace {

// A single static object fills a local table of function pointers in its constructor and hands it
// over in one call, before main or during the library's load; a transfer used from another file's
// static initializer could run ahead of it.
bool IsAudio(hox::TransferStream stream) { return stream == hox::TRANSFER_AUDIO; }

struct Binder {
  Binder() {
    hox::TransferSession s;
    s.videoData = MPEGFileTransCodeVideo;
    s.videoFlush = MPEGFileTransCodeVideoFlush;
    s.videoStop = MPEGFileTransCodeVideoStop;
    s.audioData = MPEGFileTransCodeAudio;
    s.audioFlush = MPEGFileTransCodeAudioFlush;
    s.audioStop = MPEGFileTransCodeAudioStop;
    s.skipFrame = MPEGEncodeVideoSkipFrame;
    // The lambda captures nothing, so it converts to the plain pointer the field needs; it turns
    // the stream into the audio flag, TRANSFER_VIDEO giving false.
    s.waitData = [](hox::TransferStream stream) { hox::WaitCodedData(IsAudio(stream)); };
    s.waitFlushDone = [](hox::TransferStream stream) { hox::WaitCodedFlush(IsAudio(stream)); };
    s.waitStopDone = [](hox::TransferStream stream) { hox::WaitCodedStop(IsAudio(stream)); };
    s.callbackStatus = [](hox::TransferStream stream) { return hox::CodedStatus(IsAudio(stream)); };
    // Stores the function, not its result, because the size is only known once a session has
    // begun.
    s.audioHandOffBytes = hox::CodedAudioHandOffBytes;
    s.silentFrame = hox::CodedSilentFrame;
    hox::SetTransferSession(s);
  }
} binder;

}  // namespace
