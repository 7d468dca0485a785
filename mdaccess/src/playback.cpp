// The playback session of KxDecode: mdOpen opens a video and an audio
// reader on one file and prepares the display library on a window, mdSeek
// shows a frame there, mdPut draws the shown picture again, mdClose ends it.
// (The audio half stays absent until the audio readers exist.)
#include <climits>
#include <cstring>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/session.h"
#include "mdaccess/src/slots.h"
#include "mdaccess/src/video_position.h"
#include "ui/gdi.h"

namespace md {
namespace {

// The colour the display library keys its overlay with.
constexpr COLORREF kColourKey = 0x00FF00FF;

uint32_t Rounded16(uint32_t v) { return (v + 15) & ~15u; }

// The frame the decoder must reach to show frame n (it shows one picture
// behind the one it decodes).
int32_t SeekTargetOf(int32_t frame) { return frame == 0 ? 0 : frame + 1; }

// A handle's halves: a half of kMdNoSlot is an absent stream.
struct Halves {
  uint32_t video, audio;
};
Halves Split(MdHandle handle) { return {handle >> 16, handle & kMdNoSlot}; }

// The slots of a handle: false when a half is neither absent nor a slot in use.
bool SlotsOf(MdHandle handle, MdVideoSlot** video, MdAudioSlot** audio) {
  const Halves h = Split(handle);
  *video = h.video == kMdNoSlot ? nullptr : VideoSlotInUse(int32_t(h.video));
  *audio = h.audio == kMdNoSlot ? nullptr : AudioSlotInUse(int32_t(h.audio));
  return (h.video == kMdNoSlot || *video) && (h.audio == kMdNoSlot || *audio);
}

// The planes of the picture the decoder shows; none when it shows a picture
// of another size than the window's drawing was prepared for.
DvPlanes* ShownPicture(MdVideoSlot* s) {
  return ShownPictureFits(s) ? reinterpret_cast<DvPlanes*>(&s->context.showLuma) : nullptr;
}

// The picture the decoder shows is gone once its stores are: planes are
// only handed to the display library while the decoder is open, and
// forgotten whenever a seek has not shown a picture.
void ForgetShownPicture(MdVideoSlot* s) {
  s->context.showLuma = nullptr;
  s->context.showChroma = nullptr;
}

// The display library prepared on the slot's window: the picture size and
// the colour key, the colour of the window nearest to magenta.
void InitDisplayForWindow(MdVideoSlot* s) {
  const HDC dc = GetDC(s->window);
  const COLORREF key = GetNearestColor(dc, kColourKey);
  ReleaseDC(s->window, dc);
  const KxDispSize size{Rounded16(s->width), Rounded16(s->height), s->width, s->height};
  s->display.init(s->window, size, 0, 0, key);
}

}  // namespace
}  // namespace md

using namespace md;

int32_t WINAPI mdOpen(MdHandle* out, MdOpenInfo* info) {
  if (!info) {
    if (out) *out = kMdNoStreams;
    return 0;
  }
  info->streamFlags = 0;
  MdVideoSlot* video = VideoSlotInUse(mdReadVideoBegin(info->fileName, nullptr, 0));
  MdAudioSlot* audio = AudioSlotInUse(mdReadAudioBegin(info->fileName, nullptr, 0));
  if ((video && video->programStream) || (audio && audio->programStream)) {
    info->streamFlags |= MD_STREAM_TIMING;
    info->bytesPerSecond = SessionBytesPerSecond(video ? video->reader : audio->reader);
    info->hasVideo = video ? 1 : 0;
    info->hasAudio = audio ? 1 : 0;
    info->reserved1 = 0;
  }
  if (video) {
    DescribeVideo(video->sequence, info);
    video->window = info->displayWindow;
    InitDisplayForWindow(video);
  }
  if (audio) DescribeAudio(audio->header, info);
  if (out) *out = (video ? video->number : kMdNoSlot) << 16 | (audio ? audio->number : kMdNoSlot);
  return 0;
}

int32_t WINAPI mdClose(MdHandle handle) {
  MdVideoSlot* video;
  MdAudioSlot* audio;
  if (!SlotsOf(handle, &video, &audio)) return 0;
  if (video) {
    video->display.fini(video->window);
    mdReadVideoEnd(int32_t(video->number));
  }
  if (audio) mdReadAudioEnd(int32_t(audio->number));
  return 0;
}

int32_t WINAPI mdPut(MdHandle handle, const MdPutRect* rect) {
  MdVideoSlot* video;
  MdAudioSlot* audio;
  if (!SlotsOf(handle, &video, &audio) || !video || !rect) return MD_NO_VIDEO_SLOT;
  if (!video->window) return 0;
  DvPlanes* planes = video->decoderOpen ? ShownPicture(video) : nullptr;
  if (rect->kind == MD_PUT_RECT) {
    const RECT target{rect->x, rect->y, rect->x + rect->width, rect->y + rect->height};
    video->display.showRect(video->window, 0, &target, planes);
  } else {
    video->display.hide(video->window);
    video->display.show(video->window, planes);
  }
  return 0;
}

int32_t WINAPI mdSeek(MdHandle handle, const MdSeekPos* position) {
  MdVideoSlot* video;
  MdAudioSlot* audio;
  if (!SlotsOf(handle, &video, &audio) || !video) return MD_NO_VIDEO_SLOT;
  if (!position) return MD_SEEK_NO_RECORD;
  if (position->frame >= uint32_t(INT32_MAX)) return MD_SEEK_FAILED;
  video->endOfData = 0;
  ForgetShownPicture(video);
  // A frame beyond the end shows the last picture.
  const int r = SeekVideoFrame(SeekTargetOf(int32_t(position->frame)), video);
  if ((r != kSeekShown && r != kSeekPastEnd) || !ShownPicture(video)) {
    ForgetShownPicture(video);
    return MD_SEEK_FAILED;
  }
  return video->display.draw(video->window, ShownPicture(video)) == 0 ? MD_SEEK_SHOWN : MD_SEEK_FAILED;
}
