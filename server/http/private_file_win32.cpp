/*
 * Builds an access list from the SID of the account the process runs as, and creates the file with
 * that list already on it, so that it never exists with the folder's inherited rights. A write
 * that fails or falls short removes the file again. Errors are turned into one form of text, with
 * the system's number at the end.
 */
#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <vector>

#include "private_file.h"
#include "tobrelio_common/windows_error.h"

namespace tobrelio_server {

namespace {

std::wstring Wide(const std::string &utf8) {
  // The length -1 makes the count include the terminating zero: "ab" gives 3 units, and the resize
  // below cuts the string to 2. A failed conversion gives 0 units and ends as an empty string.
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 1), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], units);
  wide.resize(wide.size() - 1);
  return wide;
}

// The process's own account (LocalService for the service) as SDDL text.
bool OwnAccount(std::wstring *sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  std::vector<BYTE> buffer(256);
  DWORD size = 0;
  // A first try with 256 bytes; when that is too small, `size` holds the length needed and the
  // second call uses it.
  BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  }
  CloseHandle(token);
  wchar_t *text = nullptr;
  // The SID lies inside `buffer`, which must therefore live until the conversion is done; the
  // token handle is no longer needed by then.
  if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text))
    return false;
  *sid = text;
  // The system allocated this text, so it is copied first and then released with LocalFree.
  LocalFree(text);
  return true;
}

std::string Failure(const char *doing, const std::string &path, DWORD error) {
  return std::string("cannot ") + doing + " '" + path + "': " + tobrelio::common::WindowsErrorText(error) +
         " (error " + std::to_string(error) + ")";
}

}  // namespace

bool WriteNewPrivateFile(const std::string &path, const std::string &text, std::string *why) {
  std::wstring account;
  if (!OwnAccount(&account)) {
    *why = Failure("find the account to make", path, GetLastError());
    return false;
  }
  // Protected (P): nothing inherited from the folder.
  std::wstring sddl = L"D:P(A;;FA;;;BA)(A;;FA;;;" + account + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    *why = Failure("describe the security of", path, GetLastError());
    return false;
  }
  // Only points at the descriptor, which must stay allocated until CreateFileW has returned. FALSE
  // keeps child processes from inheriting the handle.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  std::wstring widePath = Wide(path);
  // Share mode 0 keeps others from opening the file while it is written, and CREATE_NEW fails on
  // an existing one.
  HANDLE file = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Read before LocalFree, which could replace it.
  DWORD error = GetLastError();
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) {
    *why = Failure("make", path, error);
    return false;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  error = GetLastError();
  CloseHandle(file);
  if (!ok || written != text.size()) {
    *why = Failure("write", path, error);
    // Possible only after CloseHandle above: a file opened without sharing cannot be deleted while
    // its handle is open.
    DeleteFileW(widePath.c_str());
    return false;
  }
  return true;
}

std::string PrivateFileWarning(const std::string &) { return ""; }

}  // namespace tobrelio_server
