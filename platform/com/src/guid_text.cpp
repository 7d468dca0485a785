// GUIDs as the registry's texts: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// the three words as numbers, then the eight bytes in order.
#include "com/com.h"

namespace {

// Where the dashes stand in the text.
constexpr int kDashes[] = {9, 14, 19, 24};

// Writes 39 characters with the terminator and checks no size, so callers must test the room
// first.
template <class Char>
void Format(REFGUID g, Char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  BYTE bytes[16];
  // The words are laid out highest byte first, whatever the machine's byte order: a Data1 of
  // 0x00000001 gives 00 00 00 01.
  for (int i = 0; i < 4; ++i) bytes[i] = BYTE(g.Data1 >> (24 - 8 * i));
  bytes[4] = BYTE(g.Data2 >> 8);
  bytes[5] = BYTE(g.Data2);
  bytes[6] = BYTE(g.Data3 >> 8);
  bytes[7] = BYTE(g.Data3);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = g.Data4[i];
  int at = 0, b = 0;
  out[at++] = Char('{');
  while (b < 16) {
    // Four bytes fill positions 1 to 8, so the first dash falls at 9. The last six bytes fill 25
    // to 36, which puts the brace at 37.
    for (int dash : kDashes)
      if (at == dash) out[at++] = Char('-');
    out[at++] = Char(kDigits[bytes[b] >> 4]);
    out[at++] = Char(kDigits[bytes[b] & 15]);
    ++b;
  }
  out[at++] = Char('}');
  out[at] = Char(0);
}

// The value of a hexadecimal digit, or -1 for anything else, the terminator included; Parse relies
// on that to stop at the end of a short text.
int Digit(unsigned c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

// Follows the layout Format writes and stores into *out only after the whole text has passed, so a
// refused text leaves it unchanged.
template <class Char>
HRESULT Parse(const Char* text, GUID* out) {
  if (!text || !out) return E_INVALIDARG;
  BYTE bytes[16];
  int b = 0;
  if (text[0] != Char('{')) return CO_E_CLASSSTRING;
  int at = 1;
  while (b < 16) {
    for (int dash : kDashes)
      if (at == dash) {
        if (text[at] != Char('-')) return CO_E_CLASSSTRING;
        ++at;
      }
    // The high digit is checked before the next character is read, so reading never goes past the
    // terminator.
    const int high = Digit(unsigned(text[at]));
    if (high < 0) return CO_E_CLASSSTRING;
    const int low = Digit(unsigned(text[at + 1]));
    if (low < 0) return CO_E_CLASSSTRING;
    bytes[b++] = BYTE(high << 4 | low);
    at += 2;
  }
  // The text must end right after the brace; trailing characters, even blanks, are refused.
  if (text[at] != Char('}') || text[at + 1] != Char(0)) return CO_E_CLASSSTRING;
  out->Data1 = DWORD(bytes[0]) << 24 | DWORD(bytes[1]) << 16 | DWORD(bytes[2]) << 8 | bytes[3];
  out->Data2 = WORD(bytes[4] << 8 | bytes[5]);
  out->Data3 = WORD(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) out->Data4[i] = bytes[8 + i];
  return S_OK;
}

}  // namespace

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < CHARS_IN_GUID) return 0;
  Format(rguid, lpsz);
  return CHARS_IN_GUID;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) { return Parse(lpsz, pclsid); }

int OrvStringFromGUIDA(REFGUID rguid, LPSTR lpsz, int cchMax) {
  if (!lpsz || cchMax < CHARS_IN_GUID) return 0;
  Format(rguid, lpsz);
  return CHARS_IN_GUID;
}

HRESULT OrvCLSIDFromStringA(LPCSTR lpsz, LPCLSID pclsid) { return Parse(lpsz, pclsid); }
