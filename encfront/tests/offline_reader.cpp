/*
 * Runs the offline build's parameter file exports through a client of its own. The two field words
 * are written into the model before the file is loaded or saved, so a load shows whether it
 * replaced them and a save stores known values.
 */
#include "offline_reader.h"

#include "dialog_client.h"

namespace encfront_test {
namespace {

void SetFieldWords(DialogClient& dc, OfflineFieldWords words) {
  dc.Edit([&](EncodeParamRecord& r) {
    r.video.topFieldFirst = words.topFieldFirst;
    r.video.progressiveSequence = words.progressive;
  });
}

}  // namespace

unsigned LoadInOfflineBuild(const std::string& file, OfflineFieldWords before, OfflineFieldWords* after) {
  DialogClient dc(352, 240, 2);
  EXPECT_EQ(dc.configured(), ENC_OK);
  SetFieldWords(dc, before);
  PFN_MPEGEncodeParamFile load = nullptr;
  dc.fe().Bind(load, "MPEGEncodeLoadParamFile");
  // Without the export the answer is 99 and `after` is left as the caller set it.
  if (!load) return 99;
  const unsigned result = load(dc.handle(), file.c_str());
  const EncodeParamRecord r = dc.Record();
  after->topFieldFirst = r.video.topFieldFirst;
  after->progressive = r.video.progressiveSequence;
  return result;
}

unsigned SaveFromOfflineBuild(const std::string& file, OfflineFieldWords words) {
  DialogClient dc(352, 240, 2);
  EXPECT_EQ(dc.configured(), ENC_OK);
  SetFieldWords(dc, words);
  PFN_MPEGEncodeParamFile save = nullptr;
  dc.fe().Bind(save, "MPEGEncodeSaveParamFile");
  if (!save) return 99;
  return save(dc.handle(), file.c_str());
}

}  // namespace encfront_test
