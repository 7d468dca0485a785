// Texts of the result codes the graph and its filters give.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dshow/dshow.h"

namespace {

// Turns a result code into a message in the caller's buffer. A linear search of the constant table
// finds the text, a code it lacks gets a message formatted with its hex value, and both then share
// one bounded copy. No state is kept between calls.
struct Text {
  HRESULT code;
  const char* text;
};

constexpr Text kTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "The operation completed with a false result."},
    {VFW_S_PARTIAL_RENDER, "Some of the streams in this movie are in an unsupported format."},
    {VFW_E_INVALIDMEDIATYPE, "An invalid media type was specified."},
    {VFW_E_ALREADY_CONNECTED, "The pin is already connected."},
    {VFW_E_NOT_CONNECTED, "The operation cannot be performed because the pins are not connected."},
    {VFW_E_NOT_FOUND, "An object or name was not found."},
    {VFW_E_CANNOT_CONNECT, "No combination of intermediate filters could be found to make the connection."},
    {VFW_E_CANNOT_RENDER, "No combination of filters could be found to render the stream."},
    {VFW_E_WRONG_STATE, "The operation could not be performed because the filter is in the wrong state."},
    {VFW_E_TYPE_NOT_ACCEPTED, "This pin cannot use the supplied media type."},
    {VFW_E_DUPLICATE_NAME, "A filter of this name is already in the graph."},
    {VFW_E_NOT_IN_GRAPH, "The filter is not in the filter graph."},
    {E_NOTIMPL, "Not implemented."},
    {E_NOINTERFACE, "No such interface supported."},
    {E_POINTER, "Invalid pointer."},
    {E_ABORT, "Operation aborted."},
    {E_FAIL, "Unspecified error."},
    {E_OUTOFMEMORY, "Not enough memory."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {REGDB_E_CLASSNOTREG, "Class not registered."},
};

}  // namespace

DWORD AMGetErrorTextA(HRESULT hr, LPSTR buffer, DWORD maxLen) {
  if (!buffer || maxLen == 0) return 0;
  // Declared outside the branch that fills it, since text may still point into it at the copy. The
  // formatted message takes 26 bytes with its terminator.
  char unknown[48];
  const char* text = nullptr;
  for (const Text& t : kTexts)
    if (t.code == hr) text = t.text;
  if (!text) {
    std::snprintf(unknown, sizeof unknown, "Unknown error 0x%08X.", unsigned(hr));
    text = unknown;
  }
  // One byte is held back for the terminator, so a long text is cut: "Invalid pointer." with
  // maxLen 8 gives "Invalid" and returns 7, the length without the terminator.
  const size_t n = std::min<size_t>(std::strlen(text), maxLen - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return DWORD(n);
}
