// Stream facts from ffprobe (flat output) and header traces from ffmpeg.
#include <charconv>
#include <cstdlib>
#include <map>
#include <sstream>

#include "peers.h"

namespace orv::test {

namespace {

// ffprobe's flat writer: one "section.sub.N.key=value" per line; strings
// quoted with backslash escapes, numbers bare.
std::map<std::string, std::string> ParseFlat(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' separates key and value, so a value may contain more of them. Lines
    // without one are dropped.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string raw = line.substr(eq + 1);
    std::string value;
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      for (size_t i = 1; i + 1 < raw.size(); ++i) {
        char c = raw[i];
        // The bound stops an escape from consuming the closing quote. For the raw text "a\"b" the
        // backslash at index 2 takes the quote at index 3, and the value becomes a"b.
        if (c == '\\' && i + 2 < raw.size()) {
          char e = raw[++i];
          value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else {
          value += c;
        }
      }
    } else {
      value = raw;
    }
    // A repeated key keeps its last value. ProbeFrames depends on the map's sorted order to find
    // keys by prefix.
    out[key] = value;
  }
  return out;
}

// A missing key and ffprobe's "N/A" both come back as an empty string, which Int and Real turn
// into their fallback.
std::string Str(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() || it->second == "N/A" ? std::string() : it->second;
}

// The entire value has to be one decimal number that fits in 64 bits. "25" gives 25, while "25/1",
// an empty string or an overflowing number gives the fallback.
int64_t Int(const std::map<std::string, std::string>& m, const std::string& key, int64_t fallback) {
  std::string s = Str(m, key);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return (s.empty() || ec != std::errc() || end != s.data() + s.size()) ? fallback : v;
}

double Real(const std::map<std::string, std::string>& m, const std::string& key, double fallback) {
  std::string s = Str(m, key);
  // strtod consumes nothing from an empty string and leaves `end` on the terminator, so without
  // this check a missing value would pass as 0.
  if (s.empty()) return fallback;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  return (end && *end == '\0') ? v : fallback;
}

// The "-f" pair has to come before "-i", because ffmpeg's tools apply a format option to the input
// that follows it.
std::vector<std::string> InputArgs(const fs::path& file, const ProbeOptions& options) {
  std::vector<std::string> args;
  if (!options.inputFormat.empty()) {
    args.push_back("-f");
    args.push_back(options.inputFormat);
  }
  args.push_back("-i");
  args.push_back(file.string());
  return args;
}

// The reference points into `info.streams`, so it is valid only while that ProbeInfo lives and its
// vector is unchanged. Keep the result of Probe in a variable before holding on to a stream.
const StreamInfo& FirstOfType(const ProbeInfo& info, std::string_view type) {
  for (const auto& s : info.streams) {
    if (s.codecType == type) return s;
  }
  throw PeerError("ffprobe found no " + std::string(type) + " stream (format '" + info.formatName + "')");
}

}  // namespace

const StreamInfo& ProbeInfo::Video() const { return FirstOfType(*this, "video"); }
const StreamInfo& ProbeInfo::Audio() const { return FirstOfType(*this, "audio"); }

ProbeInfo Probe(const fs::path& file, const ProbeOptions& options) {
  Args args;
  // Without these options ffprobe prints no nb_read_frames or nb_read_packets, and both counts
  // stay at -1.
  if (options.countFrames) {
    args.push_back("-count_frames");
    args.push_back("-count_packets");
  }
  args.insert(args.end(), {"-show_streams", "-show_format", "-of", "flat"});
  auto input = InputArgs(file, options);
  args.insert(args.end(), input.begin(), input.end());
  auto m = ParseFlat(Ffprobe(args).out);

  ProbeInfo info;
  info.formatName = Str(m, "format.format_name");
  info.duration = Real(m, "format.duration", -1);
  info.bitRate = Int(m, "format.bit_rate", -1);
  info.size = Int(m, "format.size", -1);
  // The format section tells how many streams to expect, and each one's keys are then looked up
  // under a prefix such as "streams.stream.0.". A missing count gives an empty list, and a missing
  // key gives that field's fallback.
  int64_t count = Int(m, "format.nb_streams", 0);
  for (int64_t i = 0; i < count; ++i) {
    std::string p = "streams.stream." + std::to_string(i) + ".";
    StreamInfo s;
    s.index = static_cast<int>(Int(m, p + "index", i));
    s.codecType = Str(m, p + "codec_type");
    s.codecName = Str(m, p + "codec_name");
    s.profile = Str(m, p + "profile");
    s.level = static_cast<int>(Int(m, p + "level", -1));
    s.width = static_cast<int>(Int(m, p + "width", 0));
    s.height = static_cast<int>(Int(m, p + "height", 0));
    s.pixFmt = Str(m, p + "pix_fmt");
    s.fieldOrder = Str(m, p + "field_order");
    s.frameRate = Str(m, p + "r_frame_rate");
    s.displayAspect = Str(m, p + "display_aspect_ratio");
    s.sampleAspect = Str(m, p + "sample_aspect_ratio");
    s.sampleRate = static_cast<int>(Int(m, p + "sample_rate", 0));
    s.channels = static_cast<int>(Int(m, p + "channels", 0));
    s.bitRate = Int(m, p + "bit_rate", -1);
    s.maxBitRate = Int(m, p + "max_bit_rate", -1);
    s.duration = Real(m, p + "duration", -1);
    s.frames = Int(m, p + "nb_read_frames", -1);
    s.packets = Int(m, p + "nb_read_packets", -1);
    info.streams.push_back(s);
  }
  return info;
}

// Selects the first video stream and asks only for the entries used below, then rebuilds one
// FrameInfo per index. `countFrames` has no effect here, since showing the frames already decodes
// them.
std::vector<FrameInfo> ProbeFrames(const fs::path& file, const ProbeOptions& options) {
  Args args{"-select_streams", "v:0", "-show_frames", "-show_entries",
            "frame=pict_type,key_frame,coded_picture_number,best_effort_timestamp_time,"
            "pkt_duration_time,interlaced_frame,top_field_first,repeat_pict",
            "-of", "flat"};
  auto input = InputArgs(file, options);
  args.insert(args.end(), input.begin(), input.end());
  auto m = ParseFlat(Ffprobe(args).out);

  std::vector<FrameInfo> frames;
  for (size_t i = 0;; ++i) {
    std::string p = "frames.frame." + std::to_string(i) + ".";
    // No frame count is read, so the loop ends at the first index that has no key. lower_bound
    // finds the first key not less than the prefix, and the comparison confirms that it belongs to
    // this frame. The trailing dot matters: "frames.frame.1." doesn't match
    // "frames.frame.10.pict_type".
    auto it = m.lower_bound(p);
    if (it == m.end() || it->first.compare(0, p.size(), p) != 0) break;
    FrameInfo f;
    std::string type = Str(m, p + "pict_type");
    // A picture without a type still gets '?', so positions in the string from PictureTypes match
    // indexes in this vector.
    f.pictType = type.empty() ? '?' : type[0];
    f.keyFrame = Int(m, p + "key_frame", 0) != 0;
    f.codedNumber = static_cast<int>(Int(m, p + "coded_picture_number", -1));
    f.time = Real(m, p + "best_effort_timestamp_time", -1);
    f.duration = Real(m, p + "pkt_duration_time", -1);
    f.interlaced = Int(m, p + "interlaced_frame", 0) != 0;
    f.topFieldFirst = Int(m, p + "top_field_first", 0) != 0;
    f.repeatPict = static_cast<int>(Int(m, p + "repeat_pict", 0));
    frames.push_back(f);
  }
  return frames;
}

std::string PictureTypes(const fs::path& file, const ProbeOptions& options) {
  std::string types;
  for (const auto& f : ProbeFrames(file, options)) types += f.pictType;
  return types;
}

// ---------------------------------------------------------------------------

int64_t TraceUnit::Get(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  throw PeerError("no field '" + std::string(name) + "' in " + kind + " of packet " +
                  std::to_string(packet));
}

// Fields of the same name are gathered from every kind of header, and units without the field add
// nothing. An index into the result is therefore not a packet number; use Units and Get when the
// kind matters.
std::vector<int64_t> HeaderTrace::Values(std::string_view name) const {
  std::vector<int64_t> values;
  for (const auto& u : units) {
    for (const auto& f : u.fields) {
      if (f.name == name) values.push_back(f.value);
    }
  }
  return values;
}

std::vector<TraceUnit> HeaderTrace::Units(std::string_view kind) const {
  std::vector<TraceUnit> out;
  for (const auto& u : units) {
    if (u.kind == kind) out.push_back(u);
  }
  return out;
}

// Copies the stream through the trace filter into the null muxer, so nothing is decoded or
// written, and parses the log captured from stderr. Packet lines advance a counter, header names
// open units, and field lines go to the unit opened last.
HeaderTrace TraceHeaders(const fs::path& file, const ProbeOptions& options) {
  // The filter logs at the "info" level, so the usual "-loglevel error" of
  // Ffmpeg() would hide it.
  // -nostats: the progress line has no line end and would swallow the
  // start of the next traced line.
  std::vector<std::string> argv{RequirePeer("ffmpeg").string(), "-hide_banner", "-nostdin",
                                "-nostats", "-loglevel", "info"};
  auto input = InputArgs(file, options);
  argv.insert(argv.end(), input.begin(), input.end());
  argv.insert(argv.end(), {"-map", "0:v:0", "-c:v", "copy", "-bsf:v", "trace_headers",
                           "-f", "null", "-"});
  RunResult r = RunCommandOk(argv);

  HeaderTrace trace;
  const std::string tag = "[trace_headers @ ";
  int packet = -1;  // before the first packet: the extradata copy, skipped
  std::istringstream in(r.err);
  std::string line;
  while (std::getline(in, line)) {
    // The filter's log prefix holds an address that changes from run to run, so the text is taken
    // from after the "] " that closes it. Lines of other components lack the tag and are skipped.
    size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    size_t close = line.find("] ", at);
    if (close == std::string::npos) continue;
    std::string body = line.substr(close + 2);
    if (body.compare(0, 7, "Packet:") == 0) {
      ++packet;
      continue;
    }
    if (packet < 0) continue;
    // A field: "<bit position> <name> <bits> = <value>"; anything else
    // names the header that the following fields belong to.
    std::istringstream f(body);
    TraceField field;
    std::string bits, eq;
    // For "10 temporal_reference 0000000011 = 3" this stores position 10, the name and the value
    // 3; the bit string is read only to step over it. A header name such as "Picture Header"
    // already fails at the leading number and goes to the other branch.
    if (f >> field.bitPos >> field.name >> bits >> eq >> field.value && eq == "=") {
      // A field that comes before any header name in its packet gets a unit with an empty kind.
      // Otherwise it would be added to the last unit of the previous packet.
      if (trace.units.empty() || trace.units.back().packet != packet) {
        trace.units.push_back(TraceUnit{"", packet, {}});
      }
      trace.units.back().fields.push_back(field);
    } else {
      while (!body.empty() && (body.back() == ' ' || body.back() == '\r')) body.pop_back();
      // Units compares kinds exactly, so the name must have lost its trailing spaces and carriage
      // return by now.
      trace.units.push_back(TraceUnit{body, packet, {}});
    }
  }
  return trace;
}

std::string PictureTypesCodingOrder(const fs::path& file, const ProbeOptions& options) {
  // Indexed by picture_coding_type: 1 is I, 2 is P, 3 is B and 4 is D. Index 0 only fills the
  // place before them.
  static const char kTypes[] = "?IPBD";
  std::string types;
  // Units returns copies, and the loop keeps that vector alive after the temporary trace is gone.
  // A stream without such units gives an empty string.
  for (const TraceUnit& u : TraceHeaders(file, options).Units("Picture Header")) {
    // Get throws PeerError if a picture header was traced without this field, whereas a value
    // outside 1 to 4 just becomes '?'.
    int64_t t = u.Get("picture_coding_type");
    types += (t >= 1 && t <= 4) ? kTypes[t] : '?';
  }
  return types;
}

}  // namespace orv::test
