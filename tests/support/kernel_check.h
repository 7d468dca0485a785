// The one proof that every SIMD kernel equals its portable twin, and the
// list that gives every kernel a speed figure in bench/.
//
// A kernel family is a table of function pointers that an Init routine
// fills for a processor mask: portable versions first, then the SIMD ones
// the mask allows. Describe the family once, one case per table slot:
//
//   KernelFamily DistanceFamily() {
//     Family<DistanceKernels> f("distance", InitDistanceKernels);
//     f.Active(ActiveDistanceKernels);      // optional: the table in use
//     f.Add("sad16x16", f.table.sad16x16, [](Trial& t, SadFn sad) {
//        const int pitch = t.Each({16, 67});                     // every value, over the trials
//        const Fill fill = t.Each(kFills);                       // random and extreme contents
//        const uint8_t* ref = t.Buffer<uint8_t>("ref", 16 * pitch, fill, 0, 255, t.Each(16));
//        const uint8_t* cur = t.Buffer<uint8_t>("cur", 16 * pitch, t.Each(kFills), 0, 255);
//        t.Call([&] { return sad(pitch, ref, cur); });            // result recorded and compared
//      }).Simd(ORV_CPU_SSE2);                 // the feature that brings its SIMD twin
//     return f;
//   }
//
// `f.table` names the slots (a case passes the slot itself). A case makes
// its inputs with the Trial and calls the kernel it is handed through
// Trial::Call. CheckFamily runs every case on the portable kernel and on the
// kernel of each table the processor masks give (every subset of the
// features OrvCpuFeatures() reports, so ORV_CPU_FEATURES narrows them),
// with the same inputs, and compares every byte of every buffer (inputs
// too: a kernel may work in place), the guard bytes around each buffer (a
// write outside the block fails on either side) and every recorded result.
// Each.. choices are enumerated like nested loops, every combination once
// per repetition (.Repeat(n)); Random draws from the trial's own seeded
// sequence. A case may Call more than once (every result is recorded); a
// timed case times its first Call.
//
// It fails when a slot differs from the portable table without a case, or
// under a mask that lacks the case's Simd feature; when a case's slot keeps
// the portable kernel under a mask that has it; when a filled portable slot
// has no case (so none escapes, and bench/ times them all); and when the
// library's active table is not the one Init gives for OrvCpuFeatures().
//
// A test program: ORV_KERNEL_CHECK(Library, families) of
// kernel_check_gtest.h, one test per family failing with every message of
// its report. bench/kernels_bench.cpp registers the same lists (each case
// timed on its portable and its SIMD kernel): a new family joins both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv::test::kernels {

// A kernel pointer of any type, as a table slot holds it.
using AnyFn = void (*)();

// Contents of an input buffer between a low and a high value.
enum class Fill {
  kRandom,     // uniform in [low, high]
  kLow,        // every element low
  kHigh,       // every element high
  kAlternate,  // low, high, low, ...
  kEither,     // each element low or high at random
};
inline constexpr Fill kFills[] = {Fill::kRandom, Fill::kLow, Fill::kHigh, Fill::kAlternate, Fill::kEither};

// Where a buffer starts: `misalign` bytes past a 64-byte boundary, or (fenced)
// ending at the last readable byte before an unreadable page, so that a
// kernel reading past its input faults.
struct Place {
  size_t misalign = 0;
  bool fenced = false;
  static Place At(size_t misalign) { return Place{misalign, false}; }
  static Place Fenced() { return Place{0, true}; }
};

// One set of inputs for one case, and the call of the kernel on them.
class Trial {
 public:
  // Every value 0..n-1 over the trials of a case (n >= 1).
  int Each(int n);
  template <typename T, size_t N>
  T Each(const T (&values)[N]) {
    return values[Each(int(N))];
  }
  template <typename T>
  T Each(std::initializer_list<T> values) {
    return values.begin()[Each(int(values.size()))];
  }

  // The trial's own random sequence (the same for both kernels).
  uint32_t Random();
  // Uniform in [low, high].
  int64_t Random(int64_t low, int64_t high);

  // A buffer of `count` elements filled as asked, with guard bytes on
  // both sides. Kernels may read and write it; all of it is compared.
  template <typename T>
  T* Buffer(const char* name, size_t count, Fill fill, T low, T high, Place place = {}) {
    static_assert(std::is_integral_v<T>, "buffers hold integers");
    T* p = static_cast<T*>(Allocate(name, count, sizeof(T), std::is_signed_v<T>, place));
    FillElements(p, count, fill, low, high);
    return p;
  }
  template <typename T>
  T* Buffer(const char* name, size_t count, Fill fill, T low, T high, size_t misalign) {
    return Buffer<T>(name, count, fill, low, high, Place::At(misalign));
  }
  // A destination: random contents (what the kernel leaves alone must stay).
  template <typename T>
  T* Output(const char* name, size_t count, Place place = {}) {
    return Buffer<T>(name, count, Fill::kRandom, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                     place);
  }
  template <typename T>
  T* Output(const char* name, size_t count, size_t misalign) {
    return Output<T>(name, count, Place::At(misalign));
  }

  // Calls the kernel (inside `call`) and records what it returns. `call`
  // may run again when the case is timed: it must not depend on having
  // run before (reset any pointer the kernel advances inside it).
  template <typename F>
  auto Call(F&& call) {
    using R = decltype(call());
    if constexpr (std::is_void_v<R>) {
      Time([&] { call(); });
    } else {
      static_assert(std::is_trivially_copyable_v<R> && !std::is_pointer_v<R>,
                    "record a value, not an address (subtract the buffer's start)");
      R r{};
      Time([&] { r = call(); });
      Record(&r, sizeof r);
      return r;
    }
  }

  // --- for the harness ---------------------------------------------------
  struct Region {
    std::string name;
    size_t size = 0, elementSize = 1, misalign = 0, guard = 0;
    bool isSigned = false, fenced = false;
    std::vector<uint8_t> bytes;  // guard, elements, guard (after the kernel ran)
  };
  struct Outcome {
    std::vector<Region> regions;
    std::vector<std::vector<uint8_t>> results;
    std::vector<std::string> damage;  // guard bytes a kernel changed
  };
  using Timer = std::function<void(const std::function<void()>&)>;

  Trial(std::vector<int> digits, uint32_t seed, Timer timer = {});
  ~Trial();
  Trial(const Trial&) = delete;
  Trial& operator=(const Trial&) = delete;
  // The guard bytes of every buffer checked and every buffer copied out.
  Outcome Finish();
  // The choices of the next trial (empty when every combination was made).
  std::vector<int> NextDigits() const;

 private:
  void* Allocate(const char* name, size_t count, size_t elementSize, bool isSigned, Place place);
  void RandomBytes(void* data, size_t bytes);
  // splitmix64
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  template <typename T>
  void FillElements(T* p, size_t count, Fill fill, T low, T high) {
    switch (fill) {
      case Fill::kLow:
        for (size_t i = 0; i < count; ++i) p[i] = low;
        break;
      case Fill::kHigh:
        for (size_t i = 0; i < count; ++i) p[i] = high;
        break;
      case Fill::kAlternate:
        for (size_t i = 0; i < count; ++i) p[i] = i % 2 ? high : low;
        break;
      case Fill::kEither:
        for (size_t i = 0; i < count; i += 64) {
          const uint64_t bits = Next();
          for (size_t j = 0; j < 64 && i + j < count; ++j) p[i + j] = (bits >> j) & 1 ? high : low;
        }
        break;
      default:
        if (low == std::numeric_limits<T>::min() && high == std::numeric_limits<T>::max()) {
          RandomBytes(p, count * sizeof(T));
        } else {
          const uint64_t span = uint64_t(int64_t(high) - int64_t(low)) + 1;  // at most 2^32
          for (size_t i = 0; i < count; ++i) p[i] = T(int64_t(low) + int64_t(((Next() >> 32) * span) >> 32));
        }
        break;
    }
  }
  void Time(const std::function<void()>& call);
  void Record(const void* data, size_t size);

  struct Storage;
  std::vector<int> digits_, radices_;
  size_t cursor_ = 0;
  uint64_t state_;
  Timer timer_;
  std::vector<Storage*> storage_;
  std::vector<Region> regions_;
  std::vector<uint8_t*> dataOf_;
  std::vector<std::vector<uint8_t>> results_;
};

struct KernelCase {
  std::string name;
  size_t slot = 0;           // byte offset of the pointer in the table
  uint32_t simdFeature = 0;  // the processor feature that brings its SIMD twin; 0: none
  int repeats = 1;           // times every combination of choices is drawn
  std::function<void(Trial&, AnyFn)> run;
};

struct KernelFamily {
  std::string name;
  size_t tableBytes = 0;
  std::function<void(void* table, uint32_t features)> init;
  std::function<void(void* table)> active;  // copies the table in use, if the family has one
  std::vector<KernelCase> cases;
};

// Builds a KernelFamily over the table type.
template <typename Table>
class Family {
  static_assert(std::is_trivially_copyable_v<Table> && sizeof(Table) % sizeof(AnyFn) == 0,
                "a kernel table holds function pointers only");

 public:
  Family(std::string name, void (*init)(Table*, uint32_t)) {
    family_.name = std::move(name);
    family_.tableBytes = sizeof(Table);
    family_.init = [init](void* t, uint32_t features) { init(static_cast<Table*>(t), features); };
  }
  Family& Active(const Table& (*active)()) {
    family_.active = [active](void* t) { std::memcpy(t, &active(), sizeof(Table)); };
    return *this;
  }
  // A case for `slot`, a member of `table` below; run(Trial&, Fn).
  template <typename Fn, typename Run>
  Family& Add(std::string name, Fn& slot, Run run) {
    static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>);
    KernelCase c;
    c.name = std::move(name);
    c.slot = size_t(reinterpret_cast<const char*>(&slot) - reinterpret_cast<const char*>(&table));
    c.run = [run](Trial& t, AnyFn fn) { run(t, reinterpret_cast<Fn>(fn)); };
    family_.cases.push_back(std::move(c));
    return *this;
  }
  // Of the case added last: its SIMD twin comes with `feature`.
  Family& Simd(uint32_t feature) {
    family_.cases.back().simdFeature = feature;
    return *this;
  }
  // Of the case added last: every combination of its choices drawn n times.
  Family& Repeat(int n) {
    family_.cases.back().repeats = n;
    return *this;
  }
  operator KernelFamily() const { return family_; }

  // Only the addresses of its members are used: they name the slots.
  Table table{};

 private:
  KernelFamily family_;
};

// Every subset of the features OrvCpuFeatures() reports, 0 first.
std::vector<uint32_t> ProcessorMasks();

struct CheckReport {
  std::vector<std::string> failures;
  int tables = 0;  // distinct non-portable tables checked
  long trials = 0;
};
CheckReport CheckFamily(const KernelFamily& family);

// The kernels a case is timed on: the portable one and, when they differ,
// the one of the processor's own table without AVX2 and the one with it.
struct TimedKernel {
  std::string label;  // "portable", "simd", "avx2"
  AnyFn fn;
};
std::vector<TimedKernel> KernelsToTime(const KernelFamily& family, const KernelCase& c);
// Runs the first trial of a case on fn; `timer` is handed every call.
void TimeCase(const KernelCase& c, AnyFn fn, const Trial::Timer& timer);

}  // namespace orv::test::kernels
