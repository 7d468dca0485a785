/*
 * Decodes an MPEG-2 elementary stream through libavcodec and collects the motion vectors it
 * attaches to each picture. The parser cuts the bytes into packets, each packet goes to the
 * decoder, and the pictures that come out are converted and appended to the result. Without
 * VENC_HAVE_AVCODEC the same function only throws.
 */
#include "exported_vectors.h"

#include <stdexcept>

#ifdef VENC_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/motion_vector.h>
}
#endif

namespace venc::test {

#ifdef VENC_HAVE_AVCODEC

namespace {

// A picture without vector side data is still appended, with an empty list, so list positions keep
// matching decoded pictures.
void Take(AVFrame* frame, std::vector<ExportedPicture>* out) {
  ExportedPicture p;
  p.type = frame->pict_type == AV_PICTURE_TYPE_I ? 'I' : frame->pict_type == AV_PICTURE_TYPE_P ? 'P'
         : frame->pict_type == AV_PICTURE_TYPE_B ? 'B' : '?';
  if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS)) {
    const auto* mv = reinterpret_cast<const AVMotionVector*>(sd->data);
    const size_t n = sd->size / sizeof(AVMotionVector);
    for (size_t i = 0; i < n; ++i) {
      // Only whole-macroblock vectors pass; 16x8 field vectors are dropped. The zero test guards
      // the divisions below.
      if (mv[i].w != 16 || mv[i].h != 16 || mv[i].motion_scale == 0) continue;
      ExportedVector v;
      v.direction = mv[i].source < 0 ? -1 : 1;
      // dst_x and dst_y give the block's centre, so a centre of 24 becomes a left edge of 16.
      v.blockX = mv[i].dst_x - 8;
      v.blockY = mv[i].dst_y - 8;
      // motion_x / motion_scale is in whole samples; doubling first keeps the half: 5 at scale 2
      // gives 5 half samples.
      v.x = mv[i].motion_x * 2 / mv[i].motion_scale;
      v.y = mv[i].motion_y * 2 / mv[i].motion_scale;
      p.vectors.push_back(v);
    }
  }
  out->push_back(std::move(p));
}

void Drain(AVCodecContext* ctx, AVFrame* frame, std::vector<ExportedPicture>* out) {
  for (;;) {
    const int r = avcodec_receive_frame(ctx, frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) throw std::runtime_error("libavcodec: a picture failed to decode");
    Take(frame, out);
    av_frame_unref(frame);
  }
}

}  // namespace

std::vector<ExportedPicture> DecodeExportedVectors(const std::vector<uint8_t>& stream) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) throw std::runtime_error("libavcodec has no MPEG-2 video decoder");
  AVCodecParserContext* parser = av_parser_init(codec->id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Must be set before avcodec_open2.
  ctx->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
  ctx->thread_count = 1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<ExportedPicture> out;
  try {
    if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("libavcodec: cannot open the decoder");
    std::vector<uint8_t> data(stream);
    // The libavcodec bitstream readers may read past the end, so the copy carries zeroed padding
    // that `left` excludes.
    data.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* at = data.data();
    int left = int(stream.size());
    bool flushing = false;
    while (!flushing) {
      // One extra pass with no input makes the parser release the last picture, whose end no
      // following start code marks.
      flushing = left == 0;
      const int used = av_parser_parse2(parser, ctx, &packet->data, &packet->size, flushing ? nullptr : at, left,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) throw std::runtime_error("libavcodec: the parser failed");
      at += used;
      left -= used;
      if (packet->size > 0) {
        if (avcodec_send_packet(ctx, packet) < 0) throw std::runtime_error("libavcodec: a packet was refused");
        // Emptying the decoder after each packet leaves it ready to accept the next.
        Drain(ctx, frame, &out);
      }
    }
    // A null packet starts draining, which releases pictures held back for display order.
    avcodec_send_packet(ctx, nullptr);
    Drain(ctx, frame, &out);
  } catch (...) {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    av_parser_close(parser);
    throw;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return out;
}

#else

std::vector<ExportedPicture> DecodeExportedVectors(const std::vector<uint8_t>&) {
  throw std::runtime_error("built without libavcodec (libavcodec-dev): ffmpeg's exported vectors cannot be read");
}

#endif

}  // namespace venc::test
