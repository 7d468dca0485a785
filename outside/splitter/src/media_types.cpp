/*
 * Turns the core's stream descriptions into DirectShow media types. Each fill function clears the
 * type first, so an absent stream or a failed allocation returns false and leaves the caller
 * nothing to free. On success the format block belongs to the caller, who gives it back through
 * FreeMediaTypeFormat.
 */
#include "media_types.h"

#include <cstring>
#include <numeric>

namespace orv::splitter {

namespace {

void Clear(AM_MEDIA_TYPE* mt) { std::memset(mt, 0, sizeof(*mt)); }

BYTE* AllocateFormat(AM_MEDIA_TYPE* mt, size_t bytes) {
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
  if (!block) return nullptr;
  // The fill functions set only the fields they know, and the rest must read as zero.
  std::memset(block, 0, bytes);
  mt->pbFormat = block;
  mt->cbFormat = ULONG(bytes);
  return block;
}

void FillPicture(const VideoStream& v, RECT* source, RECT* target, BITMAPINFOHEADER* bmi) {
  *source = RECT{0, 0, LONG(v.width), LONG(v.height)};
  *target = *source;
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = LONG(v.width);
  bmi->biHeight = LONG(v.height);
}

}  // namespace

void PictureAspectRatio(const VideoStream& v, DWORD* x, DWORD* y) {
  switch (v.sequence.aspectRatio) {
    case 2:
      *x = 4, *y = 3;
      return;
    case 3:
      *x = 16, *y = 9;
      return;
    case 4:
      *x = 221, *y = 100;
      return;
    default: {
      // Other codes take the picture's own proportions, as if its pixels were square: 352x288 has
      // a common divisor of 32 and gives 11:9. The divisor is zero only when both sides are, and
      // the result is then 0:0.
      const uint32_t g = std::gcd(v.width, v.height);
      *x = g ? v.width / g : 0;
      *y = g ? v.height / g : 0;
    }
  }
}

bool FillVideoMediaType(const VideoStream& v, AM_MEDIA_TYPE* mt) {
  Clear(mt);
  if (!v.present) return false;
  mt->majortype = MEDIATYPE_Video;
  // As for the audio: the samples carry the stream's bytes, cut where the
  // packets cut them, so the unit is one byte; the decoders take nothing
  // else.
  mt->bFixedSizeSamples = TRUE;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = 1;
  if (!v.mpeg2) {
    mt->subtype = MEDIASUBTYPE_MPEG1Payload;
    mt->formattype = FORMAT_MPEGVideo;
    const size_t bytes = offsetof(MPEG1VIDEOINFO, bSequenceHeader) + v.headerBytes.size();
    // The structure ends in a placeholder array that the header bytes overrun, so the size is
    // counted from that array's offset. The block is never smaller than the structure itself, even
    // with a short header.
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(AllocateFormat(mt, std::max(bytes, sizeof(MPEG1VIDEOINFO))));
    if (!info) return Clear(mt), false;
    FillPicture(v, &info->hdr.rcSource, &info->hdr.rcTarget, &info->hdr.bmiHeader);
    info->hdr.dwBitRate = v.bitRate;
    info->hdr.AvgTimePerFrame = v.timePerFrame;
    info->dwStartTimeCode = v.startTimeCode;
    info->cbSequenceHeader = DWORD(v.headerBytes.size());
    std::memcpy(info->bSequenceHeader, v.headerBytes.data(), v.headerBytes.size());
    // Trims the size to the bytes really used. The macro reads cbSequenceHeader, so that field
    // must be set before this line.
    mt->cbFormat = ULONG(SIZE_MPEG1VIDEOINFO(info));
    return true;
  }
  mt->subtype = MEDIASUBTYPE_MPEG2_VIDEO;
  mt->formattype = FORMAT_MPEG2Video;
  const size_t bytes = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + v.headerBytes.size();
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(AllocateFormat(mt, std::max(bytes, sizeof(MPEG2VIDEOINFO))));
  if (!info) return Clear(mt), false;
  FillPicture(v, &info->hdr.rcSource, &info->hdr.rcTarget, &info->hdr.bmiHeader);
  info->hdr.dwBitRate = v.bitRate;
  info->hdr.AvgTimePerFrame = v.timePerFrame;
  if (!v.extension.progressive) info->hdr.dwInterlaceFlags = AMINTERLACE_IsInterlaced;
  PictureAspectRatio(v, &info->hdr.dwPictAspectRatioX, &info->hdr.dwPictAspectRatioY);
  info->dwStartTimeCode = v.startTimeCode;
  info->cbSequenceHeader = DWORD(v.headerBytes.size());
  // profile_identification 5 (Simple) to 1 (High); level 10 (Low) to 4 (High).
  const uint32_t profile = mpeg::ProfileOf(v.extension), level = mpeg::LevelOf(v.extension);
  // The stream numbers profiles downwards and the media type upwards: 4 becomes 2, and 1 becomes
  // 5. Values outside 1 to 5 give 0.
  info->dwProfile = profile >= 1 && profile <= 5 ? 6 - profile : 0;
  // Levels run the same way in steps of two: 10 becomes 1, 8 becomes 2 and 4 becomes 4. Odd or
  // outlying values give 0.
  info->dwLevel = level >= 4 && level <= 10 && level % 2 == 0 ? (12 - level) / 2 : 0;
  std::memcpy(info->dwSequenceHeader, v.headerBytes.data(), v.headerBytes.size());
  mt->cbFormat = ULONG(SIZE_MPEG2VIDEOINFO(info));
  return true;
}

bool FillAudioMediaType(const AudioStream& a, AM_MEDIA_TYPE* mt) {
  Clear(mt);
  if (!a.present) return false;
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_MPEG1AudioPayload;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 1;
  auto* f = reinterpret_cast<MPEG1WAVEFORMAT*>(AllocateFormat(mt, sizeof(MPEG1WAVEFORMAT)));
  if (!f) return Clear(mt), false;
  const MpegAudioHeader& h = a.header;
  f->wfx.wFormatTag = WAVE_FORMAT_MPEG;
  f->wfx.nChannels = WORD(a.channels);
  f->wfx.nSamplesPerSec = a.sampleRate;
  f->wfx.nAvgBytesPerSec = a.bitRate / 8;
  f->wfx.nBlockAlign = WORD(a.frameBytes);
  f->wfx.wBitsPerSample = 0;
  // Counts only the bytes that follow the WAVEFORMATEX part, as that structure requires.
  f->wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  f->fwHeadLayer = h.layerBits == kLayerBitsI ? ACM_MPEG_LAYER1 : h.layerBits == kLayerBitsII ? ACM_MPEG_LAYER2 : ACM_MPEG_LAYER3;
  f->dwHeadBitrate = a.bitRate;
  static const WORD kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL, ACM_MPEG_SINGLECHANNEL};
  f->fwHeadMode = kModes[h.mode & 3];
  // The format wants one bit per mode extension instead of its number, so 2 becomes 4. The
  // emphasis below is shifted by one instead, so 0 becomes 1.
  f->fwHeadModeExt = WORD(1u << (h.modeExtension & 3));
  f->wHeadEmphasis = WORD((h.emphasis & 3) + 1);
  f->fwHeadFlags = WORD((h.privateBit ? ACM_MPEG_PRIVATEBIT : 0) | (h.copyright ? ACM_MPEG_COPYRIGHT : 0) |
                        (h.original ? ACM_MPEG_ORIGINALHOME : 0) | (h.protection ? ACM_MPEG_PROTECTIONBIT : 0) |
                        (h.id == 1 ? ACM_MPEG_ID_MPEG1 : 0));
  // The time stamp can need more than 32 bits, so it is split: 0x100000005 gives low 5 and high 1.
  f->dwPTSLow = DWORD(a.firstPts);
  f->dwPTSHigh = DWORD(a.firstPts >> 32);
  return true;
}

void FreeMediaTypeFormat(AM_MEDIA_TYPE* mt) {
  if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
  // With the pointers reset, a second call finds nothing to free. The AM_MEDIA_TYPE itself stays
  // the caller's.
  mt->pbFormat = nullptr;
  mt->cbFormat = 0;
  if (mt->pUnk) mt->pUnk->Release();
  mt->pUnk = nullptr;
}

}  // namespace orv::splitter
