// Fuzz target: a stream decoded through the entry points as a caller runs
// them: VideoOpen, a start call and decoding calls on the frame or the
// field path, at every DownScale and output mode, fed whole, in chunks, a
// byte at a time or through a ring that wraps, with or without the
// motion-compensation callbacks; after a picture-level error it searches
// the next start code and goes on. Every result must be one the call can
// give, and every frame shown must be readable.
#include "fuzz_input.h"

using namespace vdecfuzz;

namespace {

Options gOptions;
uint32_t gSink;  // what the target reads goes here, so the reads stay

int32_t WINAPI SequenceStart(McasPictureInfo* info) {
  gSink += uint32_t(info->horizontalSize + info->verticalSize);
  return 0;
}
int32_t WINAPI PictureStart(McasPictureInfo* info) {
  gSink += uint32_t(info->pictureCodingType);
  return gOptions.pictureStartAnswer;
}
void WINAPI PictureEnd() {}
void WINAPI Macroblock(McasMacroblockInfo* info) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(info);
  for (size_t i = 0; i < sizeof(McasMacroblockInfo); ++i) gSink += p[i];
}
// A negative internal code, or 0 for a second field passed over.
void WINAPI Error(int32_t code) { FUZZ_EXPECT(code <= 0); }
void WINAPI Spare() {}

bool DecodingResult(int32_t rc) {
  return rc == 0 || rc == 7 || rc == 8 || rc == 10 || rc == 12 || rc == 13 || rc == 14;
}

// Reads the corners of the frame a call shows.
void TouchShown(const VideoStreamContext& ctx) {
  if (ctx.showLuma) gSink += ctx.showLuma[0];
  if (ctx.showChroma) gSink += ctx.showChroma[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kOptionBytes) return 0;
  vdectools::VideoApi& api = Library();
  gOptions = ReadOptions(data);
  const Options& o = gOptions;
  ApplySettings(o);
  McasFuncTable table{SequenceStart, PictureStart, PictureEnd, Macroblock, Error, Spare};
  McasFuncTable none{SequenceStart, PictureStart, PictureEnd, Macroblock, Error, nullptr};
  FUZZ_EXPECT(api.setMcasFunc(&none) == 9);
  if (o.callbacks) FUZZ_EXPECT(api.setMcasFunc(&table) == 0);
  if (o.discontinuity) api.setDiscontinuty();

  Ring ring(data + kOptionBytes, size - kOptionBytes, o);
  VideoStreamContext& ctx = ring.ctx;
  int budget = 20000;
  VideoSequenceInfo info{};
  int32_t rc = OpenStream(api, ring, &budget, &info);
  FUZZ_EXPECT(rc == 0 || rc == 2 || rc == 7 || rc == 10 || rc == 1);
  if (rc != 0) {
    api.close();
    return 0;
  }
  int32_t progressive = -1;
  api.getSequenceHeaderInfo(&progressive);
  FUZZ_EXPECT(progressive == 0 || progressive == 1);

  VideoFieldRequest request{};
  request.outputMode = o.outputMode;
  request.oneField = o.oneField;
  ctx.skipB = o.skipB;
  auto start = [&] { return o.framePath ? api.decodeStart(&ctx) : api.decodeStartField(&ctx, &request); };
  VideoPanScanOffsets pan{};
  int calls = 0;
  auto next = [&] {
    ctx.seekToI = o.seekToI && calls % 5 == 4;
    ctx.showLuma = ctx.showChroma = nullptr;
    if (!o.framePath) return api.decodeField(&ctx, &request);
    return calls % 2 ? api.decodePanScan(&ctx, &pan) : api.decode(&ctx);
  };
  rc = WithData(ring, start, &budget);
  FUZZ_EXPECT(DecodingResult(rc) || rc == 9);
  int recoveries = 0;
  while (budget > 0 && calls < 400) {
    ++calls;
    if (rc == 0) {
      TouchShown(ctx);
      rc = WithData(ring, next, &budget);
    } else if ((rc == 10 || rc == 12 || rc == 13 || rc == 14) && recoveries < 4) {
      ++recoveries;
      // Go on after the damage: the next header, then decoding again.
      const int32_t found = WithData(ring, [&] { return api.searchStartCode(&ctx); }, &budget);
      FUZZ_EXPECT(found == 0 || found == 4 || found == 7);
      if (found != 0) break;
      rc = recoveries % 2 ? WithData(ring, next, &budget) : WithData(ring, start, &budget);
    } else {
      break;
    }
    FUZZ_EXPECT(DecodingResult(rc) || rc == 9);
    int32_t type = 0, prog = 0, top = 0, state = 0;
    api.getPictureInfo(&type, &prog, &top, &state);
  }
  FUZZ_EXPECT(api.close() == 0);
  return 0;
}
