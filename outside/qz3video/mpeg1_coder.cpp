#include "mpeg1_coder.h"

#include <cstring>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "common/mpeg_system.h"

namespace qz3video {

namespace {

// libavcodec and libavutil, opened when the first coder needs them rather
// than with this library: a process that loads the library only for its
// defaults never pays for relocating libavcodec and everything it loads.
#define QZ3_CODEC_CALLS(X)                                                                              \
  X(avcodec_find_encoder) X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_free_context)     \
  X(avcodec_open2) X(avcodec_send_frame) X(avcodec_receive_packet) X(avcodec_send_packet)               \
  X(avcodec_receive_frame) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_packet_alloc)      \
  X(av_packet_free) X(av_packet_unref) X(av_malloc) X(av_dict_set) X(av_dict_free) X(av_log_get_level) \
  X(av_log_set_level)

struct CodecCalls {
#define QZ3_CODEC_FIELD(name) decltype(&::name) name = nullptr;
  QZ3_CODEC_CALLS(QZ3_CODEC_FIELD)
#undef QZ3_CODEC_FIELD
  bool loaded = false;
};

#define QZ3_STRING(x) #x
#define QZ3_SONAME(library, major) QZ3_STRING(library) ".so." QZ3_STRING(major)

// Opened once per process and never closed: libavcodec builds some of its
// tables once per process in memory it never gives back, so unloading it
// with this library would lose that memory on every load and unload.
CodecCalls OpenCodecCalls() {
  CodecCalls calls;
  void* library = dlopen(QZ3_SONAME(libavcodec, LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) return calls;
  bool all = true;
#define QZ3_CODEC_LOOKUP(name)                                                   \
  calls.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  all = all && calls.name;
  QZ3_CODEC_CALLS(QZ3_CODEC_LOOKUP)
#undef QZ3_CODEC_LOOKUP
  calls.loaded = all;
  // libavcodec reports what it meets while coding (a coefficient clipped
  // to the MPEG-1 range now and then) as warnings on the standard error of
  // whatever program loaded this library: its log is kept at errors. The
  // level is the process's: it is lowered only from libavutil's default,
  // so a level that the program or another library chose stays as it is.
  if (all && calls.av_log_get_level() == AV_LOG_INFO) calls.av_log_set_level(AV_LOG_ERROR);
  return calls;
}

const CodecCalls& Codec() {
  static const CodecCalls calls = OpenCodecCalls();
  return calls;
}

// The frame rate of a picture-rate code 1 to 8.
AVRational PictureRateOfCode(uint32_t code) {
  const orv::mpeg::FrameRate rate = orv::mpeg::FrameRateOfCode(code);
  return AVRational{int(rate.num), int(rate.den)};
}

uint16_t* MatrixCopy(const uint16_t* m) {
  if (!m) return nullptr;
  auto* copy = static_cast<uint16_t*>(Codec().av_malloc(64 * sizeof(uint16_t)));
  if (copy) std::memcpy(copy, m, 64 * sizeof(uint16_t));
  return copy;
}

// Rebuilds an anchor with the decoder and hands it to the sink.
bool RebuildAnchor(Mpeg1Coder& c, AVPacket* coded) {
  if (Codec().avcodec_send_packet(c.decoder, coded) < 0) return false;
  while (Codec().avcodec_receive_frame(c.decoder, c.decoded) == 0) {
    PlanarPicture p{c.recon.data(), (c.encoder->width + 15) / 16 * 16,
                    (c.encoder->height + 31) / 32 * 32};
    const int w[3] = {c.decoded->width, c.decoded->width / 2, c.decoded->width / 2};
    const int h[3] = {c.decoded->height, c.decoded->height / 2, c.decoded->height / 2};
    uint8_t* dst[3] = {p.y, p.cb(), p.cr()};
    const int pitch[3] = {p.lumaWidth, p.lumaWidth / 2, p.lumaWidth / 2};
    for (int k = 0; k < 3; ++k)
      for (int row = 0; row < h[k]; ++row)
        std::memcpy(dst[k] + size_t(row) * pitch[k],
                    c.decoded->data[k] + size_t(row) * c.decoded->linesize[k], size_t(w[k]));
    c.sink(c.sinkContext, c.picturesOut - 1, p);
    Codec().av_frame_unref(c.decoded);
  }
  return true;
}

bool ReceivePackets(Mpeg1Coder& c, std::vector<uint8_t>& out) {
  for (;;) {
    const int r = Codec().avcodec_receive_packet(c.encoder, c.packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    c.picturesOut += 1;
    EditCodedPicture(c.editor, c.packet->data, size_t(c.packet->size), out);
    const int type = CodedPictureType(c.packet->data, size_t(c.packet->size));
    bool ok = true;
    if (c.decoder && (type == 1 || type == 2)) ok = RebuildAnchor(c, c.packet);
    Codec().av_packet_unref(c.packet);
    if (!ok) return false;
  }
}

}  // namespace

bool OpenCoder(Mpeg1Coder& c, const CoderSettings& s) {
  if (!Codec().loaded) return false;
  const AVCodec* codec = Codec().avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
  if (!codec || s.pictureRateCode < orv::mpeg::kFirstFrameRateCode || s.pictureRateCode > orv::mpeg::kLastFrameRateCode)
    return false;
  c.encoder = Codec().avcodec_alloc_context3(codec);
  c.frame = Codec().av_frame_alloc();
  c.packet = Codec().av_packet_alloc();
  if (!c.encoder || !c.frame || !c.packet) return false;
  AVCodecContext* e = c.encoder;
  e->width = s.width;
  e->height = s.height;
  e->pix_fmt = AV_PIX_FMT_YUV420P;
  e->framerate = PictureRateOfCode(s.pictureRateCode);
  e->time_base = av_inv_q(e->framerate);
  e->gop_size = int(s.gopLength);
  e->max_b_frames = s.gopLength <= 1 ? 0 : int(s.bCount);
  e->flags |= AV_CODEC_FLAG_BITEXACT;
  if (s.bitRate) {
    e->bit_rate = s.bitRate;
    e->rc_min_rate = e->rc_max_rate = s.bitRate;
    e->rc_buffer_size = int(s.vbvBits);
    e->rc_initial_buffer_occupancy = int(s.vbvBits) * 3 / 4;
  } else {
    e->flags |= AV_CODEC_FLAG_QSCALE;
    e->global_quality = int(FF_QP2LAMBDA * (s.quantiser ? s.quantiser : 8));
  }
  e->intra_matrix = MatrixCopy(s.intraMatrix);
  e->inter_matrix = MatrixCopy(s.nonIntraMatrix);
  // Pictures follow the GOP pattern alone: no I picture at a scene change.
  AVDictionary* options = nullptr;
  Codec().av_dict_set(&options, "sc_threshold", "1000000000", 0);
  const int opened = Codec().avcodec_open2(e, codec, &options);
  Codec().av_dict_free(&options);
  if (opened < 0) return false;

  c.frame->format = AV_PIX_FMT_YUV420P;
  c.frame->width = s.width;
  c.frame->height = s.height;
  c.nextPts = 0;
  c.picturesOut = 0;
  if (c.sink) {
    const AVCodec* dec = Codec().avcodec_find_decoder(AV_CODEC_ID_MPEG1VIDEO);
    c.decoder = dec ? Codec().avcodec_alloc_context3(dec) : nullptr;
    c.decoded = Codec().av_frame_alloc();
    if (!c.decoder || !c.decoded) return false;
    // Only anchors reach the decoder: each comes out as soon as it is in.
    c.decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c.decoder->flags |= AV_CODEC_FLAG_BITEXACT;
    c.decoder->idct_algo = FF_IDCT_SIMPLE;
    if (Codec().avcodec_open2(c.decoder, dec, nullptr) < 0) return false;
    const size_t w16 = size_t(s.width + 15) / 16 * 16;
    const size_t h32 = size_t(s.height + 31) / 32 * 32;
    c.recon.assign(w16 * h32 * 3 / 2, 0);
  }
  return true;
}

void CloseCoder(Mpeg1Coder& c) {
  if (!Codec().loaded) return;  // nothing was opened
  Codec().avcodec_free_context(&c.encoder);
  Codec().avcodec_free_context(&c.decoder);
  Codec().av_frame_free(&c.frame);
  Codec().av_frame_free(&c.decoded);
  Codec().av_packet_free(&c.packet);
  c.recon.clear();
}

bool CodePicture(Mpeg1Coder& c, const PlanarPicture& picture, std::vector<uint8_t>& out) {
  AVFrame* f = c.frame;
  f->data[0] = picture.y;
  f->data[1] = picture.cb();
  f->data[2] = picture.cr();
  f->linesize[0] = picture.lumaWidth;
  f->linesize[1] = f->linesize[2] = picture.lumaWidth / 2;
  f->pts = c.nextPts++;
  // The frame is not reference counted: libavcodec keeps a copy of it.
  if (Codec().avcodec_send_frame(c.encoder, f) < 0) return false;
  return ReceivePackets(c, out);
}

bool DrainCoder(Mpeg1Coder& c, std::vector<uint8_t>& out) {
  if (Codec().avcodec_send_frame(c.encoder, nullptr) < 0) return false;
  return ReceivePackets(c, out);
}

}  // namespace qz3video
