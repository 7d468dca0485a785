// video IN OUT.raw --format F [--rate R] [--late MS]: decodes MPEG-1 or
// MPEG-2 video with the video decoder filter OrvKxVideo.ax, in a graph of a
// source, the filter (made through CoCreateInstance of its class,
// registered first) and a recording sink that takes pictures of the format
// asked for, run to the end of the stream. The source of an elementary
// stream is a push source reading IN in chunks; an MPEG-1 system or MPEG-2
// program stream goes to the filter as 2048-byte pack samples of a push
// source, or with --splitter through "Orv Splitter" (OrvSplitter.ax,
// registered too), whose "Video" pin feeds the filter. --rate gives the
// filter a rate change (10000: normal speed) before the run; --late has the
// sink report every picture that many milliseconds late. Each picture's
// times and flags are printed, then one line of summary; OUT.raw (the
// pictures one after the other, as the sink got them) is written only when
// everything went right.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mpeg_system.h"
#include "dshow/baseclasses.h"
#include "dshow/formats.h"
#include "filters/decoder/decfilters.h"
#include "hosts/graphrun/commands.h"
#include "hosts/graphrun/graph_support.h"
#include "test_filters.h"

namespace graphrun {
namespace {

using orv::dshow::test::Received;
using orv::dshow::test::RecordingSink;

constexpr char kModuleFile[] = "OrvKxVideo.ax";
// The push source's chunks of an elementary stream, and of a pack stream.
constexpr size_t kChunkBytes = 65536;
constexpr size_t kPackBytes = 2048;

struct OutputFormat {
  const char* name;
  const GUID* subtype;
  WORD bits;
  DWORD compression;
};
const OutputFormat kFormats[] = {
    {"yuy2", &MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    {"uyvy", &MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
    {"rgb32", &MEDIASUBTYPE_RGB32, 32, BI_RGB},
    {"rgb24", &MEDIASUBTYPE_RGB24, 24, BI_RGB},
    {"rgb565", &MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS},
    {"rgb555", &MEDIASUBTYPE_RGB555, 16, BI_RGB},
    {"rgb8", &MEDIASUBTYPE_RGB8, 8, BI_RGB},
};

struct Options {
  std::string in, out;
  const OutputFormat* format = nullptr;
  bool splitter = false;
  bool hasRate = false;
  LONG rate = 10000;
  long lateMs = 0;
};

bool ParseNumber(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != 0) return false;
  *value = v;
  return true;
}

bool ParseOptions(const Args& args, Options* o) {
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool valued = a == "--format" || a == "--rate" || a == "--late";
    if (valued && i + 1 >= args.size()) return false;
    if (a == "--format") {
      const std::string name = args[++i];
      for (const OutputFormat& f : kFormats)
        if (name == f.name) o->format = &f;
      if (!o->format) return false;
    } else if (a == "--rate") {
      long v = 0;
      if (!ParseNumber(args[++i], &v) || v == 0) return false;
      o->hasRate = true;
      o->rate = LONG(v);
    } else if (a == "--late") {
      if (!ParseNumber(args[++i], &o->lateMs) || o->lateMs < 0) return false;
    } else if (a == "--splitter") {
      o->splitter = true;
    } else if (!a.empty() && a[0] != '-') {
      files.push_back(a);
    } else {
      return false;
    }
  }
  if (files.size() != 2 || !o->format) return false;
  o->in = files[0];
  o->out = files[1];
  return true;
}

// The first sequence header of the stream, with its bytes.
bool FirstSequenceHeader(const std::vector<uint8_t>& bytes, orv::mpeg::SequenceHeader* header,
                         std::vector<uint8_t>* headerBytes, bool* mpeg2) {
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != orv::mpeg::kSequenceHeaderCode)
      continue;
    if (orv::mpeg::ReadSequenceHeader(&bytes[i], bytes.size() - i, header) != orv::mpeg::kHeaderRead) continue;
    headerBytes->assign(bytes.begin() + long(i), bytes.begin() + long(i + header->bytes));
    // An MPEG-2 sequence header is followed by its extension.
    const size_t next = i + header->bytes;
    *mpeg2 = next + 5 <= bytes.size() && bytes[next] == 0 && bytes[next + 1] == 0 && bytes[next + 2] == 1 &&
             bytes[next + 3] == orv::mpeg::kExtensionStartCode && (bytes[next + 4] >> 4) == 1;
    return true;
  }
  return false;
}

// A format block of the info record R (whose sequence header is at
// `headerAt`) with the picture size and the sequence header filled in.
template <class R>
std::vector<uint8_t> SequenceBlock(const orv::mpeg::SequenceHeader& h, const std::vector<uint8_t>& headerBytes,
                                   size_t headerAt) {
  std::vector<uint8_t> block(headerAt + headerBytes.size(), 0);
  auto* info = reinterpret_cast<R*>(block.data());
  info->hdr.rcSource = RECT{0, 0, LONG(h.width), LONG(h.height)};
  info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->hdr.bmiHeader.biWidth = LONG(h.width);
  info->hdr.bmiHeader.biHeight = LONG(h.height);
  info->cbSequenceHeader = DWORD(headerBytes.size());
  std::memcpy(block.data() + headerAt, headerBytes.data(), headerBytes.size());
  return block;
}

// The input type of the push source: MPEG-2 video (in PES for pack
// samples) or MPEG-1 payload, carrying the sequence header.
CMediaType InputType(const orv::mpeg::SequenceHeader& h, const std::vector<uint8_t>& headerBytes, bool mpeg2,
                     bool packs) {
  CMediaType type;
  if (mpeg2 || packs) {
    const std::vector<uint8_t> block =
        SequenceBlock<MPEG2VIDEOINFO>(h, headerBytes, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    type = orv::dshow::test::MakeType(packs ? MEDIATYPE_MPEG2_PES : MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO,
                                      FORMAT_MPEG2Video, block.data(), ULONG(block.size()));
  } else {
    const std::vector<uint8_t> block =
        SequenceBlock<MPEG1VIDEOINFO>(h, headerBytes, offsetof(MPEG1VIDEOINFO, bSequenceHeader));
    type = orv::dshow::test::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo, block.data(),
                                      ULONG(block.size()));
  }
  type.SetSampleSize(1);
  type.SetTemporalCompression(FALSE);
  return type;
}

// The push source of the stream's chunks (pack samples: 2048 bytes each),
// in the graph: its output pin (with a reference).
IPin* AddPushSource(Graph& g, const std::vector<uint8_t>& bytes, const CMediaType& type, bool packs) {
  return AddChunkSource(g, bytes, type, packs ? kPackBytes : kChunkBytes, long(kChunkBytes));
}

// The renderer type the sink takes: the format asked for at the decoded
// size, bottom-up for RGB as renderers draw it.
CMediaType SinkType(const OutputFormat& f, int width, int height) {
  VIDEOINFO info;
  std::memset(&info, 0, sizeof info);
  info.rcSource = RECT{0, 0, width, height};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = f.bits;
  info.bmiHeader.biCompression = f.compression;
  const int pitch = ((f.bits * width + 7) / 8 + 3) & ~3;
  info.bmiHeader.biSizeImage = DWORD(pitch * height);
  if (f.compression == BI_BITFIELDS) {
    info.dwBitMasks[0] = 0xF800;
    info.dwBitMasks[1] = 0x07E0;
    info.dwBitMasks[2] = 0x001F;
  }
  CMediaType type = orv::dshow::test::MakeType(MEDIATYPE_Video, *f.subtype, FORMAT_VideoInfo, &info, sizeof info);
  type.SetSampleSize(info.bmiHeader.biSizeImage);
  type.SetTemporalCompression(FALSE);
  return type;
}

bool WriteRaw(const std::string& path, const std::vector<Received>& samples, std::string* error) {
  return WriteWhole(
      path,
      [&](std::ostream& out) {
        for (const Received& r : samples)
          out.write(reinterpret_cast<const char*>(r.bytes.data()), long(r.bytes.size()));
      },
      error);
}

int Decode(const Options& o, const std::vector<uint8_t>& bytes, const orv::mpeg::SequenceHeader& header,
           const std::vector<uint8_t>& headerBytes, bool mpeg2) {
  Graph g;
  if (MakeGraph(g, kModuleFile, CLSID_OrvKxVideo, kOrvKxVideoName) != 0) return 1;

  const int width = int(header.width), height = int(header.height);
  const CMediaType sinkType = SinkType(*o.format, width, height);
  g.sink = RecordingSink::Create({sinkType}, {sinkType});
  if (o.lateMs > 0) g.sink->SetLateness(REFERENCE_TIME(o.lateMs) * 10000);
  AddSinkAndFilter(g, L"OrvKxVideo");
  const bool packs = IsSystemStream(bytes);
  IPin* upstream = o.splitter ? AddSplitter(g, o.in, L"Video")
                              : AddPushSource(g, bytes, InputType(header, headerBytes, mpeg2, packs), packs);
  if (!upstream) return 1;
  if (ConnectAndControl(g, upstream, &sinkType, o.in, std::string("the filter does not draw ") + o.format->name) != 0)
    return 1;
  if (o.hasRate) {
    IKsPropertySet* rate = nullptr;
    g.filter->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&rate));
    AM_SimpleRateChange change{0, o.rate};
    const HRESULT hr = rate ? rate->Set(CLSID_OrvKxVideo, 1, nullptr, 0, &change, sizeof change) : E_NOINTERFACE;
    if (rate) rate->Release();
    if (FAILED(hr)) return Fail("the filter refuses rate " + std::to_string(o.rate) + ": " + ResultText(hr));
  }

  RunEnd end;
  if (RunToEnd(g, &end) != 0) return 1;
  if (end.aborted) return Fail("the graph stopped on an error; no pictures written");
  if (!end.complete) return Fail("the stream did not end");
  if (CheckDeliveries(g, o.in) != 0) return 1;

  const std::vector<Received> samples = g.sink->Samples();
  if (samples.empty()) return Fail("nothing of " + o.in + " was decoded");
  for (size_t i = 0; i < samples.size(); ++i) {
    const Received& r = samples[i];
    std::printf("picture %zu: %zu bytes", i, r.bytes.size());
    if (r.timeResult == S_OK || r.timeResult == VFW_S_NO_STOP_TIME)
      std::printf(" start %lld stop %lld", static_cast<long long>(r.start), static_cast<long long>(r.stop));
    else
      std::printf(" no time");
    std::printf("%s%s%s%s\n", r.sync ? " sync" : "", r.discontinuity ? " discontinuity" : "",
                r.preroll ? " preroll" : "", r.type ? " type" : "");
  }
  std::string error;
  if (!WriteRaw(o.out, samples, &error)) return Fail(error);
  std::printf("decoded %s: %zu pictures of %dx%d %s, %d stream error%s -> %s\n", o.in.c_str(), samples.size(), width,
              height, o.format->name, end.streamErrors, end.streamErrors == 1 ? "" : "s", o.out.c_str());
  return 0;
}

}  // namespace

int VideoCommand(const Args& args) {
  Options o;
  if (!ParseOptions(args, &o))
    return Fail(
        "usage: graphrun video IN OUT.raw --format yuy2|uyvy|rgb32|rgb24|rgb565|rgb555|rgb8 [--splitter] [--rate R] "
        "[--late MS]");
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(o.in, &bytes)) return Fail("cannot read " + o.in);
  orv::mpeg::SequenceHeader header{};
  std::vector<uint8_t> headerBytes;
  bool mpeg2 = false;
  if (!FirstSequenceHeader(bytes, &header, &headerBytes, &mpeg2))
    return Fail(o.in + " holds no MPEG video sequence header");
  if (o.splitter && !IsSystemStream(bytes))
    return Fail("--splitter reads a system or program stream, and " + o.in + " is none");

  return InCommandRegistry([&] { return Decode(o, bytes, header, headerBytes, mpeg2); });
}

}  // namespace graphrun
