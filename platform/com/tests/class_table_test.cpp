// Reference counting, interface queries, aggregation and creation through
// the class table.
#include <gtest/gtest.h>

#include <vector>

#include "com/com.h"

namespace {

// {0C4E0F6A-1B7D-4E55-9A0B-3D2C6E8F1001}, {...1002}, {...1003}
constexpr IID IID_ICounter = {0x0C4E0F6A, 0x1B7D, 0x4E55, {0x9A, 0x0B, 0x3D, 0x2C, 0x6E, 0x8F, 0x10, 0x01}};
constexpr IID IID_INamed = {0x0C4E0F6A, 0x1B7D, 0x4E55, {0x9A, 0x0B, 0x3D, 0x2C, 0x6E, 0x8F, 0x10, 0x02}};
constexpr CLSID CLSID_Counter = {0x0C4E0F6A, 0x1B7D, 0x4E55, {0x9A, 0x0B, 0x3D, 0x2C, 0x6E, 0x8F, 0x10, 0x03}};

struct ICounter : IUnknown {
  STDMETHOD_(int, Next)() PURE;
};
struct INamed : IUnknown {
  STDMETHOD_(const char*, Name)() PURE;
};

// Counter and Plain both keep this count, and the tests of one process share it, so an object left
// alive by one test would upset the exact values the next one checks.
int g_alive = 0;

class Counter : public orv::com::Unknown<Counter, ICounter, INamed> {
 public:
  Counter() { ++g_alive; }
  ~Counter() override { --g_alive; }
  // Picks the pointer without taking a reference. The casts matter because each interface is a
  // separate base subobject with its own vtable, so a plain this converted to void* could not
  // serve both. IID_IUnknown gets null here, yet queries for it succeed, so the base class answers
  // it.
  void* Find(REFIID riid) {
    if (IsEqualIID(riid, IID_ICounter)) return static_cast<ICounter*>(this);
    if (IsEqualIID(riid, IID_INamed)) return static_cast<INamed*>(this);
    return nullptr;
  }
  STDMETHODIMP_(int) Next() override { return ++n_; }
  STDMETHODIMP_(const char*) Name() override { return "counter"; }

 private:
  int n_ = 0;
};

TEST(ComObjects, TheLastReleaseOfAnyInterfaceDeletesTheObject) {
  auto* counter = new Counter;
  ASSERT_EQ(g_alive, 1);
  INamed* named = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_INamed, reinterpret_cast<void**>(&named)), S_OK);
  EXPECT_STREQ(named->Name(), "counter");
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  // One query enters through ICounter and the next through INamed, two different IUnknown
  // subobjects, so equal answers cannot come merely from starting at the same address.
  ASSERT_EQ(static_cast<ICounter*>(counter)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(named->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_EQ(a, b);  // one identity whichever interface is asked

  // Starts non-null so that the null found afterwards must have been written by the failed query.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(counter->QueryInterface(IID_INamed, nullptr), E_POINTER);

  // The count stood at 4: one from new, then one each for named, a and b. The two failed queries
  // added nothing, so this release leaves 3.
  EXPECT_EQ(a->Release(), 3u);
  EXPECT_EQ(b->Release(), 2u);
  EXPECT_EQ(static_cast<ICounter*>(counter)->Release(), 1u);
  EXPECT_EQ(g_alive, 1);
  // The last reference is one obtained by a query, not the pointer new returned, so the whole
  // object must be destroyed correctly through INamed.
  EXPECT_EQ(named->Release(), 0u);
  EXPECT_EQ(g_alive, 0);
}

TEST(ComClassTable, RegisteredClassesAreMadeInProcessUntilRevoked) {
  ICounter* counter = reinterpret_cast<ICounter*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter,
                             reinterpret_cast<void**>(&counter)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(counter, nullptr);

  auto* factory = new orv::com::Factory<Counter>;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Counter, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // Drops the reference from new. The pointer stays usable below only as long as the registration
  // lasts.
  factory->Release();  // the table holds it

  struct Case {
    const char* what;
    DWORD context;
    const IID* iid;
    IUnknown* outer;
    HRESULT want;
  };
  // Serves only as a non-null outer pointer. The case that uses it asks for IID_ICounter, and an
  // aggregated creation may ask for nothing but IID_IUnknown, so it is refused.
  IUnknown* someOuter = reinterpret_cast<IUnknown*>(factory);
  const Case cases[] = {
      {"inproc, first interface", CLSCTX_INPROC_SERVER, &IID_ICounter, nullptr, S_OK},
      {"all contexts, second interface", CLSCTX_ALL, &IID_INamed, nullptr, S_OK},
      {"an interface the class lacks", CLSCTX_INPROC_SERVER, &IID_IClassFactory, nullptr, E_NOINTERFACE},
      {"an outer object", CLSCTX_INPROC_SERVER, &IID_ICounter, someOuter, CLASS_E_NOAGGREGATION},
      {"out of process only", CLSCTX_LOCAL_SERVER, &IID_ICounter, nullptr, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, c.outer, c.context, *c.iid, reinterpret_cast<void**>(&object)), c.want)
        << c.what;
    EXPECT_EQ(object != nullptr, c.want == S_OK) << c.what;
    if (object) object->Release();
    // Holds for the failing cases too: an object built before its query fails with E_NOINTERFACE
    // must be gone again by the time the call returns.
    EXPECT_EQ(g_alive, 0) << c.what;
  }

  // Each creation makes its own object.
  ICounter* one = nullptr;
  ICounter* two = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, reinterpret_cast<void**>(&one)), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, reinterpret_cast<void**>(&two)), S_OK);
  EXPECT_NE(one, two);
  // Each object has its own n_, so two still starts at 1 after one has reached 2.
  EXPECT_EQ(one->Next(), 1);
  EXPECT_EQ(one->Next(), 2);
  EXPECT_EQ(two->Next(), 1);
  one->Release();
  two->Release();

  // A cookie is good for one revoke. The second call finds no entry, and creation fails again just
  // as it did before the registration.
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, reinterpret_cast<void**>(&one)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(g_alive, 0);
}

// An outer object that aggregates a counter: it answers IID_IUnknown
// itself, passes every other IID to the counter's non-delegating unknown,
// and logs the IIDs it was asked for.
class Outer : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // Logged before any check, so refused queries appear in the list as well.
    asked.push_back(riid);
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // No AddRef here: the inner unknown takes the reference on the interface it returns, and that
    // interface passes its AddRef back to this object. One successful query therefore raises refs
    // by one, from 1 to 2 in the test below.
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the stack

  IUnknown* inner = nullptr;  // the counter's non-delegating unknown, held
  // The first reference stands for the test's own variable, so a balanced test ends at 1 and not
  // at 0.
  ULONG refs = 1;
  std::vector<IID> asked;
};

TEST(ComAggregation, TheObjectsInterfacesPassEveryCallToTheOuterUnknown) {
  auto* factory = new orv::com::Factory<Counter>;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Counter, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  factory->Release();

  Outer outer;
  // Passing an outer object requires asking for IID_IUnknown. What comes back is the
  // non-delegating unknown, the one pointer that controls the counter's own lifetime.
  ASSERT_EQ(CoCreateInstance(CLSID_Counter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ASSERT_EQ(g_alive, 1);
  EXPECT_EQ(outer.refs, 1u);  // the object holds no reference to its outer one

  // The outer object hands out the counter's interfaces as its own.
  ICounter* counter = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(outer.refs, 2u);
  EXPECT_EQ(counter->Next(), 1);

  // Queries, AddRef and Release of those interfaces reach the outer object.
  outer.asked.clear();
  INamed* named = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_INamed, reinterpret_cast<void**>(&named)), S_OK);
  EXPECT_STREQ(named->Name(), "counter");
  IUnknown* identity = nullptr;
  ASSERT_EQ(named->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  void* none = nullptr;
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  // The log was cleared before these queries, so it holds exactly the three made through the
  // counter's interfaces, the refused one included.
  ASSERT_EQ(outer.asked.size(), 3u);
  EXPECT_TRUE(IsEqualIID(outer.asked[0], IID_INamed));
  EXPECT_TRUE(IsEqualIID(outer.asked[1], IID_IUnknown));
  EXPECT_TRUE(IsEqualIID(outer.asked[2], IID_IClassFactory));
  EXPECT_EQ(outer.refs, 4u);
  // The 4 before this call are the initial reference plus counter, named and identity. AddRef
  // makes 5, and the four releases return to 1; counter is released twice, once for its query and
  // once for this AddRef.
  EXPECT_EQ(counter->AddRef(), 5u);
  EXPECT_EQ(named->Release(), 4u);
  EXPECT_EQ(identity->Release(), 3u);
  EXPECT_EQ(counter->Release(), 2u);
  EXPECT_EQ(counter->Release(), 1u);
  EXPECT_EQ(g_alive, 1);  // the interfaces' count is the outer object's

  // The non-delegating unknown is the object's own identity and count.
  IUnknown* same = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
  EXPECT_EQ(same, outer.inner);
  // counter was released above but still points to a live object, because outer.inner holds it.
  // Its IUnknown is the delegating one, at another address than the non-delegating one.
  EXPECT_NE(same, static_cast<IUnknown*>(static_cast<ICounter*>(counter)));
  // This count is separate from outer.refs: 1 from creation and 2 after the query above, so the
  // two releases give 1 and then 0, which destroys the counter.
  EXPECT_EQ(same->Release(), 1u);
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(g_alive, 0);
  EXPECT_EQ(outer.refs, 1u);

  // Only the non-delegating unknown is handed to an outer object.
  IUnknown* refused = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, &outer, CLSCTX_INPROC_SERVER, IID_INamed,
                             reinterpret_cast<void**>(&refused)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(g_alive, 0);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

// An object that counts its own references and knows nothing of outer
// objects: the factory makes it alone, and refuses to make it part of one.
class Plain : public ICounter {
 public:
  Plain() { ++g_alive; }
  virtual ~Plain() { --g_alive; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICounter) ? static_cast<ICounter*>(this) : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because refs_ no longer exists once delete this has run.
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  STDMETHODIMP_(int) Next() override { return 7; }

 private:
  // Starts at 1 for whoever creates the object, so the creator must release once after handing out
  // an interface.
  ULONG refs_ = 1;
};

TEST(ComAggregation, AnObjectThatCannotBeAggregatedIsMadeOnlyAlone) {
  orv::com::Factory<Plain> factory;  // lives on the stack: never released to zero
  Outer outer;
  struct Case {
    const char* what;
    IUnknown* outer;
    const IID* iid;
    HRESULT want;
  };
  const Case cases[] = {
      {"alone", nullptr, &IID_ICounter, S_OK},
      {"in an outer object, its unknown", &outer, &IID_IUnknown, CLASS_E_NOAGGREGATION},
      {"in an outer object, an interface", &outer, &IID_ICounter, CLASS_E_NOAGGREGATION},
  };
  for (const Case& c : cases) {
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(factory.CreateInstance(c.outer, *c.iid, reinterpret_cast<void**>(&object)), c.want) << c.what;
    EXPECT_EQ(object != nullptr, c.want == S_OK) << c.what;
    if (object) {
      // The downcast is valid because the one case that succeeds asks for IID_ICounter, so the
      // pointer stored really is an ICounter. The value 7 is one a new Counter would not return
      // first.
      EXPECT_EQ(static_cast<ICounter*>(object)->Next(), 7) << c.what;
      // Zero on the first release shows that the factory kept no reference of its own to the new
      // object.
      EXPECT_EQ(object->Release(), 0u) << c.what;
    }
    EXPECT_EQ(g_alive, 0) << c.what;
  }
  // The refused creations must leave the outer object's count as they found it.
  EXPECT_EQ(outer.refs, 1u);
}

}  // namespace
