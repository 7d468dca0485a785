// OrvKxVideo.ax: the module's classes (the video decoder filter and its
// property page), its registration data and its registration entry points.
#include <array>

#include "dshow/baseclasses.h"
#include "dshow/formats.h"
#include "filters/decoder/decfilters.h"
#include "filters/decoder/filter_common.h"
#include "filters/decoder/video_filter/page.h"
#include "filters/decoder/video_filter/video_filter.h"

namespace {

using orv::videofilter::CMpgVideoDec;
using orv::videofilter::CMpgVideoDecPage;

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
};
// GUID_NULL leaves the registered subtype open; the real choice is made when the output pin
// connects.
const AMOVIESETUP_MEDIATYPE kOutputType = {&MEDIATYPE_Video, &GUID_NULL};
// Points into the two tables above, so they must stay static and be defined before it.
const std::array<AMOVIESETUP_PIN, 2> kPins = orv::decfilters::DecoderPins(kInputTypes, &kOutputType);

// The pin count of 2 must match the size of kPins.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrvKxVideo, L"OrvKxVideo", kOrvKxVideoMerit, 2, kPins.data()};

}  // namespace

// The base classes' class factory and registration code find this table by its exact name,
// together with g_cTemplates. The page has no filter setup, so it is registered as a COM class
// only.
CFactoryTemplate g_Templates[] = {
    {L"OrvKxVideo", &CLSID_OrvKxVideo, CMpgVideoDec::CreateInstance, nullptr, &kFilterSetup},
    {L"OrvMPEGVideo Property Page", &CLSID_OrvKxVideoPropertyPage, CMpgVideoDecPage::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

ORV_API HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
ORV_API HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
