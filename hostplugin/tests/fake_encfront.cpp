#include "hostplugin/tests/fake_encfront.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "encfront/encfront.h"

namespace {

struct Call {
  std::vector<uintptr_t> words;
  long long nanoseconds;
};
struct Answer {
  long value;
  int times;  // -1: always
};

struct Fake {
  std::mutex lock;
  std::map<std::string, std::vector<Call>> calls;
  std::map<std::string, Answer> answers;
};

Fake& State() {
  static Fake fake;
  return fake;
}

// Records the call and gives the scripted answer, or the default.
long Take(const char* entry, std::vector<uintptr_t> words, long byDefault) {
  Fake& f = State();
  std::lock_guard<std::mutex> g(f.lock);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  f.calls[entry].push_back({std::move(words), std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()});
  auto it = f.answers.find(entry);
  if (it == f.answers.end() || it->second.times == 0) return byDefault;
  if (it->second.times > 0) --it->second.times;
  return it->second.value;
}

const Call* Find(const char* entry, int index) {
  Fake& f = State();
  auto it = f.calls.find(entry);
  if (it == f.calls.end() || index < 0 || size_t(index) >= it->second.size()) return nullptr;
  return &it->second[size_t(index)];
}

}  // namespace

ORV_API void FakeFrontSetAnswer(const char* entry, long answer, int times) {
  Fake& f = State();
  std::lock_guard<std::mutex> g(f.lock);
  f.answers[entry] = {answer, times};
}

ORV_API int FakeFrontCallCount(const char* entry) {
  Fake& f = State();
  std::lock_guard<std::mutex> g(f.lock);
  auto it = f.calls.find(entry);
  return it == f.calls.end() ? 0 : int(it->second.size());
}

ORV_API uintptr_t FakeFrontCallWord(const char* entry, int index, int word) {
  std::lock_guard<std::mutex> g(State().lock);
  const Call* c = Find(entry, index);
  return c && word >= 0 && size_t(word) < c->words.size() ? c->words[size_t(word)] : 0;
}

ORV_API long long FakeFrontCallTime(const char* entry, int index) {
  std::lock_guard<std::mutex> g(State().lock);
  const Call* c = Find(entry, index);
  return c ? c->nanoseconds : -1;
}

ORV_API HANDLE WINAPI MPEGEncodeOpen(void) {
  return reinterpret_cast<HANDLE>(Take("MPEGEncodeOpen", {}, long(kFakeFrontSession)));
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeClose(HANDLE handle) {
  return EncodeErrorCode(Take("MPEGEncodeClose", {reinterpret_cast<uintptr_t>(handle)}, ENC_OK));
}
