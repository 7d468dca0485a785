// Internal object model of the platform layer's kernel handles.
#pragma once

#include <atomic>
#include <utility>

#include "win32/types.h"

namespace orv::win32 {

enum class ObjectKind { Event, Mutex, Thread, File, FileMapping, FindFile, Other };

// A reference-counted kernel object. The handle table holds one reference
// per open handle; a lookup takes a further one for the duration of a call,
// so closing a handle while another thread waits on it is safe.
class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind kind() const { return kind_; }
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Called when one handle to the object is closed (before its reference
  // is released). Files use it to drop their lock, for example.
  virtual void OnHandleClosed() {}

 private:
  ObjectKind kind_;
  std::atomic<int> refs_{0};
};

// Smart reference for the duration of a call.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // adopts one reference
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Enters an object into the handle table and returns its new handle (the
// table takes its own reference). Handle values are never reused.
ORV_WIN32 HANDLE NewHandle(KernelObject* object);
// Looks a handle up; an unknown or closed handle gives an empty reference.
ORV_WIN32 Ref<KernelObject> LookupHandle(HANDLE h);

template <class T>
Ref<T> LookupAs(HANDLE h, ObjectKind kind) {
  Ref<KernelObject> r = LookupHandle(h);
  if (!r || r->kind() != kind) return Ref<T>();
  T* p = static_cast<T*>(r.get());
  p->AddRef();
  return Ref<T>(p);
}

}  // namespace orv::win32
