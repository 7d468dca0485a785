// HoxMPEG's readers: KxDecode's video and audio slots behind handles the
// host plug-in can have checked.
#include "hostplay/hostplay.h"
#include "hostplay/src/reader_handles.h"
#include "mdaccess/mdaccess.h"

namespace {

// A handle over a slot a begin call gave, or null (the slot ended again)
// when the begin failed or no handle can be made.
using hostplay::ReaderKind;

template <class End>
HoxMpegReader* HandleOver(ReaderKind kind, int32_t slot, End end) {
  if (slot == MD_BEGIN_FAILED) return nullptr;
  HoxMpegReader* reader = hostplay::IssueReader(kind, slot);
  if (!reader) end(slot);
  return reader;
}

}  // namespace

HoxMpegReader* HOXMPEG_ReadVideoBegin(const char* fileName, BITMAPINFOHEADER* header, uint32_t flags) {
  return HandleOver(ReaderKind::kVideo, mdReadVideoBegin(fileName, header, flags), mdReadVideoEnd);
}

int32_t HOXMPEG_ReadVideo(HoxMpegReader* reader, int32_t frame, void** picture, uint32_t flags) {
  if (!hostplay::IsIssued(reader, ReaderKind::kVideo)) return 0;
  return mdReadVideo(reader->slot, frame, picture, flags);
}

void HOXMPEG_ReadVideoEnd(HoxMpegReader* reader) {
  if (!hostplay::IsIssued(reader, ReaderKind::kVideo)) return;
  mdReadVideoEnd(reader->slot);
  hostplay::EndReader(reader, ReaderKind::kVideo);
}

HoxMpegReader* HOXMPEG_ReadAudioBegin(const char* fileName, WAVEFORMATEX* format, uint32_t flags) {
  return HandleOver(ReaderKind::kAudio, mdReadAudioBegin(fileName, format, flags), mdReadAudioEnd);
}

int32_t HOXMPEG_ReadAudio(HoxMpegReader* reader, uint32_t first, uint32_t count, void** pcm, uint32_t flags) {
  if (!hostplay::IsIssued(reader, ReaderKind::kAudio)) return 0;
  return mdReadAudio(reader->slot, first, count, pcm, flags);
}

void HOXMPEG_ReadAudioEnd(HoxMpegReader* reader) {
  if (!hostplay::IsIssued(reader, ReaderKind::kAudio)) return;
  mdReadAudioEnd(reader->slot);
  hostplay::EndReader(reader, ReaderKind::kAudio);
}
