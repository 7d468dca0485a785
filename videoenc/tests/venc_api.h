// Binds the encoder library's entry points the way the front end does:
// LoadLibrary by file name, then GetProcAddress by name.
#pragma once

#include <gtest/gtest.h>

#include "videoenc/videoenc.h"
#include "win32/win32.h"

struct VencApi {
  HMODULE module = nullptr;
  PFN_QzVideoEncodeOpen Open = nullptr;
  PFN_QzVideoEncodeClose Close = nullptr;
  PFN_QzVideoEncodeParam GetDefaultParam = nullptr;
  PFN_QzVideoEncodeParam SetParam = nullptr;
  PFN_QzVideoEncodeParam GetParam = nullptr;
  PFN_QzVideoEncodeParam Query = nullptr;
  PFN_QzVideoEncodeBegin Begin = nullptr;
  PFN_QzVideoEncode Encode = nullptr;
  PFN_QzVideoEncodeStatus Status = nullptr;
  PFN_QzVideoEncode Flush = nullptr;
  PFN_QzVideoEncodeEnd End = nullptr;
  PFN_QzVideoDecodeGetHeaderInfo GetHeaderInfo = nullptr;
  PFN_QzVideoEncodeQtable SetQtable = nullptr;
  PFN_QzVideoEncodeQtable GetQtable = nullptr;
  PFN_QzVideoEncodeBitRate GetDefaultBitRate = nullptr;
  PFN_QzVideoEncodeBitRate GetMaxBitRate = nullptr;
  PFN_QzVideoSkipFrameEncode SkipFrameEncode = nullptr;

  // Loads the library once per process (the first file named); fails the
  // test when a name is missing.
  static VencApi& Get(const char* file = "Qz3Video2.dll") {
    static VencApi api = Load(file);
    return api;
  }

 private:
  template <typename T>
  static void Bind(HMODULE m, T& slot, const char* name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    EXPECT_NE(slot, nullptr) << name;
  }
  static VencApi Load(const char* file) {
    VencApi a;
    a.module = LoadLibraryA(file);
    EXPECT_NE(a.module, nullptr) << file << " does not load";
    if (!a.module) return a;
    Bind(a.module, a.Open, "QzVideoEncodeOpen");
    Bind(a.module, a.Close, "QzVideoEncodeClose");
    Bind(a.module, a.GetDefaultParam, "QzVideoEncodeGetDefaultParam");
    Bind(a.module, a.SetParam, "QzVideoEncodeSetParam");
    Bind(a.module, a.GetParam, "QzVideoEncodeGetParam");
    Bind(a.module, a.Query, "QzVideoEncodeQuery");
    Bind(a.module, a.Begin, "QzVideoEncodeBegin");
    Bind(a.module, a.Encode, "QzVideoEncode");
    Bind(a.module, a.Status, "QzVideoEncodeStatus");
    Bind(a.module, a.Flush, "QzVideoEncodeFlush");
    Bind(a.module, a.End, "QzVideoEncodeEnd");
    Bind(a.module, a.GetHeaderInfo, "QzVideoDecodeGetHeaderInfo");
    Bind(a.module, a.SetQtable, "QzVideoEncodeSetQtable");
    Bind(a.module, a.GetQtable, "QzVideoEncodeGetQtable");
    Bind(a.module, a.GetDefaultBitRate, "QzVideoEncodeGetDefaultBitRate");
    Bind(a.module, a.GetMaxBitRate, "QzVideoEncodeGetMaxBitRate");
    Bind(a.module, a.SkipFrameEncode, "QzVideoSkipFrameEncode");
    return a;
  }
};

// A bottom-up RGB input format.
inline BITMAPINFOHEADER RgbFormat(LONG width, LONG height, WORD bits = 24) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = BI_RGB;
  return h;
}

// A fixture with an encoder instance open (closed after the test), the
// formats and parameter block of its sequence and the sequence's records.
class EncoderInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    api = &VencApi::Get(library);
    ASSERT_NE(api->module, nullptr);
    handle = api->Open();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    if (handle) {
      EXPECT_EQ(api->Close(handle), VENC_OK);
    }
  }
  // Begins the sequence from `in` to `out`; returns Begin's result.
  DWORD BeginSequence(VideoCallBack callBack = nullptr) {
    formats[0] = &in;
    formats[1] = &out;
    begin = VideoBeginRecord{};
    begin.resultCell = &cell;
    begin.callBack = callBack;
    return api->Begin(handle, formats, &begin);
  }
  // Posts a command and waits for its completion; returns the result cell.
  DWORD Run(PFN_QzVideoEncode command, VideoEncodeRecord* record) {
    cell = 0xDEADBEEF;
    EXPECT_EQ(command(handle, record), VENC_OK);
    EXPECT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
    return cell;
  }

  const char* library = "Qz3Video2.dll";  // a fixture may name another
  VencApi* api = nullptr;
  HANDLE handle = nullptr;
  BITMAPINFOHEADER in{}, out{};
  VideoParamBlock block{};
  BITMAPINFOHEADER* formats[2] = {};
  VideoBeginRecord begin{};
  DWORD cell = 0;
};
