// Frame-accurate positioning of a video slot without an index file: the
// place of a frame is estimated from time stamps (program streams) or from
// the byte rate (elementary streams), the stream is copied into the slot's
// ring from a little earlier while its pictures are counted, a place where
// decoding can start is chosen, and the slot's decoder copy decodes forward
// until the frame is the picture it shows.
//
// Frame numbers count pictures in stream order from the stream's first
// random-access point (a frame of two field pictures counts once). After
// decoding the picture at stream position k the decoder shows display
// frame k - 1, so frame b is read by seeking to b + 1.
//
// The work lies in four files: the ring (video_ring.cpp), the picture scan
// and the positionings on it (picture_scan.cpp), the start-time cache
// (start_time_cache.cpp) and the seek (video_seek.cpp).
#pragma once

#include <cstdint>

#include "mdaccess/src/slots.h"

namespace md {

// PositionVideo's answers (besides the reader's error kReadError).
enum PositionResult : int32_t {
  kPositioned = 0,
  kPositionEndOfData = 1,
  kPositionNotFound = 2,
  kPositionNoIPicture = 4,
  kPositionOverflow = 5,  // the window overflowed, or the pack kind is not known
  kPositionFailed = -1,
};

// FillRing's answers (besides kReadError).
enum FillResult : int32_t {
  kFilled = 0,
  kFillEndOfData = 1,
  kFillRingFull = 3,
  kFillUnsupported = 5,
  kFillBadRing = 6,
};

// SeekVideoFrame's and DecodeNextPicture's answers. kSeekPastEnd: the
// stream ended before the frame sought, and the decoder shows its last
// picture.
enum SeekResult : int32_t { kSeekFailed = 0, kSeekShown = 1, kSeekEnd = 2, kSeekPastEnd = 3 };

// Frames of a GOP as the positioning assumes it by frame rate (frames per
// 1000 s): 12 for 23.976, 24 and 25, 25 for 50, 30 for 59.94 and 60, else 15.
uint32_t GopStepForRate(uint32_t frameRate);
// 90 kHz ticks of one frame.
uint32_t FrameTicks(uint32_t frameRate);

// The frame rate (frames per 1000 s) of a sequence header's frame_rate_code.
uint32_t FrameRateOfCode(int32_t frameRateCode);

// The process-wide start-time cache: the stamp and position of the first
// random-access point of one file (by its identity key).
void StoreStartTimeCache(const char* path, uint64_t stamp, uint64_t position);
// 1 when the cache holds the file (outputs set), else 0 (outputs zeroed).
int LoadStartTimeCache(const char* path, uint64_t* stamp, uint64_t* position);
// Forgets the cached file, and the file whose start could not be learnt
// (for tests).
void ClearStartTimeCache();

// The start stamp and position of a program stream's first random-access
// point: from the cache, else learnt by positioning frames 0 to 59 and then
// cached. 1 when known.
int LearnVideoStartStamp(MdVideoSlot* slot, uint64_t* stamp, uint64_t* position);

// Positions the slot at a frame: on kPositioned the ring holds the stream
// from the decode start on (its read offset there) and *startFrame is the
// frame number of the I-picture from which decoding yields pictures.
int PositionVideo(int32_t frame, int32_t* startFrame, MdVideoSlot* slot);

// The coding type (1 I, 2 P, 3 B) of a frame in the picture-type window of
// the last positioning, or -1 outside it.
int32_t PictureTypeAt(const MdVideoSlot* slot, int32_t frame);

// Reads on into the ring of a positioned slot until at least one more
// picture start is in it.
int FillRing(MdVideoSlot* slot);

// Opens the slot's decoder copy on the ring (the read offset put back to the
// decode start): true when it found a sequence header. Refused while the
// decoder's settings ask for reduced pictures, which the display copy would
// read past their end.
bool OpenDecoderOnRing(MdVideoSlot* slot);

// Closes the slot's decoder. The picture it showed went with its frame
// stores: until the next decode shows one, there is none to draw.
void CloseDecoder(MdVideoSlot* slot);

// Brings the decoder to show a frame (a frame number counted as above, the
// seek target): kSeekShown, kSeekPastEnd when the stream ended before it
// (its last picture shown), kSeekEnd when the stream holds no picture
// there, kSeekFailed, or another decoder code.
int SeekVideoFrame(int32_t frame, MdVideoSlot* slot);
// Decodes the next picture of a sequential read: kSeekShown, kSeekEnd, kSeekFailed.
int DecodeNextPicture(MdVideoSlot* slot);
// Positions at frame + 1, frame + 2, ... until the decoder opens there: 1, or 0.
int RetryPositionAndOpen(int32_t frame, int32_t* startFrame, MdVideoSlot* slot);
// Seeks frame - 1 and converts the picture shown into the frame buffer (the
// last picture when the stream ends before it): 1 when done.
int ShowPreviousFrame(int32_t frame, MdVideoSlot* slot);
// For a frame that cannot be positioned: finds the last frame below it that
// can, decodes on from there and, when the stream ends before the frame,
// converts its last picture into the frame buffer: 1 when done.
int ShowLastPicture(int32_t frame, MdVideoSlot* slot);
// True when the decoder shows a picture of the size the slot was set up for
// (its frame buffer and the display copy): the decoder is opened anew at
// every positioning, from the sequence header found there, and a stream
// whose size changes gives pictures of another size, which are not shown.
bool ShownPictureFits(const MdVideoSlot* slot);
// Converts the picture the decoder shows into the frame buffer: true when
// done; false when there is none or it does not fit.
bool DrawShownPicture(MdVideoSlot* slot);

// The steps of a video reader's begin: the file opened, the library copies
// loaded, the stream probed and positioned at its first frame, the
// sequence's size and frame rate read (the decoder closed again): true when
// all went. Then, with the output size chosen, the frame buffer and the
// display copy's drawing into memory: true when ready.
bool OpenVideoSlot(MdVideoSlot* slot, const char* fileName);
bool PrepareFrameBuffer(MdVideoSlot* slot);

// The video reader's begin and end (mdReadVideoBegin, mdReadVideoEnd) for
// callers inside the library.
int32_t BeginVideoReader(const char* fileName, BITMAPINFOHEADER* header);
void EndVideoReader(int32_t slot);

// Lets a video slot go: drawing into memory ended, the decoder closed, the
// library copies unloaded and deleted, the memory freed, the file closed.
void EndVideoSlot(MdVideoSlot* slot);

// An elementary stream's bits per second, from the GOP time codes near its
// two ends (2000000 when they do not give one); kept in the reader.
uint32_t EstimateEsByteRate(MdVideoSlot* slot);

}  // namespace md
