// Binds a real-time video library's entry points (RTQz3Video2U.dll's
// unless another is named) the way the real-time front end does:
// LoadLibrary by file name, then GetProcAddress by name.
#pragma once

#include <gtest/gtest.h>

#include "videoenc/rtvideoenc.h"
#include "win32/win32.h"

struct RtApi {
  HMODULE module = nullptr;
  PFN_QzVideoEncodeOpen Open = nullptr;
  PFN_QzVideoEncodeClose Close = nullptr;
  PFN_RtVideoEncodeParam GetDefaultParam = nullptr;
  PFN_RtVideoEncodeParam SetParam = nullptr;
  PFN_RtVideoEncodeParam GetParam = nullptr;
  PFN_RtVideoEncodeParam Query = nullptr;
  PFN_QzVideoEncodeBegin Begin = nullptr;
  PFN_QzVideoEncode Encode = nullptr;
  PFN_QzVideoEncodeStatus Status = nullptr;
  PFN_QzVideoEncode Flush = nullptr;
  PFN_QzVideoEncodeEnd End = nullptr;
  PFN_QzVideoDecodeGetHeaderInfo GetHeaderInfo = nullptr;
  PFN_QzVideoEncodeQtable SetQtable = nullptr;
  PFN_QzVideoEncodeQtable GetQtable = nullptr;
  PFN_RtVideoEncodeBitRate GetDefaultBitRate = nullptr;
  PFN_RtVideoEncodeBitRate GetMaxBitRate = nullptr;
  PFN_QzVideoEncodeSuspend Suspend = nullptr;
  PFN_QzVideoEncodeSuspend Resume = nullptr;
  PFN_QzVideoPreEncode PreEncode = nullptr;

  // Loads the library once per process (the first file named; the
  // real-time MPEG-1 library RTQz3VideoU.dll shares these names); fails the
  // test when a name is missing.
  static RtApi& Get(const char* file = "RTQz3Video2U.dll") {
    static RtApi api = Load(file);
    return api;
  }

 private:
  template <typename T>
  static void Bind(HMODULE m, T& slot, const char* name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    EXPECT_NE(slot, nullptr) << name;
  }
  static RtApi Load(const char* file) {
    RtApi a;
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
    Bind(a.module, a.Suspend, "QzVideoEncodeSuspend");
    Bind(a.module, a.Resume, "QzVideoEncodeResume");
    Bind(a.module, a.PreEncode, "QzVideoPreEncode");
    return a;
  }
};

// A captured frame's format.
inline BITMAPINFOHEADER CaptureFormat(LONG width, LONG height, DWORD fourcc = RTV_FOURCC_YUY2,
                                      WORD bits = 16) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = fourcc;
  return h;
}

// Formats and block of one parameter call.
struct RtFormats {
  BITMAPINFOHEADER in{};
  BITMAPINFOHEADER out{};
  RtVideoParamBlock block{};
  RtVideoParamRecord record() { return RtVideoParamRecord{&in, &out, &block}; }
};
