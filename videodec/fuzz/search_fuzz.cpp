// Fuzz target: the header readers a caller steers a stream with. After
// VideoOpen, a sequence of calls drawn from the input's option bytes:
// VideoGetFormat (which must leave readOffset where it was and answer 0, 5,
// 7 or 9), VideoSearchStartCode (0, 4, 7 or 9), a decoding call, the caller
// skipping ahead by moving readOffset, a restart, and more data.
#include "fuzz_input.h"

using namespace vdecfuzz;

namespace {
uint32_t gSink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kOptionBytes) return 0;
  vdectools::VideoApi& api = Library();
  const Options o = ReadOptions(data);
  ApplySettings(o);
  Ring ring(data + kOptionBytes, size - kOptionBytes, o);
  VideoStreamContext& ctx = ring.ctx;
  int budget = 20000;
  VideoSequenceInfo info{};
  int32_t rc = OpenStream(api, ring, &budget, &info);
  if (rc != 0) {
    api.close();
    return 0;
  }
  VideoFieldRequest request{};
  request.outputMode = o.outputMode;
  // The steps come from the option bytes, the stream's length and the chunk
  // seed, so mutating either changes the walk.
  uint32_t x = o.chunkSeed * 2654435761u ^ uint32_t(size) ^ (uint32_t(data[1]) << 8 | data[2]);
  for (int step = 0; step < 300 && budget > 0; ++step) {
    x = x * 1103515245u + 12345u;
    switch ((x >> 16) % 8) {
      case 0:
      case 1: {
        VideoFormatInfo f;
        std::memset(&f, 0x5A, sizeof f);
        const int32_t at = ctx.readOffset;
        rc = api.getFormat(&ctx, &f);
        FUZZ_EXPECT(rc == 0 || rc == 5 || rc == 7 || rc == 9);
        FUZZ_EXPECT(ctx.readOffset == at);
        if (rc == 0) FUZZ_EXPECT(f.formatKind >= 1 && f.formatKind <= 3);
        if (rc == 0 && f.formatKind == 2) FUZZ_EXPECT((f.word[1] & ~7) == 0);
        break;
      }
      case 2:
      case 3:
        rc = WithData(ring, [&] { return api.searchStartCode(&ctx); }, &budget);
        FUZZ_EXPECT(rc == 0 || rc == 4 || rc == 7 || rc == 9);
        break;
      case 4:
        ctx.showLuma = ctx.showChroma = nullptr;
        rc = WithData(ring, [&] { return o.framePath ? api.decode(&ctx) : api.decodeField(&ctx, &request); },
                      &budget);
        if (rc == 0 && ctx.showLuma) gSink += ctx.showLuma[0];
        break;
      case 5: {
        // The caller drops some of the data it holds and searches on.
        const int32_t valid = ring.Valid();
        if (valid > 0) ctx.readOffset = (ctx.readOffset + int32_t((x >> 8) % uint32_t(valid + 1))) % ctx.ringSize;
        break;
      }
      case 6:
        rc = WithData(ring, [&] { return o.framePath ? api.decodeStart(&ctx) : api.decodeStartField(&ctx, &request); },
                      &budget);
        break;
      default:
        if (!ring.Feed() && ring.AllFed() && step > 60) step = 300;
        break;
    }
  }
  FUZZ_EXPECT(api.close() == 0);
  return 0;
}
