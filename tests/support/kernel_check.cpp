/*
 * Checks SIMD kernels against their portable twins by running the same case on both and comparing
 * the buffers and recorded results. CheckFamily builds a function table for each subset of the
 * processor's features, checks which slots changed, and hands changed kernels to RunCase. RunCase
 * gives two Trial objects the same digits and seed; the case then draws its choices, random data
 * and guarded buffers from its Trial. Finish takes a snapshot, Compare finds the first difference,
 * and NextDigits picks the next combination until none is left.
 */
#include "kernel_check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "win32/system.h"

namespace orv::test::kernels {

namespace {

// Guard bytes around a buffer. A stray write that lands further out than this is not noticed by
// the guard comparison.
constexpr size_t kGuard = 64;

// The splitmix64 step: neighbouring inputs, such as successive trial numbers, give unrelated
// outputs.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// 64-bit FNV-1a. Seeds are derived from it, so it has to give the same value in every run and
// build, which std::hash does not promise.
uint64_t Hash(const std::string& s) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02" PRIX32, v);
  return text;
}

std::string Choices(const std::vector<int>& digits, int repeat) {
  std::string s = "choices [";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(digits[i]);
  }
  return s + "] repeat " + std::to_string(repeat);
}

// Values are read with memcpy because a misaligned region need not suit the element type.
// Eight-byte elements are shown as signed whatever isSigned says.
int64_t ElementValue(const Trial::Region& r, size_t byte) {
  const uint8_t* p = r.bytes.data() + byte;
  switch (r.elementSize) {
    case 1: return r.isSigned ? int64_t(int8_t(*p)) : int64_t(*p);
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return r.isSigned ? int64_t(int16_t(v)) : int64_t(v);
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return r.isSigned ? int64_t(int32_t(v)) : int64_t(v);
    }
    default: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}

std::string Bytes(const std::vector<uint8_t>& b) {
  if (b.size() <= 8) {
    int64_t v = 0;
    std::memcpy(&v, b.data(), b.size());
    // Short results are sign-extended by hand: the single byte FF reads as 255, and 255 - 256
    // gives -1. An unsigned result with its top bit set therefore also prints as negative.
    if (b.size() < 8 && (b.back() & 0x80)) v -= int64_t(1) << (8 * b.size());  // as a signed value
    return std::to_string(v);
  }
  std::string s;
  for (uint8_t x : b) {
    char h[4];
    std::snprintf(h, sizeof h, "%02X", x);
    s += h;
  }
  return s;
}

// The first difference between the outcomes of the portable kernel (a) and
// the kernel under test (b); empty when they agree.
std::string Compare(const Trial::Outcome& a, const Trial::Outcome& b) {
  if (a.regions.size() != b.regions.size() || a.results.size() != b.results.size())
    return "the case made different buffers or calls for the two kernels";
  for (size_t i = 0; i < a.regions.size(); ++i) {
    const Trial::Region& ra = a.regions[i];
    const Trial::Region& rb = b.regions[i];
    if (ra.bytes == rb.bytes) continue;
    size_t at = 0;
    while (ra.bytes[at] == rb.bytes[at]) ++at;
    if (at < ra.guard || at >= ra.guard + ra.size * ra.elementSize)
      return "'" + ra.name + "': the kernels leave different bytes outside it";
    // Steps back from the differing byte to the start of its element: with a 64-byte guard and
    // 2-byte elements, byte 69 lies in element 2, which starts at byte 68.
    const size_t element = (at - ra.guard) / ra.elementSize;
    const size_t start = ra.guard + element * ra.elementSize;
    return "'" + ra.name + "' element " + std::to_string(element) + ": portable " +
           std::to_string(ElementValue(ra, start)) + ", simd " + std::to_string(ElementValue(rb, start));
  }
  for (size_t i = 0; i < a.results.size(); ++i)
    if (a.results[i] != b.results[i])
      return "result of call " + std::to_string(i + 1) + ": portable " + Bytes(a.results[i]) + ", simd " +
             Bytes(b.results[i]);
  return {};
}

AnyFn SlotOf(const std::vector<uint8_t>& table, size_t offset) {
  AnyFn fn;
  std::memcpy(&fn, table.data() + offset, sizeof fn);
  return fn;
}

// The table starts zeroed, so a slot that init leaves alone reads as null and whole tables can be
// compared byte by byte.
std::vector<uint8_t> TableFor(const KernelFamily& f, uint32_t features) {
  std::vector<uint8_t> t(f.tableBytes, 0);
  f.init(t.data(), features);
  return t;
}

}  // namespace

// ---- Trial ---------------------------------------------------------------------

struct Trial::Storage {
  std::vector<uint8_t> heap;
  uint8_t* mapped = nullptr;
  size_t mappedBytes = 0;
  ~Storage() {
    if (mapped) munmap(mapped, mappedBytes);
  }
};

Trial::Trial(std::vector<int> digits, uint32_t seed, Timer timer)
    : digits_(std::move(digits)), state_(Mix(seed)), timer_(std::move(timer)) {}

Trial::~Trial() {
  for (Storage* s : storage_) delete s;
}

// Returns one digit of a mixed-radix counter that RunCase steps through, so a case that calls
// Each(2) and then Each(3) runs six times. A position without a digit yet starts at 0, and its
// radix is kept for NextDigits.
int Trial::Each(int n) {
  if (n < 1) throw std::logic_error("Each needs at least one value");
  const size_t p = cursor_++;
  if (p >= digits_.size()) digits_.push_back(0);
  if (p >= radices_.size()) radices_.resize(p + 1);
  radices_[p] = n;
  return digits_[p] % n;
}

uint32_t Trial::Random() { return uint32_t(Next() >> 32); }

int64_t Trial::Random(int64_t low, int64_t high) {
  const uint64_t span = uint64_t(high - low) + 1;
  if (span == 0) return int64_t(Next());
  // Scales the top 32 bits of a draw to the span without a division. For the range -3 to 4 the
  // span is 8, and a draw whose top half is 0x80000000 gives -3 + 4 = 1. Both ends are included.
  if (span <= (uint64_t(1) << 32)) return low + int64_t(((Next() >> 32) * span) >> 32);
  return low + int64_t(Next() % span);
}

void Trial::RandomBytes(void* data, size_t bytes) {
  uint8_t* p = static_cast<uint8_t*>(data);
  for (; bytes >= 8; bytes -= 8, p += 8) {
    const uint64_t v = Next();
    std::memcpy(p, &v, 8);
  }
  // A tail shorter than 8 bytes still uses up a whole draw, so 10 bytes take two; an empty request
  // takes none.
  if (bytes) {
    const uint64_t v = Next();
    std::memcpy(p, &v, bytes);
  }
}

// Returns zero-filled memory that the Trial owns, valid until the Trial is destroyed. The guards
// come from the random sequence, so each allocation also shifts the values that later Random calls
// return.
void* Trial::Allocate(const char* name, size_t count, size_t elementSize, bool isSigned, Place place) {
  Region r;
  r.name = name;
  r.size = count;
  r.elementSize = elementSize;
  r.isSigned = isSigned;
  r.guard = kGuard;
  r.fenced = place.fenced;
  const size_t bytes = count * elementSize;
  Storage* s = new Storage;
  // Registered before the mapping calls, so the destructor still frees it if one of them throws.
  storage_.push_back(s);
  uint8_t* data;
  if (place.fenced) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The data is pushed against the end of the readable pages, so that one byte past it hits the
    // PROT_NONE page and faults. With 4096-byte pages and 100 bytes of data, readable is 4096 and
    // the data starts at offset 3996.
    const size_t readable = (kGuard + bytes + page - 1) / page * page;
    s->mappedBytes = readable + page;
    void* m = mmap(nullptr, s->mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
    s->mapped = static_cast<uint8_t*>(m);
    if (mprotect(s->mapped + readable, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    data = s->mapped + readable - bytes;
  } else {
    r.misalign = place.misalign % 64;
    // The extra 64 bytes pay for rounding the base up to a 64-byte boundary, which can skip up to
    // 63 of them.
    s->heap.resize(64 + kGuard + r.misalign + bytes + kGuard);
    uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(s->heap.data()) + 63) & ~uintptr_t(63));
    data = base + kGuard + r.misalign;
  }
  // Guard bytes from the trial's sequence: the same for both kernels.
  const size_t after = place.fenced ? 0 : kGuard;
  r.bytes.resize(kGuard + bytes + after);
  RandomBytes(data - kGuard, kGuard);
  RandomBytes(data + bytes, after);
  // Keeps the guards as they were before the kernel ran; Finish compares memory with this copy.
  std::memcpy(r.bytes.data(), data - kGuard, kGuard);
  std::memcpy(r.bytes.data() + kGuard + bytes, data + bytes, after);
  // A fenced buffer's alignment follows from its size, so the real value is stored here: 100 bytes
  // ending at a page boundary start 28 bytes past a multiple of 64.
  r.misalign = reinterpret_cast<uintptr_t>(data) % 64;
  regions_.push_back(std::move(r));
  dataOf_.push_back(data);
  return data;
}

void Trial::Time(const std::function<void()>& call) {
  if (timer_) timer_(call);
  else call();
}

void Trial::Record(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  results_.emplace_back(p, p + size);
}

Trial::Outcome Trial::Finish() {
  Outcome o;
  for (size_t i = 0; i < regions_.size(); ++i) {
    Region r = regions_[i];
    const uint8_t* data = dataOf_[i];
    const size_t bytes = r.size * r.elementSize;
    const size_t after = r.fenced ? 0 : kGuard;
    // The original guards must be saved first, because the next line overwrites r.bytes with what
    // memory holds now.
    const std::vector<uint8_t> guards = r.bytes;
    std::memcpy(r.bytes.data(), data - kGuard, kGuard + bytes + after);
    // Scans from the outermost byte inwards, so the first mismatch tells how far the kernel
    // strayed: k = 60 means 4 bytes before the data. The loop for the end guard also starts at its
    // far side.
    for (size_t k = 0; k < kGuard; ++k)
      if (r.bytes[k] != guards[k]) {
        o.damage.push_back("wrote " + std::to_string(kGuard - k) + " bytes before '" + r.name + "'");
        break;
      }
    for (size_t k = after; k-- > 0;)
      if (r.bytes[kGuard + bytes + k] != guards[kGuard + bytes + k]) {
        o.damage.push_back("wrote " + std::to_string(k + 1) + " bytes past the end of '" + r.name + "'");
        break;
      }
    o.regions.push_back(std::move(r));
  }
  o.results = results_;
  return o;
}

// Counts up like an odometer with the last choice turning fastest; an empty result means that
// every combination has run. After digits {0, 2} with radices 2 and 3 the last digit is full, so
// the result is {1}. The tail is cut off because later choices may depend on earlier ones, and
// Each refills it with zeros.
std::vector<int> Trial::NextDigits() const {
  std::vector<int> d(digits_.begin(), digits_.begin() + std::min(cursor_, digits_.size()));
  for (size_t p = d.size(); p-- > 0;) {
    if (d[p] + 1 < radices_[p]) {
      ++d[p];
      d.resize(p + 1);
      return d;
    }
  }
  return {};
}

// ---- Checking -------------------------------------------------------------------

std::vector<uint32_t> ProcessorMasks() {
  const uint32_t all = OrvCpuFeatures();
  std::vector<uint32_t> bits;
  // The test for b != 0 ends the loop when the shift pushes the bit out of the top, which matters
  // if bit 31 is set.
  for (uint32_t b = 1; b != 0 && b <= all; b <<= 1)
    if (all & b) bits.push_back(b);
  std::vector<uint32_t> masks;
  // Goes through all subsets of the feature bits: bits 1 and 4 give masks 0, 1, 4 and 5. Each
  // further feature doubles the number.
  for (uint32_t n = 0; n < (1u << bits.size()); ++n) {
    uint32_t m = 0;
    for (size_t i = 0; i < bits.size(); ++i)
      if (n & (1u << i)) m |= bits[i];
    masks.push_back(m);
  }
  return masks;
}

namespace {

// Every trial of a case on the portable kernel and on `simd`; the first
// failure, or empty.
std::string RunCase(const std::string& family, const KernelCase& c, AnyFn portable, AnyFn simd, long* trials) {
  const uint64_t base = Hash(family + "/" + c.name);
  for (int repeat = 0; repeat < c.repeats; ++repeat) {
    std::vector<int> digits;
    for (uint64_t n = 0;; ++n) {
      // The repeat number sits above the low 32 bits, so trials of different repeats do not share
      // an input to Mix.
      const uint32_t seed = uint32_t(Mix(base + uint64_t(repeat) * 0x100000000ull + n));
      // Equal digits and seeds give both runs the same data, so a difference between them comes
      // from the kernel. This holds only if the case draws its inputs from the Trial alone.
      Trial a(digits, seed), b(digits, seed);
      c.run(a, portable);
      c.run(b, simd);
      const Trial::Outcome oa = a.Finish(), ob = b.Finish();
      ++*trials;
      std::string fault;
      if (!oa.damage.empty()) fault = "the portable kernel " + oa.damage.front();
      else if (!ob.damage.empty()) fault = "the simd kernel " + ob.damage.front();
      else fault = Compare(oa, ob);
      // The digits listed are those the trial was started with; choices beyond them were 0, so the
      // first trial reports an empty list.
      if (!fault.empty()) return Choices(digits, repeat) + ": " + fault;
      digits = a.NextDigits();
      if (digits.empty()) break;
    }
  }
  return {};
}

}  // namespace

CheckReport CheckFamily(const KernelFamily& f) {
  CheckReport report;
  auto fail = [&](const std::string& what) { report.failures.push_back(f.name + ": " + what); };
  const size_t slots = f.tableBytes / sizeof(AnyFn);
  const std::vector<uint8_t> portable = TableFor(f, 0);

  std::map<size_t, std::vector<const KernelCase*>> bySlot;
  std::set<std::string> names;
  for (const KernelCase& c : f.cases) {
    // Names feed the seeds and label the failures, so two cases with one name would draw the same
    // data and be hard to tell apart.
    if (!names.insert(c.name).second) fail("two cases are named " + c.name);
    // A bad offset must not reach SlotOf, which would read past the table or across two slots.
    if (c.slot % sizeof(AnyFn) != 0 || c.slot + sizeof(AnyFn) > f.tableBytes) {
      fail(c.name + " names no slot of the table");
      continue;
    }
    if (!SlotOf(portable, c.slot)) fail(c.name + ": the portable table leaves its slot empty");
    bySlot[c.slot / sizeof(AnyFn)].push_back(&c);
  }
  for (size_t i = 0; i < slots; ++i)
    if (SlotOf(portable, i * sizeof(AnyFn)) && !bySlot.count(i))
      fail("slot " + std::to_string(i) + " (byte " + std::to_string(i * sizeof(AnyFn)) + ") holds a kernel but has no case");

  if (f.active) {
    std::vector<uint8_t> active(f.tableBytes);
    f.active(active.data());
    if (active != TableFor(f, OrvCpuFeatures()))
      fail("the active table is not the one the processor's features " + Hex(OrvCpuFeatures()) + " give");
  }

  std::vector<std::vector<uint8_t>> checked;
  for (uint32_t mask : ProcessorMasks()) {
    const std::vector<uint8_t> table = TableFor(f, mask);
    for (size_t i = 0; i < slots; ++i) {
      const bool differs = SlotOf(table, i * sizeof(AnyFn)) != SlotOf(portable, i * sizeof(AnyFn));
      auto it = bySlot.find(i);
      if (it == bySlot.end()) {
        if (differs) fail("slot " + std::to_string(i) + " differs from the portable table under mask " + Hex(mask) + " but has no case");
        continue;
      }
      for (const KernelCase* c : it->second) {
        // A twin is expected only when the mask holds all the bits of simdFeature: a case needing
        // 0x6 is not expected to change under mask 0x2.
        const bool expected = c->simdFeature && (mask & c->simdFeature) == c->simdFeature;
        if (differs && !expected)
          fail(c->name + " differs from the portable kernel under mask " + Hex(mask) +
               (c->simdFeature ? ", which lacks its feature" : " but lists no SIMD twin"));
        if (!differs && expected) fail(c->name + " keeps the portable kernel under mask " + Hex(mask));
      }
    }
    // Many masks give the same table. The slot checks above depend on the mask and run for each
    // one, but the costly trials run once per distinct table.
    if (table == portable || std::find(checked.begin(), checked.end(), table) != checked.end()) continue;
    checked.push_back(table);
    ++report.tables;
    for (const KernelCase& c : f.cases) {
      // Cases rejected at the start are still in f.cases, so the offset test is needed again
      // before SlotOf.
      if (c.slot % sizeof(AnyFn) != 0 || c.slot + sizeof(AnyFn) > f.tableBytes) continue;
      const AnyFn a = SlotOf(portable, c.slot), b = SlotOf(table, c.slot);
      if (a == b || !a || !b) continue;
      const std::string fault = RunCase(f.name, c, a, b, &report.trials);
      if (!fault.empty()) fail(c.name + " under mask " + Hex(mask) + ", " + fault);
    }
  }
  return report;
}

std::vector<TimedKernel> KernelsToTime(const KernelFamily& f, const KernelCase& c) {
  const AnyFn portable = SlotOf(TableFor(f, 0), c.slot);
  const AnyFn own = SlotOf(TableFor(f, OrvCpuFeatures()), c.slot);
  // Removing only the AVX2 bit shows what the processor would use without it. Without an AVX2
  // kernel, own equals below and no separate entry is added.
  const AnyFn below = SlotOf(TableFor(f, OrvCpuFeatures() & ~ORV_CPU_AVX2), c.slot);
  std::vector<TimedKernel> kernels{{"portable", portable}};
  if (below != portable) kernels.push_back({"simd", below});
  if (own != below) kernels.push_back({"avx2", own});
  return kernels;
}

void TimeCase(const KernelCase& c, AnyFn fn, const Trial::Timer& timer) {
  // No digits means that each choice takes its first value, and the seed depends only on the case
  // name, so the kernels being timed work on the same data.
  Trial t({}, uint32_t(Hash(c.name)), timer);
  c.run(t, fn);
}

}  // namespace orv::test::kernels
