// Filters registered in the registry (the layout of dshow/registration.h):
// the FilterData record, and the category entries IFilterMapper2 writes
// and the mapper's enumeration reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dshow/registration.h"

namespace orv::dshow {

struct StoredPinType {
  GUID major;  // GUID_NULL: any
  GUID minor;
};

struct StoredPin {
  DWORD flags;  // kPin* below
  std::string name;
  GUID connectsToFilter;
  std::string connectsToPin;
  std::vector<StoredPinType> types;
};

inline constexpr DWORD kPinRendered = 1, kPinOutput = 2, kPinZero = 4, kPinMany = 8;

struct StoredFilterData {
  DWORD merit = 0;
  std::vector<StoredPin> pins;
};

// The record's FilterData bytes (the record has been checked).
std::vector<uint8_t> EncodeFilterData(const REGFILTER2& filter);
// False for anything but exactly one whole record of this layout.
bool DecodeFilterData(const uint8_t* data, size_t size, StoredFilterData* out);

// A filter of a category, as the registry lists it.
struct StoredFilter {
  CLSID clsid;
  std::wstring name;
  StoredFilterData data;
};

// Creates "CLSID\{category}\Instance", the description as the category
// key's default value (none when empty); a Win32 error number.
LONG WriteCategoryEntry(const CLSID& category, const std::string& description);
// Writes the entry; a Win32 error number.
LONG WriteFilterEntry(const CLSID& category, const std::string& instance, const CLSID& filter,
                      const std::wstring& name, const std::vector<uint8_t>& filterData);
// Removes the entry; a Win32 error number (ERROR_FILE_NOT_FOUND when absent).
LONG RemoveFilterEntry(const CLSID& category, const std::string& instance);
// The category's filters whose CLSID and FilterData read well, in the
// registry's order.
std::vector<StoredFilter> ReadFilterEntries(const CLSID& category);

// Texts between the interfaces' wide form and the registry's UTF-8.
std::string Utf8(const WCHAR* text);
std::wstring Wide(const std::string& text);

}  // namespace orv::dshow
