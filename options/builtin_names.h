// The keys that name the built-in filters and profiles of an option set: a four-digit number and
// a word in braces, which a user interface may translate. The option layer compares them as
// plain strings.
#pragma once

// Filters (name, description).
inline constexpr const wchar_t* kStoreFilterName = L"{1500-store}";
inline constexpr const wchar_t* kStoreFilterDescription = L"{1501-store}";
inline constexpr const wchar_t* kStandardFilterName = L"{1504-standard}";
inline constexpr const wchar_t* kStandardFilterDescription = L"{1505-standard}";
inline constexpr const wchar_t* kAdvancedFilterName = L"{1506-advanced}";
inline constexpr const wchar_t* kAdvancedFilterDescription = L"{1507-advanced}";
inline constexpr const wchar_t* kAsciiFilterName = L"{1508-ascii}";
inline constexpr const wchar_t* kAsciiFilterDescription = L"{1509-desc}";
inline constexpr const wchar_t* kBinaryFilterName = L"{1510-binary}";
inline constexpr const wchar_t* kBinaryFilterDescription = L"{1511-binary}";

// Profiles, and the references a create profile writes to its companions.
inline constexpr const char* kEncryptProfileKey = "{1540-default}";
inline constexpr const char* kEncryptProfileDescription = "{1541-default}";
inline constexpr const char* kSignProfileKey = "{1542-default}";
inline constexpr const char* kCreateProfileName = "{1544-default}";
inline constexpr const char* kCreateProfileDescription = "{1545-default}";
inline constexpr const char* kExtractProfileName = "{1546-default}";
inline constexpr const char* kExtractProfileDescription = "{1547-default}";
