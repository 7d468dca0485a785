// OrvKxAudio.ax: the module's classes (the audio decoder filter and its
// property page), its registration data and its registration entry points.
#include <array>

#include "dshow/baseclasses.h"
#include "dshow/formats.h"
#include "filters/decoder/audio_filter/audio_filter.h"
#include "filters/decoder/audio_filter/page.h"
#include "filters/decoder/decfilters.h"
#include "filters/decoder/filter_common.h"

namespace {

using orv::audiodec::CMpgAudioDec;
using orv::audiodec::CMpgAudioDecPage;

// The fifth input type names its subtype by the wave format tag of MPEG
// audio, {00000050-0000-0010-8000-00AA00389B71}.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio},
};
const AMOVIESETUP_MEDIATYPE kOutputType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const std::array<AMOVIESETUP_PIN, 2> kPins = orv::decfilters::DecoderPins(kInputTypes, &kOutputType);

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_OrvKxAudio, L"OrvKxAudio", kOrvKxAudioMerit, 2, kPins.data()};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"OrvKxAudio", &CLSID_OrvKxAudio, CMpgAudioDec::CreateInstance, nullptr, &kFilterSetup},
    {L"OrvMPEGAudio Property Page", &CLSID_OrvKxAudioPropertyPage, CMpgAudioDecPage::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

ORV_API HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
ORV_API HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
