#pragma once
// The registry: Win32-shaped calls over one regedit 5.00 text file (UTF-8) per root key in
// the folder QBX_REGISTRY (default: "registry" below the root folder):
// HKEY_CLASSES_ROOT.reg, HKEY_LOCAL_MACHINE.reg and HKEY_CURRENT_USER.reg.
//
// Names of keys and values compare without regard to case. Text is UTF-8, as Windows' 8-bit
// ("A") calls give it: REG_SZ data is the text with its terminating zero. Results are
// Windows' error codes; a query into a buffer too small gives ERROR_MORE_DATA and the size
// needed.
//
// Every write takes the file's lock, reads the file afresh, changes it, writes a temporary
// file and renames it into place, so writers in several processes lose nothing and a
// killed writer leaves the whole old file. A file changed by another process is read again
// at the next call. A file that cannot be read or parsed is never overwritten: reads of
// that root give ERROR_BADDB (the reason goes to the debugger output) and so do writes.
//
// Handles are free-threaded; a handle is closed once, by RegCloseKey.
#include <string>

#include "platform/base/win_error.h"
#include "platform/base/win_types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

// The predefined roots (the values of Windows' handles).
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct SECURITY_ATTRIBUTES;

LONG RegOpenKeyEx(HKEY key, LPCSTR sub_key, DWORD options, REGSAM sam, PHKEY result);
LONG RegOpenKey(HKEY key, LPCSTR sub_key, PHKEY result);
LONG RegCreateKeyEx(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options,
                    REGSAM sam, const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LONG RegCreateKey(HKEY key, LPCSTR sub_key, PHKEY result);
LONG RegCloseKey(HKEY key);
LONG RegFlushKey(HKEY key);

// data null: *data_size gets the size. *data_size smaller than the value: ERROR_MORE_DATA
// and *data_size gets the size needed.
LONG RegQueryValueEx(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD data_size);
LONG RegSetValueEx(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD data_size);
LONG RegDeleteValue(HKEY key, LPCSTR value_name);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has, as Windows).
LONG RegDeleteKey(HKEY key, LPCSTR sub_key);
// Deletes a key with everything below it (sub_key null: everything below key).
LONG RegDeleteTree(HKEY key, LPCSTR sub_key);

// name_size: in characters, the terminating zero included on the way in, excluded on the
// way out. A name too long gives ERROR_MORE_DATA; an index past the end ERROR_NO_MORE_ITEMS.
LONG RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                  LPSTR key_class, LPDWORD class_size, FILETIME* last_write);
LONG RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD name_size);
LONG RegEnumValue(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                  LPDWORD type, LPBYTE data, LPDWORD data_size);
LONG RegQueryInfoKey(HKEY key, LPSTR key_class, LPDWORD class_size, LPDWORD reserved,
                     LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD max_class_len,
                     LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                     LPDWORD security_descriptor, FILETIME* last_write);

namespace qbx::sys {

// The registry folder: QBX_REGISTRY, else "registry" below the root folder.
std::string registry_folder();
// The file of a predefined root (empty for any other handle).
std::string registry_file(HKEY root);

}  // namespace qbx::sys
