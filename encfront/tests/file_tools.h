// The front end's file tools loaded through the platform's LoadLibrary from
// a folder of their own (with or without the stream-join library); the
// inputs their tests share are in stream_writer.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "encfront/file_tools.h"
#include "library_folder.h"
#include "peers.h"
#include "stream_writer.h"

namespace encfront_test {

using orv::test::Args;

// Copies EncFront.dll into a folder of its own, loads it and resolves its file entries into typed
// pointers that a test calls directly. The constructor does this in one pass: after it the
// pointers are bound, or, when the load failed, module() and the pointers are null. A failed load
// records no test failure here, so a test checks module() first. The destructor unloads the
// library.
class FileTools {
 public:
  explicit FileTools(bool streamjoin = false) {
    folder_.Place("EncFront.dll", "EncFront.dll");
    // Placed before the load, so it is already there whenever the front end looks for it.
    if (streamjoin) folder_.Place("Streamjoin.dll", "Streamjoin.dll");
    module_ = LoadLibraryA((folder_.path() / "EncFront.dll").c_str());
    if (!module_) return;
    Bind(fileInfo, "GetMPEGFileInfo");
    Bind(fileInfoEx, "GetMPEGFileInfoEx");
    Bind(videoInfo, "GetMPEGVideoInfo");
    Bind(audioInfo, "GetMPEGAudioInfo");
    Bind(pictureInfo, "GetMPEGVideoPictureInfo");
    Bind(fileCount, "GetMPEGFileCount");
    Bind(ptsForward, "SearchPTSForward");
    Bind(minPtsForward, "SearchMinPTSForward");
    Bind(ptsBackward, "SearchPTSBackward");
    Bind(maxPtsBackward, "SearchMaxPTSBackward");
    Bind(lastPackDataSize, "GetLastPackDataSize");
    Bind(gopForward, "SearchGOPTimeCodeForward");
    Bind(gopBackward, "SearchGOPTimeCodeBackward");
    Bind(calcTotalFrames, "CalcTotalFrames");
    // GetProcAddress compares names exactly, so the string keeps the spelling of the declaration.
    Bind(searchSequenceHeader, "SearchSeqenceHeader");
    Bind(changeTotalFrames, "ChangeTotalFrames");
  }
  ~FileTools() {
    // The body runs before folder_ is destroyed, so the library is unloaded while its folder still
    // exists.
    if (module_) FreeLibrary(module_);
  }
  // A copy would free the same module twice.
  FileTools(const FileTools&) = delete;
  FileTools& operator=(const FileTools&) = delete;
  HMODULE module() const { return module_; }

  // decltype takes the signature from the header without linking the function, so a changed
  // declaration reaches these pointers by itself.
  decltype(&GetMPEGFileInfo) fileInfo = nullptr;
  decltype(&GetMPEGFileInfoEx) fileInfoEx = nullptr;
  decltype(&GetMPEGVideoInfo) videoInfo = nullptr;
  decltype(&GetMPEGAudioInfo) audioInfo = nullptr;
  decltype(&GetMPEGVideoPictureInfo) pictureInfo = nullptr;
  decltype(&GetMPEGFileCount) fileCount = nullptr;
  decltype(&SearchPTSForward) ptsForward = nullptr;
  decltype(&SearchMinPTSForward) minPtsForward = nullptr;
  decltype(&SearchPTSBackward) ptsBackward = nullptr;
  decltype(&SearchMaxPTSBackward) maxPtsBackward = nullptr;
  decltype(&GetLastPackDataSize) lastPackDataSize = nullptr;
  decltype(&SearchGOPTimeCodeForward) gopForward = nullptr;
  decltype(&SearchGOPTimeCodeBackward) gopBackward = nullptr;
  decltype(&CalcTotalFrames) calcTotalFrames = nullptr;
  decltype(&SearchSeqenceHeader) searchSequenceHeader = nullptr;
  decltype(&ChangeTotalFrames) changeTotalFrames = nullptr;

 private:
  template <class T>
  void Bind(T& entry, const char* name) {
    entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    // An expectation and not an assertion, so one run lists the missing exports together.
    EXPECT_NE(entry, nullptr) << name;
  }
  LibraryFolder folder_;
  HMODULE module_ = nullptr;
};

}  // namespace encfront_test
